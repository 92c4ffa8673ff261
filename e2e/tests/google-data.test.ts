// Google data through the BI library, with Google's token client stood in for
// in the page and Google's hosts answered by the test:
//  - with a client identifier: one token request for concurrent reads, the
//    token reused until it expires, the "Authorization" header and the
//    referrer policy, Sheets and Drive addresses rewritten, other hosts alone
//  - the token client's failures: the notice (or none for a closed popup),
//    and the reads that waited end with an error; the view's refresh ends a
//    token request that never answered
//  - without a client identifier: the library's own fetch and addresses

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page, Request } from 'playwright-core';
import { type Account, createAccount, newAccount, notifications, signIn } from '../support/app';
import { ApiClient, createWorkbook } from '../support/api';
import { launchBrowser, openSession } from '../support/browser';
import { type LibraryHost, startLibraryHost } from '../support/library';
import { type Service, startService } from '../support/service';

const CLIENT_ID = 'tessarine-tests.apps.googleusercontent.com';
const SHEET = '1SalesSheet_0123456789';
const FILE = '0BDriveFile-42';
const SOURCES = [
  `https://docs.google.com/spreadsheets/d/${SHEET}/edit#gid=0`,
  `https://drive.google.com/file/d/${FILE}/view?usp=sharing`,
  `https://docs.google.com/spreadsheets/d/${SHEET}/export?format=csv&gid=3`,
  'https://data.example.com/sales.csv',
];
const SHEET_EXPORT = `https://docs.google.com/spreadsheets/d/${SHEET}/export?format=xlsx`;
const DRIVE_DOWNLOAD = `https://www.googleapis.com/drive/v3/files/${FILE}?alt=media`;

let browser: Browser;
let host: LibraryHost;
let withClientId: Service;
let plain: Service;

beforeAll(async () => {
  host = await startLibraryHost();
  [browser, withClientId, plain] = await Promise.all([
    launchBrowser(),
    startService({ env: { ...host.env, GOOGLE_CLIENT_ID: CLIENT_ID } }),
    startService({ env: host.env }),
  ]);
});
afterAll(async () => {
  await browser?.close();
  await withClientId?.stop();
  await plain?.stop();
  await host?.stop();
});

// Google's client library as far as the page uses it; the test answers each
// token request through window.gisStub.
const GIS_STUB = `
  window.gisStub = { requests: 0, configs: [] };
  window.google = { accounts: {
    id: { initialize() {}, renderButton() {}, prompt() {} },
    oauth2: { initTokenClient(config) {
      window.gisStub.configs.push(config);
      return { requestAccessToken() { window.gisStub.requests++; } };
    } },
  } };
`;

interface Seen {
  url: string;
  authorization: string | null;
  referer: string | null;
}

interface Opened {
  context: BrowserContext;
  page: Page;
  /** Requests that reached the stood-in data hosts. */
  seen: Seen[];
}

async function openViewer(service: Service, content: unknown): Promise<Opened> {
  const account: Account = newAccount('data');
  await createAccount(service, account);
  const api = await ApiClient.signIn(service, account);
  const workbook = await createWorkbook(api, 'Data book', { content });
  const { context, page } = await openSession(browser);
  await context.addInitScript(GIS_STUB);
  const seen: Seen[] = [];
  const answer = async (request: Request) => {
    const headers = await request.allHeaders();
    seen.push({ url: request.url(), authorization: headers['authorization'] ?? null, referer: headers['referer'] ?? null });
  };
  await context.route(/^https:\/\/(docs\.google\.com|drive\.google\.com|www\.googleapis\.com|data\.example\.com)\//, async (route) => {
    const request = route.request();
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'Authorization',
    };
    if (request.method() === 'OPTIONS') {
      await route.fulfill({ status: 204, headers: cors });
      return;
    }
    await answer(request);
    await route.fulfill({ status: 200, headers: { ...cors, 'Content-Type': 'text/csv' }, body: 'region,total\nnorth,7' });
  });
  await signIn(page, service, account);
  await page.goto(`${service.url}/workbook/${workbook.id}/viewer`);
  await page.getByRole('region', { name: 'Workbook viewer' }).waitFor();
  return { context, page, seen };
}

const tokenRequests = (page: Page) => page.evaluate(() => (window as unknown as { gisStub: { requests: number } }).gisStub.requests);

