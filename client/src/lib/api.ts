// Client for the service's JSON API under /view/api.
//
// Every reply is an envelope: {"data": ..., "_debug": {...}} on success, and a
// bare message {"type": "e", "code": "...", "message": "..."} for refusals (4xx).
// The CSRF token is double-submitted: the cookie the service set is copied into
// the "X-CSRF-TOKEN" header before every attempt.

import { WordedError, personText } from './messages';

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
export class ApiError extends WordedError {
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
export class HttpError extends WordedError {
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
export class NetworkError extends WordedError {
  constructor(readonly cause: unknown) {
    super('The Tessarine service could not be reached. Check that it is running.');
    this.name = 'NetworkError';
  }
}

/**
 * The request got no answer within its time limit: the service accepts connections but does
 * not answer (stopped in a debugger, a disk that hangs), or the link is far slower than
 * expected. Nothing is known of its outcome: the page offers to try again.
 */
export class TimeoutError extends WordedError {
  constructor(readonly seconds: number) {
    super(`The Tessarine service did not answer within ${seconds} seconds. Try again in a moment.`);
    this.name = 'TimeoutError';
  }
}

/** How long a request without a body of its own may wait for its whole answer. */
export const REQUEST_TIMEOUT_MS = 30_000;
// A large body's share of the limit: what a slow link moves in a second at least.
const SLOW_LINK_BYTES_PER_SECOND = 256 * 1024;

/** The time limit of a request whose body has `bodyBytes` bytes: a large save may take longer. */
export function timeLimitFor(bodyBytes: number, base = REQUEST_TIMEOUT_MS): number {
  return base + Math.ceil(bodyBytes / SLOW_LINK_BYTES_PER_SECOND) * 1000;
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

/** How a JsonText body travels: as it is, or gzip-compressed ("Content-Encoding: gzip"). */
export type BodyCoding = 'identity' | 'gzip';

/**
 * A JSON body serialised by the caller (a large document whose text the
 * caller needs anyway), given as its text or as pieces of text that follow
 * one another: sent as it is, as JSON. The pieces are never joined into one
 * more string: the browser encodes them once, into the bytes it sends (a
 * Blob). With the coding "gzip" those bytes are compressed in the browser
 * first, as a stream; where the browser cannot compress, or the service
 * refuses the coding (415), they are sent as they are.
 */
export class JsonText {
  readonly parts: readonly string[];
  readonly coding: BodyCoding;

  constructor(text: string | readonly string[], coding: BodyCoding = 'identity') {
    this.parts = typeof text === 'string' ? [text] : text;
    this.coding = coding;
  }

  /** The body's length in characters. */
  get length(): number {
    return this.parts.reduce((sum, part) => sum + part.length, 0);
  }

  /** The body's bytes, as the browser sends them. */
  bytes(): Blob {
    return new Blob(this.parts as string[], { type: 'application/json' });
  }
}

/** Whether this browser can gzip a request body. */
export function canCompressBodies(): boolean {
  return typeof CompressionStream === 'function';
}

/** The gzip form of body, streamed through the browser's own compressor on this thread. */
export async function gzipHere(body: Blob): Promise<Blob> {
  return new Response(body.stream().pipeThrough(new CompressionStream('gzip'))).blob();
}

/** Bodies from this size on are compressed by workers, in pieces side by side. */
export const PARALLEL_GZIP_MIN_BYTES = 1 << 20;

/** One piece of a body compressed by a worker of its own. */
function gzipInWorker(piece: Blob): Promise<Blob> {
  return new Promise<Blob>((resolve, reject) => {
    const worker = new Worker(new URL('./gzip.worker.ts', import.meta.url), { type: 'module', name: 'gzip' });
    const end = (done: () => void) => {
      worker.terminate();
      done();
    };
    worker.onmessage = (event: MessageEvent<{ gzip: Blob } | { failed: string }>) => {
      const answer = event.data;
      end(() => ('gzip' in answer ? resolve(answer.gzip) : reject(new Error(answer.failed))));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      end(() => reject(new Error('the compressing worker failed')));
    };
    worker.postMessage(piece);
  });
}

/**
 * The gzip form of body. A large body is cut into as many pieces as the machine has cores (at
 * most four), each compressed by a worker at the same time, off the page's main thread; the
 * result is the pieces' gzip members one after another, which inflate to the whole body (RFC
 * 1952, and the service reads every member). Where workers cannot do it, the page compresses
 * the body itself.
 */
export async function gzipBody(body: Blob): Promise<Blob> {
  if (typeof Worker !== 'function' || body.size < PARALLEL_GZIP_MIN_BYTES) return gzipHere(body);
  const cores = navigator.hardwareConcurrency || 1;
  const count = Math.min(4, cores, Math.ceil(body.size / PARALLEL_GZIP_MIN_BYTES));
  const size = Math.ceil(body.size / count);
  const pieces = Array.from({ length: count }, (_, i) => body.slice(i * size, Math.min(body.size, (i + 1) * size)));
  try {
    return new Blob(await Promise.all(pieces.map(gzipInWorker)), { type: body.type });
  } catch {
    return gzipHere(body);
  }
}

export interface RequestOptions {
  /**
   * A refusal for want of a session (401) is handed to the caller without sending the page
   * to the start page: the caller holds work that must not be lost (the designer's save).
   */
  keepPage?: boolean;
  /**
   * Success is all the caller needs: the reply's body is not read (a save
   * answered with the whole document it sent), unless it was asked for as a
   * minimal reply, which is small and read to its end. Refusals are read as ever.
   */
  discardData?: boolean;
  /**
   * Asks for the reply without the workbook's document ("Prefer: return=minimal"): a save
   * whose reply would echo it, a lock taken while the document is read from the content route.
   */
  minimalReply?: boolean;
  /**
   * The reply of this very request, already sent (by a prefetch): it stands
   * for the first attempt, and is handled exactly as a reply fetched here.
   * With its body already being read (a StartedReply's `reply`), that reading
   * is taken over rather than started again.
   */
  started?: Promise<Response | StartedReply>;
  /** The request's time limit in milliseconds, instead of timeLimitFor(its body's size). */
  timeoutMs?: number;
}

/**
 * A reply asked for ahead whose body is taken in as soon as it comes in (see
 * content-prefetch.ts). `reply` is the body as readReply would give it, parsed
 * when first awaited; absent when the status means the body is not wanted.
 */
export interface StartedReply {
  response: Response;
  reply?: PromiseLike<ApiReply>;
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

/**
 * Whether the browser kept the cookies the last reply set. Every reply sets "csrf_token", so
 * its absence after a sign-in means the session cookie went with it (cookies blocked for the
 * site, or a Secure cookie on plain HTTP where the engine drops it).
 */
export function sessionKept(cookie: string = document.cookie): boolean {
  return csrfToken(cookie) !== undefined;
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
  // Parsed from the body's bytes: a reply of many megabytes is never held as
  // one more string first. An empty or malformed body reads as {}.
  let parsed: unknown;
  try {
    parsed = await res.json();
  } catch {
    return {};
  }
  return asReply(parsed);
}

/** A parsed reply body as a reply: a value that is not an object stands as its "data". */
export function asReply(parsed: unknown): ApiReply {
  return parsed !== null && typeof parsed === 'object' ? (parsed as ApiReply) : { data: parsed };
}

function replyMessage(reply: ApiReply): string | undefined {
  if (typeof reply.message === 'string' && reply.message) return reply.message;
  const inner = reply.error;
  if (inner && typeof inner === 'object' && typeof (inner as ApiReply).message === 'string') {
    return (inner as ApiReply).message;
  }
  return undefined;
}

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

/** The reply the page's start asked for; a failure to reach the service reads as one here. */
async function startedReply(started: Promise<Response | StartedReply>, method: string, url: string): Promise<StartedReply> {
  try {
    const reply = await started;
    return reply instanceof Response ? { response: reply } : reply;
  } catch (err) {
    console.error(`${method} ${url} got no answer:`, err);
    throw new NetworkError(err);
  }
}

async function send(url: string, init: RequestInit, limitMs: number): Promise<Response> {
  inFlight++;
  try {
    return await fetch(url, init);
  } catch (err) {
    console.error(`${init.method} ${url} got no answer:`, err);
    if (init.signal?.aborted) throw new TimeoutError(Math.round(limitMs / 1000));
    throw new NetworkError(err);
  } finally {
    settled();
  }
}

type Method = 'GET' | 'POST' | 'DELETE';

async function request<T>(method: Method, url: string, body?: object | FormBody | JsonText, options: RequestOptions = {}): Promise<T> {
  let payload: string | Blob | undefined;
  let bodyHeaders: Record<string, string> = {};
  let compressed = false;
  if (body instanceof FormBody) {
    payload = body.text;
    bodyHeaders = body.headers;
  } else if (body instanceof JsonText) {
    payload = body.bytes();
    bodyHeaders = { Accept: 'application/json', 'Content-Type': 'application/json' };
    if (body.coding === 'gzip' && canCompressBodies()) {
      try {
        payload = await gzipBody(payload);
        bodyHeaders['Content-Encoding'] = 'gzip';
        compressed = true;
      } catch {
        // Sent as it is.
      }
    }
  } else if (body !== undefined) {
    payload = JSON.stringify(body);
    bodyHeaders = { Accept: 'application/json', 'Content-Type': 'application/json' };
  }
  // A 403 may mean a stale CSRF token: the refusal set a fresh cookie, so read it again (with
  // no other request under way) and retry once. A compressed body the service does not take
  // (415) goes again as it is, once.
  let csrfRetried = false;
  let refused: string | undefined;
  const bodyBytes = payload === undefined ? 0 : typeof payload === 'string' ? payload.length : payload.size;
  const limitMs = options.timeoutMs ?? timeLimitFor(bodyBytes);
  for (let attempt = 0; ; attempt++) {
    if (csrfRetried && refused !== undefined) {
      await whenQuiet();
      await freshToken(refused);
      refused = undefined;
    }
    // The limit covers the whole answer, its body included: the signal ends that reading too.
    const timeout = new AbortController();
    const timer = setTimeout(() => timeout.abort(), limitMs);
    const inTime = <R>(reply: R): R => {
      if (timeout.signal.aborted) throw new TimeoutError(Math.round(limitMs / 1000));
      return reply;
    };
    try {
      const headers: Record<string, string> = { ...bodyHeaders };
      if (options.minimalReply) headers['Prefer'] = 'return=minimal';
      const token = csrfToken();
      if (token !== undefined) headers['X-CSRF-TOKEN'] = token;

      const { response: res, reply: reading } =
        attempt === 0 && options.started
          ? await startedReply(options.started, method, url)
          : {
              response: await send(url, { method, headers, body: payload, credentials: 'same-origin', signal: timeout.signal }, limitMs),
              reply: undefined,
            };
      // A body not wanted after all: one already being read is left to its reader.
      const drop = async () => {
        if (!reading) await res.body?.cancel();
      };

      // A reply asked for before a sign-in: this request goes again, now.
      if (res.status === 401 && attempt === 0 && options.started) {
        await drop();
        continue;
      }
      if (res.status === 403 && !csrfRetried) {
        await drop();
        csrfRetried = true;
        refused = token ?? '';
        continue;
      }
      if (res.status === 415 && compressed && body instanceof JsonText) {
        await res.body?.cancel();
        compressed = false;
        payload = body.bytes();
        delete bodyHeaders['Content-Encoding'];
        continue;
      }
      // The session is gone: the start page shows the landing view. The caller
      // still gets the refusal.
      if (res.status === 401 && !options.keepPage) location.assign('/');

      if (res.status >= 200 && res.status < 300) {
        // A minimal reply is small: read to its end rather than cancelled, which the browser
        // would report as a failed request.
        if (options.discardData && !options.minimalReply) {
          await drop();
          return undefined as T;
        }
        const reply = inTime(await (reading ?? readReply(res)));
        return reply.data as T;
      }
      if (res.status >= 400 && res.status < 500) {
        const reply = inTime(await (reading ?? readReply(res)));
        if (isRightsRefusal(res.status, reply)) onRefusal?.(url);
        throw new ApiError(replyMessage(reply) ?? (res.statusText || `HTTP ${res.status}`), res.status, reply);
      }
      console.error(`${method} ${url} answered ${res.status} ${res.statusText}`);
      throw new HttpError(res.status, res.statusText);
    } finally {
      clearTimeout(timer);
    }
  }
}

let onRefusal: ((url: string) => void) | undefined;

/**
 * A refusal of the caller's rights: a 403 a fresh CSRF token did not mend, the role guard's
 * refusal (a message without a code) or a refusal for the system role ("…permission_error").
 */
export function isRightsRefusal(status: number, reply: ApiReply): boolean {
  if (status === 403) return true;
  if (status !== 400) return false;
  const code = typeof reply.code === 'string' ? reply.code : '';
  return code === '' ? typeof replyMessage(reply) === 'string' && /permission/i.test(replyMessage(reply)!) : /permission_error$/.test(code);
}

/**
 * Registers what follows a refusal of the caller's rights, which may mean the person's role
 * changed since the page learned it.
 */
export function whenRefused(handler: (url: string) => void): void {
  onRefusal = handler;
}

/** GET url with params as query string; resolves to the reply's "data". */
export function get<T = unknown>(url: string, params?: Params, options?: RequestOptions): Promise<T> {
  return request<T>('GET', withQuery(url, params), undefined, options);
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
