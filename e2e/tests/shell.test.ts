// What every page shares: the document title of each route, the focus after a navigation, the
// skip link, the colour theme (the system's, or a choice kept in this browser), the files a
// browser or crawler asks for by name, and sign-up offered only where it can work.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { type Account, createAccount, newAccount, signIn } from '../support/app';
import { ApiClient, createWorkbook } from '../support/api';
import { openSession } from '../support/browser';
import { type Service, startService } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
let account: Account;
let workbookId: string;

beforeAll(async () => {
  ({ browser, service } = await startSuite());
  account = newAccount('shell');
  await createAccount(service, account);
  const api = await ApiClient.signIn(service, account);
  workbookId = (await createWorkbook(api, 'Q3 plan')).id;
});
afterAll(() => stopSuite({ browser, service }));

describe('titles and focus', () => {
  it("each route sets its title, and a navigation moves the focus to the new page's heading", async () => {
    const { page, context } = await openSession(browser);
    await signIn(page, service, account);
    await expect.poll(() => page.title()).toBe('Home · Tessarine');

    await page.getByRole('link', { name: 'Workbooks', exact: true }).click();
    await expect.poll(() => page.title()).toBe('All · Workbooks · Tessarine');
    await expect.poll(() => page.getByRole('heading', { name: 'Workbooks', level: 1 }).evaluate((el) => el === document.activeElement)).toBe(true);

    await page.getByRole('link', { name: 'Q3 plan' }).first().click();
    await expect.poll(() => page.title()).toBe('Q3 plan · Workbooks · Tessarine');
    await expect.poll(() => page.getByRole('heading', { name: 'Q3 plan', level: 1 }).evaluate((el) => el === document.activeElement)).toBe(true);

    await page.goto(`${service.url}/team/list/all`);
    await expect.poll(() => page.title()).toBe('All · Teams · Tessarine');
    await page.goto(`${service.url}/workbook/${workbookId}/viewer`);
    await expect.poll(() => page.title()).toBe('Q3 plan · Viewer · Tessarine');
    await context.close();
  });

  it("the first stop of the keyboard skips the navigation to the page's content", async () => {
    const { page, context } = await openSession(browser);
    await signIn(page, service, account);
    await page.getByRole('heading', { name: 'Recent Workbooks' }).waitFor();
    await page.keyboard.press('Tab');
    const skip = page.getByRole('link', { name: 'Skip to content' });
    await expect.poll(() => skip.evaluate((el) => el === document.activeElement)).toBe(true);
    await expect.poll(() => skip.isVisible()).toBe(true);
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('main').evaluate((el) => el === document.activeElement)).toBe(true);
    // Still the same page: the link moved the focus, not the route.
    expect(new URL(page.url()).pathname).toBe('/');
    await context.close();
  });
});

describe('a service that stops answering', () => {
  it('a request without an answer is given up after its limit, with a way to try again', async () => {
    const { page, context } = await openSession(browser);
    await page.clock.install();
    await signIn(page, service, account);
    // The service accepts the request and never answers it. Only the teams page's own request
    // is held: one the home page sent before the navigation says nothing about the teams page,
    // whose module may still be on its way (and would itself be given up on the fast-forward).
    let held: (() => Promise<void>) | undefined;
    await page.route('**/view/api/team/list*', (route) => {
      const from = route.request().headers()['referer'] ?? '';
      if (!from.endsWith('/team/list/all')) return route.continue();
      held = () => route.continue();
    });
    // A load of its own: the home page may have left the list in the page's cache.
    await page.goto(`${service.url}/team/list/all`);
    await expect.poll(() => held !== undefined).toBe(true);
    await page.clock.fastForward('00:31');
    const failure = page.locator('.load-error');
    await expect.poll(() => failure.innerText()).toContain('did not answer within 30 seconds');
    await page.unroute('**/view/api/team/list*');
    await failure.getByRole('button').click();
    await expect.poll(() => page.locator('.load-error').count()).toBe(0);
    await expect.poll(() => page.getByRole('heading', { name: 'Teams', level: 1 }).isVisible()).toBe(true);
    await context.close();
  });

  it('a page whose module is slow to come shows its loading state in place of the old page', async () => {
    const { page, context } = await openSession(browser);
    await page.clock.install();
    await signIn(page, service, account);
    await page.getByRole('heading', { name: 'Recent Workbooks' }).waitFor();
    let release: (() => Promise<void>) | undefined;
    await page.route(/\/assets\/teams-[^/]*\.js$/, (route) => {
      release = () => route.continue();
    });
    await page.getByRole('link', { name: 'Teams', exact: true }).click();
    await expect.poll(() => release !== undefined).toBe(true);
    await page.clock.fastForward(400);
    await expect.poll(() => page.getByRole('status').first().innerText()).toBe('Loading ...');
    await expect.poll(() => page.getByRole('heading', { name: 'Recent Workbooks' }).count()).toBe(0);
    await release!();
    await expect.poll(() => page.getByRole('heading', { name: 'Teams', level: 1 }).isVisible()).toBe(true);
    await context.close();
  });
});

