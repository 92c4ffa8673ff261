// The API module against a fake fetch: query strings and bodies, the CSRF
// header's source, the retry after 403, 401 sending the browser to "/", and
// the errors of 4xx and other replies.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ApiError,
  type ApiReply,
  FormBody,
  HttpError,
  JsonText,
  NetworkError,
  TimeoutError,
  csrfToken,
  del,
  sessionKept,
  get,
  post,
  timeLimitFor,
  isRightsRefusal,
  withQuery,
} from './api';

interface Call {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string | Blob;
}

let calls: Call[];
let replies: Response[];
let cookie: string;
let assigned: string[];
/** Cookie values the fake server sets with each reply, in order. */
let cookieAfter: (string | undefined)[];

function reply(status: number, body: unknown, statusText = ''): Response {
  return new Response(body === undefined ? null : JSON.stringify(body), { status, statusText });
}

beforeEach(() => {
  calls = [];
  replies = [];
  cookie = '';
  assigned = [];
  cookieAfter = [];
  vi.stubGlobal('document', {
    get cookie() {
      return cookie;
    },
  });
  vi.stubGlobal('location', { assign: (url: string) => assigned.push(url) });
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    calls.push({ url, method: String(init.method), headers: { ...(init.headers as Record<string, string>) }, body: init.body as string | Blob | undefined });
    const next = cookieAfter.shift();
    if (next !== undefined) cookie = next;
    const res = replies.shift();
    if (!res) throw new Error('no reply left');
    return res;
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('requests', () => {
  it('GET appends the parameters as query string', async () => {
    replies.push(reply(200, { data: [1] }));
    expect(await get('/view/api/user/lov/all', { q: 'an n', skip: undefined })).toEqual([1]);
    expect(calls[0]!.url).toBe('/view/api/user/lov/all?q=an+n');
    expect(calls[0]!.method).toBe('GET');
    expect(calls[0]!.body).toBeUndefined();
  });

  it('appends after the URL own query', () => {
    expect(withQuery('/x?a=1', { b: 2 })).toBe('/x?a=1&b=2');
    expect(withQuery('/x', {})).toBe('/x');
  });

  it('POST sends an object as JSON', async () => {
    replies.push(reply(200, { data: { id: 'u1' }, _debug: { ht: 1 } }));
    expect(await post('/view/api/user/login', { email: 'a', password: 'b' })).toEqual({ id: 'u1' });
    expect(calls[0]!.headers).toMatchObject({ Accept: 'application/json', 'Content-Type': 'application/json' });
    expect(JSON.parse(calls[0]!.body as string)).toEqual({ email: 'a', password: 'b' });
  });

  it('DELETE sends an object as JSON', async () => {
    replies.push(reply(200, { data: null }));
    await del('/view/api/workbook/w1', { id: 'w1' });
    expect(calls[0]!.method).toBe('DELETE');
    expect(calls[0]!.body).toBe('{"id":"w1"}');
  });

  it('a form body goes unchanged with the caller headers', async () => {
    replies.push(reply(200, { data: { id: 'u1' } }));
    const type = 'application/x-www-form-urlencoded;charset=UTF-8';
    await post('/oauth2/redirect/google', new FormBody({ credential: 'a b', ux_mode: 'popup' }, { 'Content-Type': type }));
    expect(calls[0]!.body).toBe('credential=a+b&ux_mode=popup');
    expect(calls[0]!.headers['Content-Type']).toBe(type);
    expect(calls[0]!.headers.Accept).toBeUndefined();
  });
});

describe('serialised bodies and discarded replies', () => {
  it('a JsonText body goes as it is, as JSON', async () => {
    replies.push(reply(200, { data: { ok: true } }));
    await expect(post('/view/api/x', new JsonText('{"a":1}'))).resolves.toEqual({ ok: true });
    expect(await (calls[0]!.body as Blob).text()).toBe('{"a":1}');
    expect(calls[0]!.headers['Content-Type']).toBe('application/json');
  });

  it('a JsonText body with the gzip coding goes compressed, and as it is after a 415', async () => {
    const text = JSON.stringify({ workbookId: 'w', content: { rows: Array.from({ length: 2000 }, (_, i) => [i, 'x']) } });
    replies.push(reply(200, { data: { ok: 1 } }));
    await expect(post('/view/api/x', new JsonText(text, 'gzip'))).resolves.toEqual({ ok: 1 });
    expect(calls[0]!.headers['Content-Encoding']).toBe('gzip');
    expect(calls[0]!.headers['Content-Type']).toBe('application/json');
    const sent = calls[0]!.body as Blob;
    expect(sent.size).toBeLessThan(text.length / 4);
    expect(await new Response(sent.stream().pipeThrough(new DecompressionStream('gzip'))).text()).toBe(text);

    replies.push(reply(415, { type: 'e', code: 'unsupported_content_encoding', message: 'Content-Encoding gzip is not supported' }));
    replies.push(reply(200, { data: { ok: 2 } }));
    await expect(post('/view/api/x', new JsonText(text, 'gzip'))).resolves.toEqual({ ok: 2 });
    expect(calls[1]!.headers['Content-Encoding']).toBe('gzip');
    expect(calls[2]!.headers['Content-Encoding']).toBeUndefined();
    expect(await (calls[2]!.body as Blob).text()).toBe(text);
  });

  it('minimalReply asks for the reply without the document; other requests do not', async () => {
    replies.push(reply(200, { data: { id: 'w' } }), reply(200, { data: { id: 'w' } }));
    await get('/view/api/lock', undefined, { minimalReply: true });
    await get('/view/api/lock');
    expect(calls[0]!.headers['Prefer']).toBe('return=minimal');
    expect(calls[1]!.headers['Prefer']).toBeUndefined();
  });

  it('a 415 to a body sent as it is surfaces', async () => {
    replies.push(reply(415, { message: 'no' }));
    await expect(post('/view/api/x', new JsonText('{}'))).rejects.toThrow('no');
    expect(calls).toHaveLength(1);
  });

  it('a reply already started stands for the first attempt; a 403 to it is retried', async () => {
    await expect(get('/view/api/x', undefined, { started: Promise.resolve(reply(200, { data: 'early' })) })).resolves.toBe('early');
    expect(calls).toHaveLength(0);
    replies.push(reply(200, { data: 'fresh' }));
    await expect(get('/view/api/x', undefined, { started: Promise.resolve(reply(403, { code: 'csrf_error' })) })).resolves.toBe('fresh');
    expect(calls).toHaveLength(1);
    // Asked before the sign-in: asked again, and the browser stays.
    replies.push(reply(200, { data: 'signed in' }));
    await expect(get('/view/api/x', undefined, { started: Promise.resolve(reply(401, { code: 'login_required' })) })).resolves.toBe('signed in');
    expect(calls).toHaveLength(2);
    expect(assigned).toEqual([]);
  });

  it('a started reply whose body is already being read hands that reading over: data, refusals, and a bodiless status', async () => {
    // The body read ahead is what the page gets; the response's own body is never read again.
    const cases: [string, number, unknown, string][] = [
      ['success', 200, { data: 'read ahead' }, 'read ahead'],
      ['a value that is not an object', 200, 7, '7'],
    ];
    for (const [name, status, body, want] of cases) {
      const response = new Response('not json', { status });
      const read: ApiReply = body !== null && typeof body === 'object' ? (body as ApiReply) : { data: body };
      const started = Promise.resolve({ response, reply: Promise.resolve(read) });
      expect(String(await get('/view/api/x', undefined, { started })), name).toBe(want);
      expect(response.bodyUsed, name).toBe(false);
    }
    const refused = { response: new Response(null, { status: 400 }), reply: Promise.resolve({ code: 'workbook_not_viewer', message: 'Not yours' }) };
    await expect(get('/view/api/x', undefined, { started: Promise.resolve(refused) })).rejects.toMatchObject({
      status: 400,
      code: 'workbook_not_viewer',
      message: 'Not yours',
    });
    expect(calls).toHaveLength(0);
    // A 403 with no body read ahead is retried as ever.
    replies.push(reply(200, { data: 'fresh' }));
    await expect(get('/view/api/x', undefined, { started: Promise.resolve({ response: new Response(null, { status: 403 }) }) })).resolves.toBe('fresh');
    expect(calls).toHaveLength(1);
  });

  it('discardData resolves without the data; a refusal is still read', async () => {
    replies.push(reply(200, { data: { huge: 'document' } }));
    await expect(post('/view/api/x', { a: 1 }, { discardData: true })).resolves.toBeUndefined();
    replies.push(reply(400, { type: 'e', code: 'no', message: 'Refused' }));
    await expect(post('/view/api/x', { a: 1 }, { discardData: true })).rejects.toMatchObject({ message: 'Refused', code: 'no' });
  });
});

describe('CSRF header', () => {
  const cases: [string, string | undefined][] = [
    ['csrf_token=abc', 'abc'],
    [' other=1 ; csrf_token = abc ', 'abc'],
    // The service sets no "_csrf" cookie: one of that name is not the token.
    ['_csrf=first; csrf_token=second', 'second'],
    ['_csrf=first', undefined],
    ['other=1', undefined],
    ['', undefined],
  ];
  for (const [jar, want] of cases) {
    it(`"${jar}" -> ${want ?? 'none'}`, async () => {
      expect(csrfToken(jar)).toBe(want);
      // After a sign-in, no token means the browser dropped the session cookie too.
      expect(sessionKept(jar)).toBe(want !== undefined);
      cookie = jar;
      replies.push(reply(200, { data: 1 }));
      await get('/x');
      expect(calls[0]!.headers['X-CSRF-TOKEN']).toBe(want);
    });
  }
});

describe('403 and 401', () => {
  it('a 403 then success is invisible, and the retry reads the fresh token', async () => {
    cookie = 'csrf_token=old';
    cookieAfter = ['csrf_token=fresh'];
    replies.push(reply(403, { type: 'e', code: 'csrf', message: 'CSRF token mismatch' }), reply(200, { data: 'ok' }));
    expect(await post('/view/api/user/update', { id: 'u' })).toBe('ok');
    expect(calls.map((c) => c.headers['X-CSRF-TOKEN'])).toEqual(['old', 'fresh']);
    expect(calls[1]!.body).toBe(calls[0]!.body);
  });

  it('the retry waits until no other request is in flight, then reads the token', async () => {
    // Two requests at once; the first is refused. The other one's reply sets the cookie the
    // retry must carry, so the retry leaves only after it.
    cookie = 'csrf_token=t0';
    let releaseOther!: () => void;
    const otherHeld = new Promise<void>((ok) => (releaseOther = ok));
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      calls.push({ url, method: String(init.method), headers: { ...(init.headers as Record<string, string>) } });
      if (url === '/other') {
        await otherHeld;
        cookie = 'csrf_token=t2';
        return reply(200, { data: 'other' });
      }
      if (calls.filter((c) => c.url === '/first').length === 1) {
        cookie = 'csrf_token=t1';
        return reply(403, { message: 'CSRF token mismatch' });
      }
      return reply(200, { data: 'first' });
    });
    const first = get('/first');
    const other = get('/other');
    await new Promise((r) => setTimeout(r, 10));
    // The refusal is in; the retry has not left while the other request is on its way.
    expect(calls.map((c) => c.url)).toEqual(['/first', '/other']);
    releaseOther();
    await expect(first).resolves.toBe('first');
    await expect(other).resolves.toBe('other');
    expect(calls.map((c) => [c.url, c.headers['X-CSRF-TOKEN']])).toEqual([
      ['/first', 't0'],
      ['/other', 't1'],
      ['/first', 't2'],
    ]);
  });

  it('two 403 in a row surface', async () => {
    replies.push(reply(403, { message: 'CSRF token mismatch' }), reply(403, { message: 'CSRF token mismatch' }));
    const failure = post('/view/api/user/update', {});
    await expect(failure).rejects.toBeInstanceOf(ApiError);
    await expect(failure).rejects.toMatchObject({ status: 403, message: 'CSRF token mismatch' });
    expect(calls).toHaveLength(2);
  });

  it('a 401 sends the browser to "/" and still fails the call', async () => {
    replies.push(reply(401, { type: 'e', code: 'login_required', message: 'Login required' }));
    await expect(get('/view/api/team/recent')).rejects.toMatchObject({ status: 401, code: 'login_required' });
    expect(assigned).toEqual(['/']);
  });

  it('other replies do not move the browser', async () => {
    replies.push(reply(400, { message: 'no' }));
    await expect(get('/x')).rejects.toBeInstanceOf(ApiError);
    expect(assigned).toEqual([]);
  });
});

