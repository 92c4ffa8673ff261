// The navigation bar per role, the current route in bold, the narrow-screen
// menu, the routes of a signed-in user and pages loaded on demand.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { PHONE, openSession } from '../support/browser';
import { type Account, createAccount, newAccount, setRole, signIn } from '../support/app';
import { type Service, startService } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
beforeAll(async () => {
  ({ browser, service } = await startSuite());
});
afterAll(() => stopSuite({ browser, service }));

async function accountWithRole(target: Service, role: string): Promise<Account> {
  const account = newAccount(role);
  await createAccount(target, account);
  setRole(target, account.email, role);
  return account;
}

// The links' own words (a development tool's link carries a small "dev" mark besides).
const navLinks = (page: Page) => page.locator('.nav-links a').evaluateAll((links) => links.map((a) => a.firstChild?.textContent ?? ''));

describe('links per role', () => {
  const base = ['Home', 'Workbooks', 'Teams'];
  const cases: { role: string; links: string[]; label: string }[] = [
    { role: 'viewer', links: base, label: 'Viewer' },
    { role: 'editor', links: base, label: 'Editor' },
    { role: 'manager', links: base, label: 'Manager' },
    { role: 'admin', links: [...base, 'Users', 'Activity', 'Designer', 'Dev'], label: 'Admin' },
  ];
  for (const c of cases) {
    it(c.role, async () => {
      const account = await accountWithRole(service, c.role);
      const { page, context } = await openSession(browser);
      await signIn(page, service, account);
      await expect.poll(() => navLinks(page)).toEqual(c.links);
      await expect.poll(() => page.locator('.nav-user').getAttribute('title')).toBe(c.label);
      const hrefs = () => page.locator('.nav-links a').evaluateAll((links) => links.map((a) => a.getAttribute('href')));
      await expect.poll(async () => (await hrefs()).slice(0, 3)).toEqual(['/', '/workbook/', '/team/']);
      await expect.poll(() => page.locator('a.brand').getAttribute('title')).toBe('Reload the app');
      await expect.poll(() => page.getByRole('link', { name: 'Help' }).getAttribute('target')).toBe('_blank');
      await context.close();
    });
  }

  it('in production an admin sees "Users" but no development links', async () => {
    // Local sign-up with a password is closed in production: the account is made
    // by a development run on the same configuration folder first.
    const folder = mkdtempSync(join(tmpdir(), 'tessarine-e2e-'));
    const setup = await startService({ configDir: folder });
    const account = await accountWithRole(setup, 'admin');
    await setup.stop();
    const production = await startService({ configDir: folder, env: { NODE_ENV: 'production' } });
    try {
      const { page, context } = await openSession(browser);
      await signIn(page, production, account);
      await expect.poll(() => navLinks(page)).toEqual(['Home', 'Workbooks', 'Teams', 'Users', 'Activity']);
      // The development page is not a route there.
      await page.goto(`${production.url}/dev`);
      await page.getByRole('heading', { name: 'Page not found' }).waitFor();
      await context.close();
    } finally {
      await production.stop();
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe('routes', () => {
  it('marks the current route, shows placeholders and loads pages on demand', async () => {
    const account = await accountWithRole(service, 'admin');
    const { page, context, requests } = await openSession(browser);
    await signIn(page, service, account);
    const bold = async (label: string) =>
      page
        .locator('.nav-links')
        .getByRole('link', { name: label, exact: true })
        .evaluate((a) => getComputedStyle(a).fontWeight);
    await expect.poll(() => bold('Home')).toBe('700');
    await expect.poll(() => bold('Teams')).toBe('400');
    expect(requests.filter((url) => /\/assets\/(user-admin|dev)-/.test(url))).toEqual([]);

    const cases: { link: string; path: string; text: string }[] = [
      { link: 'Workbooks', path: '/workbook/list/all', text: 'New Workbook' },
      { link: 'Teams', path: '/team/list/all', text: 'New Team' },
      { link: 'Designer', path: '/wbdesigner', text: 'Workbook designer' },
      { link: 'Users', path: '/user', text: 'Manage User' },
      { link: 'Activity', path: '/activity', text: 'Export (JSON lines)' },
      { link: 'Dev', path: '/dev', text: 'Impersonate' },
    ];
    for (const c of cases) {
      await page.locator('.nav-links').getByRole('link', { name: c.link, exact: true }).click();
      // The page before may show the same words (the home page has "New Workbook"), and a list
      // route settles on its address only once its module has loaded: wait for the address first.
      await page.waitForURL((url) => url.pathname === c.path);
      await page.getByText(c.text, { exact: true }).first().waitFor();
      await expect.poll(() => bold(c.link)).toBe('700');
      await expect.poll(() => bold('Home')).toBe('400');
    }
    // Each page module came once, when its route was first shown.
    expect(requests.filter((url) => /\/assets\/user-admin-/.test(url))).toHaveLength(1);
    expect(requests.filter((url) => /\/assets\/dev-/.test(url))).toHaveLength(1);

    // An unknown address: "not found" with the ways on, under the same address.
    await page.goto(`${service.url}/no/such/page`);
    await page.getByRole('heading', { name: 'Page not found', level: 1 }).waitFor();
    expect(new URL(page.url()).pathname).toBe('/no/such/page');
    await page.getByRole('link', { name: 'Go to the home page' }).click();
    await page.getByRole('heading', { name: 'Recent Workbooks' }).waitFor();
    expect(new URL(page.url()).pathname).toBe('/');
    await context.close();
  });

  it('keeps non-admins out of the admin pages', async () => {
    const account = await accountWithRole(service, 'manager');
    const { page, context } = await openSession(browser);
    await signIn(page, service, account);
    for (const path of ['/user', '/dev', '/wbdesigner']) {
      await page.goto(`${service.url}${path}`);
      await page.getByRole('heading', { name: 'Page not found' }).waitFor();
    }
    await context.close();
  });
});

describe('narrow screens', () => {
  it('folds the menu behind a toggle', async () => {
    const account = await accountWithRole(service, 'admin');
    const { page, context } = await openSession(browser, PHONE);
    await signIn(page, service, account);
    const toggle = page.getByRole('button', { name: 'Menu' });
    const teams = page.locator('.nav-links a', { hasText: 'Teams' });
    await expect.poll(() => toggle.isVisible()).toBe(true);
    await expect.poll(() => teams.isVisible()).toBe(false);
    await expect.poll(() => toggle.getAttribute('aria-expanded')).toBe('false');
    await toggle.click();
    await expect.poll(() => teams.isVisible()).toBe(true);
    await expect.poll(() => page.getByRole('button', { name: 'Logout' }).isVisible()).toBe(true);
    await page.screenshot({ path: `${process.cwd()}/artifacts/screenshots/menu-open-phone.png` });
    await teams.click();
    await page.getByRole('heading', { name: 'Teams' }).waitFor();
    // Choosing a link folds the menu again.
    await expect.poll(() => teams.isVisible()).toBe(false);
    await context.close();
  });

  it('shows every link on a wide screen without the toggle', async () => {
    const account = await accountWithRole(service, 'editor');
    const { page, context } = await openSession(browser);
    await signIn(page, service, account);
    await expect.poll(() => page.getByRole('button', { name: 'Menu' }).isVisible()).toBe(false);
    await expect.poll(() => page.locator('.nav-links a', { hasText: 'Teams' }).isVisible()).toBe(true);
    await context.close();
  });
});
