// The fetch the BI library uses once a Google client identifier is set: data on
// Google Sheets and Google's API host is read with the user's own token for
// the read-only Drive scope, asked for through Google's token client (a popup).
//
// One token request runs at a time; requests that need a token meanwhile wait
// for it. A token is kept until it expires. Whatever ends a token request (a
// token, an error, a closed popup, a clear from the view) releases every
// waiting request: none waits for ever.

export const DRIVE_READONLY_SCOPE = 'https://www.googleapis.com/auth/drive.readonly';
export const GIS_SCRIPT_URL = 'https://accounts.google.com/gsi/client';
export const POPUP_FAILED_TEXT = 'Google Login Popup window failed to open, you may have to unblock popups for this website';
/** The referrer policy of requests that carry a token. */
export const AUTHORISED_REFERRER_POLICY: ReferrerPolicy = 'no-referrer-when-downgrade';

const SHEETS_HOST = 'docs.google.com';
const API_HOST = 'www.googleapis.com';

/**
 * Does a request to address need the user's Google token? Only addresses on
 * Google Sheets documents and on Google's API host, and only over HTTPS: a
 * token never travels in the clear.
 */
export function needsGoogleToken(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.protocol !== 'https:') return false;
  if (url.hostname === API_HOST) return true;
  return url.hostname === SHEETS_HOST && url.pathname.startsWith('/spreadsheets/');
}

/** Why a request that waited for a token did not get one. */
export class GoogleTokenError extends Error {
  /** "popup_closed", "popup_failed_to_open", a token-response error code, "cleared" ... */
  readonly reason: string;

  constructor(reason: string, message: string) {
    super(message);
    this.name = 'GoogleTokenError';
    this.reason = reason;
  }
}

export interface TokenSourceOptions {
  clientId: string;
  scope?: string;
  /** Google's OAuth client library, loaded when first needed. */
  oauth2: () => Promise<GoogleOAuth2>;
  /** Shows an error notification. */
  notify: (text: string) => void;
  /** Milliseconds since the epoch. */
  now?: () => number;
}

interface Token {
  header: string;
  expiresAt: number;
}

interface Running {
  promise: Promise<Token>;
  resolve: (token: Token) => void;
  reject: (error: Error) => void;
}

/** The cached token of one client identifier and scope, and the one token request that may run. */
export class GoogleTokenSource {
  private readonly options: TokenSourceOptions;
  private readonly now: () => number;
  private readonly scope: string;
  private token: Token | undefined;
  private running: Running | undefined;
  private client: GoogleTokenClient | undefined;

  constructor(options: TokenSourceOptions) {
    this.options = options;
    this.now = options.now ?? Date.now;
    this.scope = options.scope ?? DRIVE_READONLY_SCOPE;
  }

  /**
   * The "Authorization" header value: the cached token while it has not
   * expired, else the result of the running token request (started when none
   * runs). Rejects with a GoogleTokenError when that request ends without one.
   */
  async authorization(): Promise<string> {
    if (this.token && this.now() < this.token.expiresAt) return this.token.header;
    return (await (this.running ?? this.start()).promise).header;
  }

  /** Is a token request running? */
  get requesting(): boolean {
    return this.running !== undefined;
  }

  /**
   * Clears the token-request state: a running request no longer holds back
   * new ones, and the requests waiting for it end with an error.
   */
  clear(): void {
    this.finish(new GoogleTokenError('cleared', 'The Google authorisation was interrupted'));
  }

  /** Drops the cached token when it is the one given (Google refused it). */
  forget(header: string): void {
    if (this.token?.header === header) this.token = undefined;
  }

