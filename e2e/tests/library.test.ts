// The BI library's style sheets never hold up the page: with a library host
// that accepts connections and never answers, the shell still draws, and the
// style sheets are asked for only once a signed-in page may need them.

import { type Server, type Socket, createServer } from 'node:net';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openSession } from '../support/browser';
import { createAccount, newAccount, signIn } from '../support/app';
import { type Service, freePort, startService } from '../support/service';

let browser: Browser;
let service: Service;
let silent: Server;
const held: Socket[] = [];
let lib: string;

beforeAll(async () => {
  const port = await freePort();
  silent = createServer((socket) => {
    held.push(socket);
  });
  await new Promise<void>((ok) => silent.listen(port, '127.0.0.1', ok));
  lib = `http://127.0.0.1:${port}/ostrelle/1.0`;
  [browser, service] = await Promise.all([launchBrowser(), startService({ env: { OSTRELLE_LIB: lib } })]);
});
afterAll(async () => {
  await browser?.close();
  await service?.stop();
  for (const socket of held) socket.destroy();
  silent?.close();
});

it('draws the landing view without asking the library host', async () => {
  const { page, requests, context } = await openSession(browser);
  await page.goto(`${service.url}/`, { waitUntil: 'commit' });
  await page.getByRole('heading', { name: 'Sign In' }).waitFor({ timeout: 10_000 });
  expect(requests.filter((url) => url.startsWith(lib))).toEqual([]);
  // The page itself names the library address the service substituted.
  await expect.poll(() => page.locator('#ostrelle-theme-light').getAttribute('href')).toBe(`${lib}/dist/styles/themes/light.css`);
  await expect.poll(() => page.evaluate(() => window.ostrelle_lib)).toBe(lib);
  await context.close();
});

it('switches the style sheets on for a signed-in user without waiting for them', async () => {
  const account = newAccount('lib');
  await createAccount(service, account);
  const { page, requests, context } = await openSession(browser);
  await signIn(page, service, account);
  await page.getByRole('heading', { name: 'Recent Workbooks' }).waitFor({ timeout: 10_000 });
  await expect.poll(() => requests.filter((url) => url.startsWith(lib)).sort()).toEqual([`${lib}/dist/index.css`, `${lib}/dist/styles/themes/light.css`]);
  const sheets = () =>
    page.evaluate(() =>
      ['ostrelle-theme-light', 'ostrelle-theme-dark', 'ostrelle-index-css'].map((id) => (document.getElementById(id) as HTMLLinkElement | null)?.disabled),
    );
  await expect.poll(sheets).toEqual([false, true, false]);
  await context.close();
});