describe('errors', () => {
  it('a 4xx keeps the reply and its code', async () => {
    replies.push(reply(400, { type: 'e', code: 'wb_already_locked', message: 'Locked by Ann' }));
    const err = (await get('/x').catch((e: unknown) => e)) as ApiError;
    expect(err).toBeInstanceOf(ApiError);
    expect(err.message).toBe('Locked by Ann');
    expect(err.code).toBe('wb_already_locked');
    expect(err.reply).toEqual({ type: 'e', code: 'wb_already_locked', message: 'Locked by Ann' });
  });

  it('a 4xx without message uses the one inside "error"', async () => {
    replies.push(reply(404, { error: { message: 'No such team' } }));
    await expect(get('/x')).rejects.toMatchObject({ message: 'No such team' });
  });

  it('a 4xx with no body uses the status text', async () => {
    replies.push(reply(405, undefined, 'Method Not Allowed'));
    await expect(get('/x')).rejects.toMatchObject({ message: 'Method Not Allowed', status: 405 });
  });

  it('a 5xx is not an API error and carries the status text', async () => {
    replies.push(reply(500, undefined, 'Internal Server Error'));
    const err = await get('/x').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(HttpError);
    expect(err).not.toBeInstanceOf(ApiError);
    expect((err as Error).message).toBe('The service ran into a problem and could not answer.');
    expect((err as HttpError).statusText).toBe('Internal Server Error');
  });

  it('no answer at all is a NetworkError in words for people', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const err = await get('/x').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(NetworkError);
    expect((err as Error).message).toBe('The Tessarine service could not be reached. Check that it is running.');
  });
});

