// Client for the service's JSON API under /view/api.
//
// Every reply is an envelope: {"data": ..., "_debug": {...}} on success, and
// {"message": "...", "code": ...} for client errors (4xx).

export type ParamValue = string | number | boolean | null | undefined;
export type Params = Record<string, ParamValue | readonly ParamValue[]>;

/** A reply body as the service sends it. */
export interface ApiReply {
  data?: unknown;
  message?: string;
  code?: string | number;
  [key: string]: unknown;
}

/** A failed API call: the text is the reply's message (or the status text). */
export class ApiError extends Error {
  readonly status: number;
  readonly reply: ApiReply;

  constructor(message: string, status: number, reply: ApiReply = {}) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.reply = reply;
  }

  /** The service's error code, if the reply carried one. */
  get code(): string | number | undefined {
    return this.reply.code;
  }
}

export interface RequestOptions {
  /**
   * On 401 the browser goes to "/" (the session is gone). Calls that may be
   * refused with 401 as an ordinary answer (signing in) turn that off.
   */
  redirectOn401?: boolean;
}

/** Cookies of the page, split at ";" then at the first "=", trimmed. */
export function readCookies(cookie: string = document.cookie): Record<string, string> {
  const cookies: Record<string, string> = {};
  for (const part of cookie.split(';')) {
    const at = part.indexOf('=');
    const name = (at < 0 ? part : part.slice(0, at)).trim();
    if (!name || name in cookies) continue;
    cookies[name] = at < 0 ? '' : part.slice(at + 1).trim();
  }
  return cookies;
}

/** The CSRF token to send: cookie "_csrf" if present, else "csrf_token". */
export function csrfToken(cookie: string = document.cookie): string | undefined {
  const cookies = readCookies(cookie);
  return cookies['_csrf'] ?? cookies['csrf_token'];
}

/** Builds "?a=1&b=x" from params; null and undefined values are left out. */
export function queryString(params?: Params): string {
  if (!params) return '';
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    const values = Array.isArray(value) ? value : [value];
    for (const item of values) {
      if (item === null || item === undefined) continue;
      search.append(key, String(item));
    }
  }
  const text = search.toString();
  return text ? `?${text}` : '';
}

async function readReply(res: Response): Promise<ApiReply> {
  const text = await res.text();
  if (!text) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed !== null && typeof parsed === 'object' ? (parsed as ApiReply) : { data: parsed };
  } catch {
    return {};
  }
}

async function request<T>(
  method: 'GET' | 'POST' | 'DELETE',
  url: string,
  body: unknown,
  options: RequestOptions,
): Promise<T> {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  // A 403 may mean a stale CSRF token: read the cookie again and retry once.
  for (let attempt = 0; ; attempt++) {
    const headers: Record<string, string> = { Accept: 'application/json' };
    if (payload !== undefined) headers['Content-Type'] = 'application/json';
    const token = csrfToken();
    if (token !== undefined) headers['X-CSRF-TOKEN'] = token;

    const res = await fetch(url, { method, headers, body: payload, credentials: 'same-origin' });

    if (res.status === 403 && attempt === 0) continue;

    if (res.ok) {
      const reply = await readReply(res);
      return reply.data as T;
    }
    if (res.status >= 400 && res.status < 500) {
      const reply = await readReply(res);
      const message =
        typeof reply.message === 'string' && reply.message ? reply.message : res.statusText;
      if (res.status === 401 && options.redirectOn401 !== false) {
        location.assign('/');
      }
      throw new ApiError(message || `HTTP ${res.status}`, res.status, reply);
    }
    throw new ApiError(res.statusText || `HTTP ${res.status}`, res.status);
  }
}

/** GET url with params as query string; resolves to the reply's "data". */
export function get<T = unknown>(url: string, params?: Params, options: RequestOptions = {}): Promise<T> {
  return request<T>('GET', url + queryString(params), undefined, options);
}

/** POST body as JSON; resolves to the reply's "data". */
export function post<T = unknown>(url: string, body: object = {}, options: RequestOptions = {}): Promise<T> {
  return request<T>('POST', url, body, options);
}

/** DELETE with body as JSON; resolves to the reply's "data". */
export function del<T = unknown>(url: string, body: object = {}, options: RequestOptions = {}): Promise<T> {
  return request<T>('DELETE', url, body, options);
}

/** Text to show a person for any failure. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

export const api = { get, post, del };