  private start(): Running {
    let resolve!: (token: Token) => void;
    let reject!: (error: Error) => void;
    const promise = new Promise<Token>((ok, fail) => {
      resolve = ok;
      reject = fail;
    });
    // Nobody may be waiting when the request is cleared; that is no error of its own.
    promise.catch(() => undefined);
    const running: Running = { promise, resolve, reject };
    this.running = running;
    this.options.oauth2().then(
      (oauth2) => {
        if (this.running !== running) return;
        try {
          this.client ??= oauth2.initTokenClient({
            client_id: this.options.clientId,
            scope: this.scope,
            callback: (response) => this.received(response),
            error_callback: (error) => this.failed(error),
          });
          this.client.requestAccessToken();
        } catch (err) {
          this.failed({ type: 'token_client', message: err instanceof Error ? err.message : String(err) });
        }
      },
      (err: unknown) => {
        const text = `Google authorisation is not available: ${err instanceof Error ? err.message : String(err)}`;
        this.options.notify(text);
        if (this.running === running) this.finish(new GoogleTokenError('unavailable', text));
      },
    );
    return running;
  }

  private received(response: GoogleTokenResponse): void {
    if (response.error || !response.access_token) {
      const code = response.error ?? 'no_token';
      const text = response.error_description ? `${code}: ${response.error_description}` : code;
      this.options.notify(text);
      this.finish(new GoogleTokenError(code, text));
      return;
    }
    const seconds = Number(response.expires_in);
    const token: Token = {
      header: `${response.token_type || 'Bearer'} ${response.access_token}`,
      expiresAt: this.now() + (Number.isFinite(seconds) ? seconds : 0) * 1000,
    };
    this.token = token;
    this.finish(undefined, token);
  }

  private failed(error: GoogleTokenClientError): void {
    let text: string;
    if (error.type === 'popup_failed_to_open') {
      text = POPUP_FAILED_TEXT;
      this.options.notify(text);
    } else if (error.type === 'popup_closed') {
      // The user closed the popup: that is an answer, not a fault to report.
      text = 'The Google sign-in window was closed';
    } else {
      text = `${error.type}: ${JSON.stringify(error)}`;
      this.options.notify(text);
    }
    this.finish(new GoogleTokenError(error.type, text));
  }

  /** Ends the running request with token or error, releasing whoever waits. */
  private finish(error: Error | undefined, token?: Token): void {
    const running = this.running;
    this.running = undefined;
    if (!running) return;
    if (token) running.resolve(token);
    else running.reject(error ?? new GoogleTokenError('no_token', 'No Google token'));
  }
}

/**
 * The library's fetch: a prepared request object and every address that
 * needs no token go to baseFetch unchanged; the others carry the token in
 * "Authorization", with the referrer policy "no-referrer-when-downgrade".
 */
export function createAuthorisedFetch(source: GoogleTokenSource, baseFetch: typeof fetch): typeof fetch {
  return async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    if (typeof Request !== 'undefined' && input instanceof Request) return baseFetch(input, init);
    const address = input instanceof URL ? input.href : String(input);
    if (!needsGoogleToken(address)) return baseFetch(input, init);
    const authorization = await source.authorization();
    const headers = new Headers(init?.headers);
    headers.set('Authorization', authorization);
    const res = await baseFetch(address, { ...init, headers, referrerPolicy: AUTHORISED_REFERRER_POLICY });
    // A revoked or refused token is not used again.
    if (res.status === 401) source.forget(authorization);
    return res;
  };
}

let gisScript: Promise<GoogleOAuth2> | undefined;

/** Google's OAuth token client library: the page's when present, else its script, loaded once. */
export function loadGoogleOAuth2(): Promise<GoogleOAuth2> {
  const present = window.google?.accounts?.oauth2;
  if (present) return Promise.resolve(present);
  gisScript ??= new Promise<GoogleOAuth2>((resolve, reject) => {
    const fail = (text: string) => {
      gisScript = undefined;
      reject(new Error(text));
    };
    const script = document.createElement('script');
    script.src = GIS_SCRIPT_URL;
    script.async = true;
    script.onload = () => {
      const oauth2 = window.google?.accounts?.oauth2;
      if (oauth2) resolve(oauth2);
      else fail('Google Identity Services has no token client');
    };
    script.onerror = () => fail('Google Identity Services could not be loaded');
    document.head.appendChild(script);
  });
  return gisScript;
}
