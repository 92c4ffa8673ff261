// The Content-Security-Policy against the pages as they run: the landing view,
// the signed-in home page, the designer and the viewer over the stand-in BI
// library (served from a host of its own, as the real one is) raise no
// policy violation, and the library's document is read as it is in use.

import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { createAccount, newAccount, signIn } from '../support/app';
import { ApiClient, createWorkbook } from '../support/api';
import { openSession } from '../support/browser';
import { type LibraryHost } from '../support/library';
import { type Service } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
let host: LibraryHost;

beforeAll(async () => {
  ({ browser, service, host } = await startSuite({ library: true }));
});
afterAll(() => stopSuite({ browser, service, host }));

/** Every violation the page reports, from its start: the event's directive and address. */
async function watchViolations(page: Page): Promise<() => Promise<string[]>> {
  const fromConsole: string[] = [];
  page.on('console', (message) => {
    if (message.text().includes('Content Security Policy')) fromConsole.push(message.text());
  });
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { policyViolations: string[] }).policyViolations = seen;
    document.addEventListener('securitypolicyviolation', (event) => {
      seen.push(`${event.effectiveDirective} ${event.blockedURI}`);
    });
  });
  return async () => [...fromConsole, ...(await page.evaluate(() => (window as unknown as { policyViolations?: string[] }).policyViolations ?? []))];
}

it('raises no violation on the landing view, the home page, the designer and the viewer', async () => {
  const account = newAccount('policy');
  await createAccount(service, account);
  const api = await ApiClient.signIn(service, account);
  const workbook = await createWorkbook(api, 'Policy book', { content: { title: 'policy' } });

  const { page, context } = await openSession(browser);
  const violations = await watchViolations(page);
  const headers = (await page.goto(`${service.url}/`))?.headers() ?? {};
  expect(headers['content-security-policy']).toMatch(/^default-src 'self'; /);
  await page.getByRole('heading', { name: 'Sign In' }).waitFor();
  expect(await violations()).toEqual([]);

  await signIn(page, service, account);
  await page.getByRole('heading', { name: 'Recent Workbooks' }).waitFor();
  expect(await violations()).toEqual([]);

  await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
  await page.getByRole('textbox', { name: 'Workbook configuration' }).waitFor();
  await expect.poll(() => page.locator('.ostrelle-line').first().innerText()).toContain('Ostrelle stand-in');
  expect(await violations()).toEqual([]);

  await page.goto(`${service.url}/workbook/${workbook.id}/viewer`);
  await page.getByRole('region', { name: 'Workbook viewer' }).waitFor();
  expect(await violations()).toEqual([]);
  await context.close();
});