function answerToken(page: Page, response: Record<string, unknown>): Promise<void> {
  return page.evaluate((r) => {
    (window as unknown as { gisStub: { configs: { callback: (r: unknown) => void }[] } }).gisStub.configs[0]!.callback(r);
  }, response);
}

function failToken(page: Page, error: Record<string, unknown>): Promise<void> {
  return page.evaluate((e) => {
    (window as unknown as { gisStub: { configs: { error_callback: (e: unknown) => void }[] } }).gisStub.configs[0]!.error_callback(e);
  }, error);
}

/** The viewer's data source rows, once every source has an answer. */
async function sourceRows(page: Page): Promise<string[]> {
  const rows = page.locator('.ostrelle-source');
  await expect.poll(() => rows.count()).toBe(SOURCES.length);
  return rows.allInnerTexts();
}

describe('with a Google client identifier', () => {
  it('shares one token request among concurrent reads, sends it with the referrer policy, reuses it, and rewrites the addresses', async () => {
    const { context, page, seen } = await openViewer(withClientId, { dataSources: SOURCES });
    // Three reads need the token; one token request, for the read-only Drive scope.
    await expect.poll(() => tokenRequests(page)).toBe(1);
    const config = await page.evaluate(() => {
      const c = (window as unknown as { gisStub: { configs: { client_id: string; scope: string }[] } }).gisStub.configs[0]!;
      return { client_id: c.client_id, scope: c.scope };
    });
    expect(config).toEqual({ client_id: CLIENT_ID, scope: 'https://www.googleapis.com/auth/drive.readonly' });
    // Only the request that needs no token went out meanwhile.
    expect(seen.map((s) => s.url)).toEqual(['https://data.example.com/sales.csv']);

    await answerToken(page, { access_token: 'tok-1', expires_in: 3600, token_type: 'Bearer', scope: 'drive.readonly' });
    await expect
      .poll(() => sourceRows(page))
      .toEqual([
        `${SHEET_EXPORT} → status 200, format excel: region,total north,7`,
        `${DRIVE_DOWNLOAD} → status 200: region,total north,7`,
        `https://docs.google.com/spreadsheets/d/${SHEET}/export?format=csv&gid=3 → status 200: region,total north,7`,
        'https://data.example.com/sales.csv → status 200: region,total north,7',
      ]);
    const viewerUrl = page.url();
    const toGoogle = seen.filter((s) => s.url !== 'https://data.example.com/sales.csv');
    expect(toGoogle.map((s) => s.url).sort()).toEqual(
      [SHEET_EXPORT, `https://docs.google.com/spreadsheets/d/${SHEET}/export?format=csv&gid=3`, DRIVE_DOWNLOAD].sort(),
    );
    for (const s of toGoogle) {
      expect(s.authorization).toBe('Bearer tok-1');
      // The full page address: "no-referrer-when-downgrade" (the default policy would send the origin only).
      expect(s.referer).toBe(viewerUrl);
    }
    expect(seen.find((s) => s.url === 'https://data.example.com/sales.csv')!.authorization).toBe(null);

    // The view's refresh reads again: the token is still good, no new request.
    seen.length = 0;
    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(() => seen.length).toBe(SOURCES.length);
    await sourceRows(page);
    expect(await tokenRequests(page)).toBe(1);
    expect(seen.filter((s) => s.authorization !== null).map((s) => s.authorization)).toEqual(['Bearer tok-1', 'Bearer tok-1', 'Bearer tok-1']);
    expect(await notifications(page)).toEqual([]);
    await context.close();
  });

  it('asks for a new token once the last one expired', async () => {
    const { context, page, seen } = await openViewer(withClientId, { dataSources: SOURCES });
    await expect.poll(() => tokenRequests(page)).toBe(1);
    // A token that is good for no time at all serves the reads that waited for it ...
    await answerToken(page, { access_token: 'tok-short', expires_in: 0, token_type: 'Bearer' });
    await sourceRows(page);
    expect(seen.filter((s) => s.authorization).map((s) => s.authorization)).toEqual(['Bearer tok-short', 'Bearer tok-short', 'Bearer tok-short']);
    // ... and no later one.
    seen.length = 0;
    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(() => tokenRequests(page)).toBe(2);
    await answerToken(page, { access_token: 'tok-next', expires_in: 3600, token_type: 'Bearer' });
    await expect.poll(() => seen.length).toBe(SOURCES.length);
    expect(seen.filter((s) => s.authorization).map((s) => s.authorization)).toEqual(['Bearer tok-next', 'Bearer tok-next', 'Bearer tok-next']);
    await context.close();
  });

  const failures: { name: string; error: Record<string, unknown>; notice: string | null }[] = [
    {
      name: 'a popup that failed to open',
      error: { type: 'popup_failed_to_open', message: 'Failed to open popup window' },
      notice: 'Google Login Popup window failed to open, you may have to unblock popups for this website',
    },
    { name: 'a closed popup', error: { type: 'popup_closed', message: 'Popup window closed' }, notice: null },
    { name: 'another failure', error: { type: 'unknown', message: 'odd' }, notice: 'unknown: {"type":"unknown","message":"odd"}' },
  ];
  for (const f of failures) {
    it(`${f.name}: ${f.notice ? 'its message' : 'no message'}, and the waiting reads end with an error`, async () => {
      const { context, page } = await openViewer(withClientId, { dataSources: SOURCES });
      await expect.poll(() => tokenRequests(page)).toBe(1);
      await failToken(page, f.error);
      const rows = await sourceRows(page);
      expect(rows.filter((row) => row.includes('→ error: ')).length).toBe(3);
      expect(rows[3]).toBe('https://data.example.com/sales.csv → status 200: region,total north,7');
      await expect.poll(() => notifications(page)).toEqual(f.notice ? [f.notice] : []);
      // The next read may ask again.
      await page.getByRole('button', { name: 'Refresh' }).click();
      await expect.poll(() => tokenRequests(page)).toBe(2);
      await context.close();
    });
  }

  it('an error in the token response is shown, and the waiting reads end', async () => {
    const { context, page } = await openViewer(withClientId, { dataSources: SOURCES });
    await expect.poll(() => tokenRequests(page)).toBe(1);
    await answerToken(page, { error: 'access_denied', error_description: 'The user denied access' });
    const rows = await sourceRows(page);
    expect(rows.slice(0, 3).every((row) => row.endsWith('→ error: access_denied: The user denied access'))).toBe(true);
    await expect.poll(() => notifications(page)).toEqual(['access_denied: The user denied access']);
    await context.close();
  });

  it("the view's refresh ends a token request that never answered", async () => {
    const { context, page } = await openViewer(withClientId, { dataSources: SOURCES });
    await expect.poll(() => tokenRequests(page)).toBe(1);
    await expect.poll(() => page.locator('.ostrelle-sources').innerText()).toContain('Reading 4 data sources ...');
    await page.getByRole('button', { name: 'Refresh' }).click();
    // A new token request starts for the new reads; the old ones are over.
    await expect.poll(() => tokenRequests(page)).toBe(2);
    await answerToken(page, { access_token: 'tok-late', expires_in: 3600, token_type: 'Bearer' });
    const rows = await sourceRows(page);
    expect(rows.slice(0, 3).every((row) => row.includes('→ status 200'))).toBe(true);
    await context.close();
  });
});

describe('without a Google client identifier', () => {
  it("keeps the library's own fetch and addresses", async () => {
    const { context, page, seen } = await openViewer(plain, { dataSources: SOURCES });
    const own = await page.evaluate(() => {
      const s = (
        window as unknown as {
          ostrelleStandIn: { lib: { DataFrame: { fetch: unknown; DataProcessor: { URLTransformer: unknown } } }; ownFetch: unknown; ownTransformer: unknown };
        }
      ).ostrelleStandIn;
      return { fetch: s.lib.DataFrame.fetch === s.ownFetch, transformer: s.lib.DataFrame.DataProcessor.URLTransformer === s.ownTransformer };
    });
    expect(own).toEqual({ fetch: true, transformer: true });
    const rows = await sourceRows(page);
    expect(rows.map((row) => row.split(' → ')[0])).toEqual(SOURCES);
    // (A fragment never leaves the browser.)
    expect(seen.map((s) => s.url).sort()).toEqual(SOURCES.map((a) => a.replace(/#.*$/, '')).sort());
    expect(seen.every((s) => s.authorization === null)).toBe(true);
    expect(await tokenRequests(page)).toBe(0);
    await context.close();
  });
});
