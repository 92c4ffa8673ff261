// Client for the service's JSON API under /view/api.
//
// Every reply is an envelope: {"data": ..., "_debug": {...}} on success, and a
// bare message {"type": "e", "code": "...", "message": "..."} for refusals (4xx).
// The CSRF token is double-submitted: the cookie the service set is copied into
// the "X-CSRF-TOKEN" header before every attempt.

import { personText } from './messages';

export type ParamValue = string | number | boolean | null | undefined;
export type Params = Record<string, ParamValue | readonly ParamValue[]>;

/** A reply body as the service sends it. */
export interface ApiReply {
  data?: unknown;
  message?: string;
  code?: string;
  path?: string;
  error?: unknown;
  [key: string]: unknown;
}

/**
 * A 4xx reply: the text is the reply's "message" (or the "message" inside its
 * "error" member); the whole reply is kept so that pages can test its "code".
 */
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
  get code(): string | undefined {
    return typeof this.reply.code === 'string' ? this.reply.code : undefined;
  }
}

/** Any other failed reply (5xx, 3xx): the text says so in words for people; the status stays. */
export class HttpError extends Error {
  readonly status: number;
  /** The reply's status text, for the console. */
  readonly statusText: string;

  constructor(status: number, statusText = '') {
    super(
      status >= 500
        ? 'The service ran into a problem and could not answer.'
        : `The service gave an unexpected answer (${status}${statusText ? ` ${statusText}` : ''}).`,
    );
    this.name = 'HttpError';
    this.status = status;
    this.statusText = statusText;
  }
}

/** The request never got an answer: the service is stopped or the network is down. */
export class NetworkError extends Error {
  constructor(readonly cause: unknown) {
    super('The Tessarine service could not be reached. Check that it is running.');
    this.name = 'NetworkError';
  }
}

/**
 * A body that is already form-encoded: sent unchanged, with the caller's
 * headers (the Google credential goes this way).
 */
export class FormBody {
  readonly text: string;
  readonly headers: Record<string, string>;

  constructor(fields: Record<string, string> | URLSearchParams, headers: Record<string, string> = {}) {
    this.text = (fields instanceof URLSearchParams ? fields : new URLSearchParams(fields)).toString();
    this.headers = headers;
  }
}

/**
 * A JSON body serialised by the caller (a large document whose text the
 * caller needs anyway): sent as it is, as JSON.
 */
export class JsonText {
  readonly text: string;

  constructor(text: string) {
    this.text = text;
  }
}

export interface RequestOptions {
  /**
   * Success is all the caller needs: the reply's body is not read (a save
   * answered with the whole document it sent). Refusals are read as ever.
   */
  discardData?: boolean;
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

/** The CSRF token to send: the cookie "csrf_token" the service sets with every reply. */
export function csrfToken(cookie: string = document.cookie): string | undefined {
  return readCookies(cookie)['csrf_token'];
}

/** Builds "a=1&b=x" from params; null and undefined values are left out. */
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
  return search.toString();
}