describe('colour theme', () => {
  it('follows the system, and a choice in the navigation wins and is kept in this browser', async () => {
    const context = await browser.newContext({ colorScheme: 'dark' });
    const page = await context.newPage();
    await page.goto(`${service.url}/`);
    const root = page.locator('html');
    await expect.poll(() => root.getAttribute('data-theme')).toBe('dark');
    const choice = page.getByRole('combobox', { name: 'Colour theme' });
    await expect.poll(() => choice.inputValue()).toBe('system');
    // The page's own colours change with it.
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const dark = await background();

    await choice.selectOption('light');
    await expect.poll(() => root.getAttribute('data-theme')).toBe('light');
    await expect.poll(background).not.toBe(dark);
    await page.reload();
    await expect.poll(() => root.getAttribute('data-theme')).toBe('light');
    await expect.poll(() => page.getByRole('combobox', { name: 'Colour theme' }).inputValue()).toBe('light');

    // Back to the system's: the next load follows it again.
    await page.getByRole('combobox', { name: 'Colour theme' }).selectOption('system');
    await page.reload();
    await expect.poll(() => root.getAttribute('data-theme')).toBe('dark');
    await context.close();
  });

  it("switches the BI library's theme sheets with the page", async () => {
    const context = await browser.newContext({ colorScheme: 'light' });
    const page = await context.newPage();
    await signIn(page, service, account);
    const sheets = () =>
      page.evaluate(() => ['ostrelle-theme-light', 'ostrelle-theme-dark'].map((id) => (document.getElementById(id) as HTMLLinkElement | null)?.disabled));
    await expect.poll(sheets).toEqual([false, true]);
    await page.getByRole('combobox', { name: 'Colour theme' }).selectOption('dark');
    await expect.poll(sheets).toEqual([true, false]);
    await context.close();
  });
});

describe('files asked for by name', () => {
  it("/robots.txt keeps crawlers out and /favicon.ico is an icon, not the app's page", async () => {
    const robots = await fetch(`${service.url}/robots.txt`);
    expect(robots.status).toBe(200);
    expect(robots.headers.get('content-type')).toMatch(/^text\/plain/);
    expect(await robots.text()).toBe('User-agent: *\nDisallow: /\n');
    const icon = await fetch(`${service.url}/favicon.ico`);
    expect(icon.status).toBe(200);
    expect(icon.headers.get('content-type')).toBe('image/x-icon');
    // An icon file starts with its reserved word 0 and type 1.
    expect([...new Uint8Array(await icon.arrayBuffer()).slice(0, 4)]).toEqual([0, 0, 1, 0]);
  });

  it('the page describes itself', async () => {
    const page = await (await browser.newContext()).newPage();
    await page.goto(`${service.url}/`);
    await expect.poll(() => page.locator('meta[name="description"]').getAttribute('content')).toMatch(/self-hosted workspace/);
    await page.context().close();
  });
});

describe('sign-up only where it can work', () => {
  let production: Service;
  beforeAll(async () => {
    // Production in test mode: local accounts sign in, but none can be made.
    production = await startService({ env: { NODE_ENV: 'production' } });
  });
  afterAll(async () => {
    await production?.stop();
  });

  it('the landing offers sign-in but no sign-up', async () => {
    const { page, context } = await openSession(browser);
    await page.goto(`${production.url}/`);
    await expect.poll(() => page.getByRole('heading', { name: 'Sign In' }).isVisible()).toBe(true);
    await expect.poll(() => page.getByRole('heading', { name: 'Sign Up' }).count()).toBe(0);
    await context.close();
  });
});
