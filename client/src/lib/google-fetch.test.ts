import { afterEach, describe, expect, it, vi } from 'vitest';
import { DRIVE_READONLY_SCOPE, GoogleTokenError, GoogleTokenSource, POPUP_FAILED_TEXT, createAuthorisedFetch, needsGoogleToken } from './google-fetch';

/** Google's token client as the tests drive it: each request waits for an answer. */
function fakeGoogle() {
  const configs: GoogleTokenClientConfig[] = [];
  let requests = 0;
  const oauth2: GoogleOAuth2 = {
    initTokenClient(config) {
      configs.push(config);
      return {
        requestAccessToken() {
          requests++;
        },
      };
    },
  };
  return {
    oauth2,
    configs,
    requests: () => requests,
    answer: (response: GoogleTokenResponse) => configs[0]!.callback(response),
    fail: (error: GoogleTokenClientError) => configs[0]!.error_callback!(error),
  };
}

function setup(now = { t: 1_000_000 }) {
  const google = fakeGoogle();
  const notices: string[] = [];
  const source = new GoogleTokenSource({
    clientId: 'client-1.apps.example',
    oauth2: () => Promise.resolve(google.oauth2),
    notify: (text) => notices.push(text),
    now: () => now.t,
  });
  return { google, notices, source, now };
}

// Lets the token source's promise callbacks run.
const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => vi.restoreAllMocks());

describe('needsGoogleToken', () => {
  const cases: [string, boolean][] = [
    ['https://docs.google.com/spreadsheets/d/abc/export?format=xlsx', true],
    ['https://www.googleapis.com/drive/v3/files/abc?alt=media', true],
    ['https://docs.google.com/document/d/abc', false],
    ['http://www.googleapis.com/drive/v3/files/abc', false],
    ['https://www.googleapis.com.example.net/x', false],
    ['https://example.com/data.csv', false],
    ['/local/data.csv', false],
  ];
  for (const [address, needed] of cases) {
    it(`${address} → ${needed}`, () => expect(needsGoogleToken(address)).toBe(needed));
  }
});

describe('GoogleTokenSource', () => {
  it('asks once for the read-only Drive scope while several wait, and releases them all', async () => {
    const { google, source } = setup();
    const waiting = [source.authorization(), source.authorization(), source.authorization()];
    await settle();
    expect(google.requests()).toBe(1);
    expect(google.configs).toHaveLength(1);
    expect(google.configs[0]).toMatchObject({ client_id: 'client-1.apps.example', scope: DRIVE_READONLY_SCOPE });
    expect(source.requesting).toBe(true);
    google.answer({ access_token: 'tok-1', expires_in: 3600, token_type: 'Bearer' });
    await expect(Promise.all(waiting)).resolves.toEqual(['Bearer tok-1', 'Bearer tok-1', 'Bearer tok-1']);
    expect(source.requesting).toBe(false);
  });

  it('reuses the token until it expires, then asks again', async () => {
    const { google, source, now } = setup();
    const first = source.authorization();
    await settle();
    google.answer({ access_token: 'tok-1', expires_in: 60, token_type: 'Bearer' });
    await expect(first).resolves.toBe('Bearer tok-1');

    now.t += 59_999;
    await expect(source.authorization()).resolves.toBe('Bearer tok-1');
    expect(google.requests()).toBe(1);

    now.t += 1;
    const second = source.authorization();
    await settle();
    expect(google.requests()).toBe(2);
    // The token client is made once; its callback serves every request.
    expect(google.configs).toHaveLength(1);
    google.answer({ access_token: 'tok-2', expires_in: 60, token_type: 'Bearer' });
    await expect(second).resolves.toBe('Bearer tok-2');
  });

  const failures: { name: string; error: GoogleTokenClientError; notice?: string }[] = [
    { name: 'popup failed to open', error: { type: 'popup_failed_to_open', message: 'Failed to open popup window' }, notice: POPUP_FAILED_TEXT },
    { name: 'popup closed', error: { type: 'popup_closed', message: 'Popup window closed' } },
    { name: 'anything else', error: { type: 'unknown', message: 'odd' }, notice: 'unknown: {"type":"unknown","message":"odd"}' },
  ];
  for (const f of failures) {
    it(`${f.name}: the waiting requests end with an error, the notice ${f.notice ? 'is shown' : 'is not shown'}, a new request may start`, async () => {
      const { google, source, notices } = setup();
      const waiting = [source.authorization(), source.authorization()];
      await settle();
      google.fail(f.error);
      for (const w of waiting) {
        await expect(w).rejects.toBeInstanceOf(GoogleTokenError);
        await expect(w).rejects.toMatchObject({ reason: f.error.type });
      }
      expect(notices).toEqual(f.notice ? [f.notice] : []);
      expect(source.requesting).toBe(false);
      const next = source.authorization();
      await settle();
      expect(google.requests()).toBe(2);
      google.answer({ access_token: 'tok-3', expires_in: 60, token_type: 'Bearer' });
      await expect(next).resolves.toBe('Bearer tok-3');
    });
  }

  it('an error in the token response is shown and ends the waiting requests', async () => {
    const { google, source, notices } = setup();
    const waiting = source.authorization();
    await settle();
    google.answer({ error: 'access_denied', error_description: 'The user denied access' });
    await expect(waiting).rejects.toMatchObject({ reason: 'access_denied' });
    expect(notices).toEqual(['access_denied: The user denied access']);
    expect(source.requesting).toBe(false);
  });

  it('clear ends a request that never answers, and the next one starts afresh', async () => {
    const { google, source } = setup();
    const waiting = source.authorization();
    await settle();
    source.clear();
    await expect(waiting).rejects.toMatchObject({ reason: 'cleared' });
    const next = source.authorization();
    await settle();
    expect(google.requests()).toBe(2);
    google.answer({ access_token: 'tok-4', expires_in: 60, token_type: 'Bearer' });
    await expect(next).resolves.toBe('Bearer tok-4');
  });

  it('a token client library that does not load ends the waiting requests with a notice', async () => {
    const notices: string[] = [];
    const source = new GoogleTokenSource({
      clientId: 'c',
      oauth2: () => Promise.reject(new Error('Google Identity Services could not be loaded')),
      notify: (text) => notices.push(text),
    });
    await expect(source.authorization()).rejects.toMatchObject({ reason: 'unavailable' });
    expect(notices).toEqual(['Google authorisation is not available: Google Identity Services could not be loaded']);
    expect(source.requesting).toBe(false);
  });
});