/** url with params appended as query string, after "?" or after the url's own query. */
export function withQuery(url: string, params?: Params): string {
  const text = queryString(params);
  if (!text) return url;
  return url + (url.includes('?') ? '&' : '?') + text;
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

function replyMessage(reply: ApiReply): string | undefined {
  if (typeof reply.message === 'string' && reply.message) return reply.message;
  const inner = reply.error;
  if (inner && typeof inner === 'object' && typeof (inner as ApiReply).message === 'string') {
    return (inner as ApiReply).message;
  }
  return undefined;
}

type Method = 'GET' | 'POST' | 'DELETE';

// Every reply sets a fresh CSRF cookie, so a token read while other requests are on their way
// may be replaced before the request that carries it leaves (and the service refuses it). A
// retry after 403 therefore waits until no other request is in flight, reads the cookie and
// leaves at once.
let inFlight = 0;
let quiet: (() => void)[] = [];

function settled(): void {
  inFlight--;
  if (inFlight > 0) return;
  const waiting = quiet;
  quiet = [];
  for (const wake of waiting) wake();
}

/** Resolves once no request is in flight (at once when none is). */
function whenQuiet(): Promise<void> {
  return inFlight === 0 ? Promise.resolve() : new Promise((wake) => quiet.push(wake));
}

/**
 * Resolves once the page's CSRF cookie is no longer `refused` (the refusal set a fresh one,
 * which the page may see a moment after the reply), or after a short while in any case.
 */
async function freshToken(refused: string | undefined): Promise<void> {
  for (let i = 0; i < 20 && csrfToken() === refused; i++) await new Promise((wait) => setTimeout(wait, 25));
}

async function send(url: string, init: RequestInit): Promise<Response> {
  inFlight++;
  try {
    return await fetch(url, init);
  } catch (err) {
    console.error(`${init.method} ${url} got no answer:`, err);
    throw new NetworkError(err);
  } finally {
    settled();
  }
}

async function request<T>(method: Method, url: string, body?: object | FormBody | JsonText, options: RequestOptions = {}): Promise<T> {
  let payload: string | undefined;
  let bodyHeaders: Record<string, string> = {};
  if (body instanceof FormBody) {
    payload = body.text;
    bodyHeaders = body.headers;
  } else if (body !== undefined) {
    payload = body instanceof JsonText ? body.text : JSON.stringify(body);
    bodyHeaders = { Accept: 'application/json', 'Content-Type': 'application/json' };
  }
  // A 403 may mean a stale CSRF token: the refusal set a fresh cookie, so read it again (with
  // no other request under way) and retry once.
  let refused: string | undefined;
  for (let attempt = 0; ; attempt++) {
    if (attempt > 0) {
      await whenQuiet();
      await freshToken(refused);
    }
    const headers: Record<string, string> = { ...bodyHeaders };
    const token = csrfToken();
    if (token !== undefined) headers['X-CSRF-TOKEN'] = token;

    const res = await send(url, { method, headers, body: payload, credentials: 'same-origin' });

    if (res.status === 403 && attempt === 0) {
      await res.body?.cancel();
      refused = token;
      continue;
    }
    // The session is gone: the start page shows the landing view. The caller
    // still gets the refusal.
    if (res.status === 401) location.assign('/');

    if (res.status >= 200 && res.status < 300) {
      if (options.discardData) {
        await res.body?.cancel();
        return undefined as T;
      }
      const reply = await readReply(res);
      return reply.data as T;
    }
    if (res.status >= 400 && res.status < 500) {
      const reply = await readReply(res);
      throw new ApiError(replyMessage(reply) ?? (res.statusText || `HTTP ${res.status}`), res.status, reply);
    }
    console.error(`${method} ${url} answered ${res.status} ${res.statusText}`);
    throw new HttpError(res.status, res.statusText);
  }
}

/** GET url with params as query string; resolves to the reply's "data". */
export function get<T = unknown>(url: string, params?: Params): Promise<T> {
  return request<T>('GET', withQuery(url, params));
}

/** POST body (JSON, or a FormBody or JsonText as it is); resolves to the reply's "data". */
export function post<T = unknown>(url: string, body?: object | FormBody | JsonText, options?: RequestOptions): Promise<T> {
  return request<T>('POST', url, body, options);
}

/** DELETE with body as JSON; resolves to the reply's "data". */
export function del<T = unknown>(url: string, body?: object): Promise<T> {
  return request<T>('DELETE', url, body);
}

/**
 * Text to show a person for any failure: the service's refusals carry their own; other
 * failures were given words for people where they arose (see errors.ts for the rest).
 */
export function errorText(err: unknown): string {
  return personText(err);
}

/** Refusals of the service carry their own text; anything else may pass on a retry. */
export function isApiError(err: unknown): err is ApiError {
  return err instanceof ApiError;
}

export const api = { get, post, del };