describe('time limits', () => {
  // A service that accepts the request and never answers: only the request's signal ends it.
  const hang = () =>
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) => {
      return new Promise<Response>((_resolve, reject) => {
        init.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
      });
    });

  it('a request without an answer fails with a time-out in words, after its limit', async () => {
    vi.useFakeTimers();
    try {
      hang();
      const pending = get('/view/api/team/list/all');
      const outcome = expect(pending).rejects.toBeInstanceOf(TimeoutError);
      await vi.advanceTimersByTimeAsync(29_999);
      let settled = false;
      void pending.catch(() => (settled = true));
      await Promise.resolve();
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await outcome;
      await expect(pending).rejects.toThrow('did not answer within 30 seconds');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a caller may set its own limit', async () => {
    vi.useFakeTimers();
    try {
      hang();
      const pending = post('/view/api/x', { a: 1 }, { timeoutMs: 5_000 });
      const outcome = expect(pending).rejects.toThrow('within 5 seconds');
      await vi.advanceTimersByTimeAsync(5_000);
      await outcome;
    } finally {
      vi.useRealTimers();
    }
  });

  it('a large body gets more time, in proportion to its size', () => {
    expect(timeLimitFor(0)).toBe(30_000);
    expect(timeLimitFor(1)).toBe(31_000);
    // Ten megabytes at the slow link's 256 KiB a second: 40 seconds more.
    expect(timeLimitFor(10 * 1024 * 1024)).toBe(70_000);
  });

  it('an answer in time is not cut short, and a minimal reply is read to its end', async () => {
    replies.push(reply(200, { data: { contentVersion: 4 } }));
    await expect(post('/view/api/x', { a: 1 }, { discardData: true, minimalReply: true })).resolves.toEqual({ contentVersion: 4 });
  });
});

describe('isRightsRefusal', () => {
  const cases: [string, number, Record<string, unknown>, boolean][] = [
    ['a refusal that a fresh token did not mend', 403, { message: 'Invalid CSRF token' }, true],
    ['the role guard', 400, { type: 'error', code: '', message: 'You do not have permission to access this functionality.' }, true],
    ['a refusal for the system role', 400, { code: 'workbook_sys_permission_error', message: 'Users with viewer role cannot edit a workbook' }, true],
    ['a validation error', 400, { code: 'validation_error', message: 'Name is required' }, false],
    ['a message without code about something else', 400, { message: 'Name is required' }, false],
    ['not found', 404, { message: 'permission' }, false],
  ];
  for (const [what, status, reply, want] of cases) {
    it(what, () => expect(isRightsRefusal(status, reply)).toBe(want));
  }
});