describe('createAuthorisedFetch', () => {
  function recordingFetch(status = 200) {
    const calls: { input: RequestInfo | URL; init?: RequestInit }[] = [];
    const base = ((input: RequestInfo | URL, init?: RequestInit) => {
      calls.push({ input, init });
      return Promise.resolve(new Response('ok', { status }));
    }) as typeof fetch;
    return { base, calls };
  }

  it('sends the token and the referrer policy to Google, and leaves other requests alone', async () => {
    const { google, source } = setup();
    const { base, calls } = recordingFetch();
    const authorised = createAuthorisedFetch(source, base);

    await authorised('https://example.com/a.csv', { method: 'GET' });
    const prepared = new Request('https://www.googleapis.com/drive/v3/files/x?alt=media');
    await authorised(prepared);
    expect(google.requests()).toBe(0);
    expect(calls[0]).toEqual({ input: 'https://example.com/a.csv', init: { method: 'GET' } });
    expect(calls[1]!.input).toBe(prepared);

    const pending = authorised(new URL('https://www.googleapis.com/drive/v3/files/x?alt=media'), { headers: { Accept: 'text/csv' } });
    await settle();
    google.answer({ access_token: 'tok-1', expires_in: 60, token_type: 'Bearer' });
    await pending;
    const sent = calls[2]!;
    expect(sent.input).toBe('https://www.googleapis.com/drive/v3/files/x?alt=media');
    const headers = new Headers(sent.init!.headers);
    expect(headers.get('Authorization')).toBe('Bearer tok-1');
    expect(headers.get('Accept')).toBe('text/csv');
    expect(sent.init!.referrerPolicy).toBe('no-referrer-when-downgrade');
  });

  it('does not use a token again that Google refused', async () => {
    const { google, source } = setup();
    const { base } = recordingFetch(401);
    const authorised = createAuthorisedFetch(source, base);
    const first = authorised('https://www.googleapis.com/drive/v3/files/x?alt=media');
    await settle();
    google.answer({ access_token: 'revoked', expires_in: 3600, token_type: 'Bearer' });
    expect((await first).status).toBe(401);
    void authorised('https://www.googleapis.com/drive/v3/files/x?alt=media');
    await settle();
    expect(google.requests()).toBe(2);
  });
});
