// Every page, signed out and signed in, at desktop (1280×800) and phone (375×812) width:
// a screenshot of each in artifacts/screenshots/, and the accessibility scan (axe-core) with
// no violation of any impact. The pages are filled as people meet them: lists with entries,
// a workbook locked by someone else, forms in edit mode, the failures.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { type Account, createAccount, newAccount, setRole, signIn } from '../support/app';
import { ApiClient, createWorkbook } from '../support/api';
import { lookAt, openSession, PHONE } from '../support/browser';
import { type LibraryHost } from '../support/library';
import { type Service } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
let host: LibraryHost;
let admin: Account;
let adminApi: ApiClient;
let holderApi: ApiClient;
let workbookId: string;
let lockedId: string;
let teamId: string;

beforeAll(async () => {
  ({ browser, service, host } = await startSuite({ library: true }));
  admin = newAccount('pages-admin');
  const holder = newAccount('pages-holder');
  await createAccount(service, admin);
  await createAccount(service, holder);
  setRole(service, admin.email, 'admin');
  adminApi = await ApiClient.signIn(service, admin);
  holderApi = await ApiClient.signIn(service, holder);
  const team = await adminApi.call<{ id: string }>('POST', '/view/api/team/create', { name: 'Analysts', description: 'The analysts of the company' });
  teamId = team.id;
  await adminApi.call('POST', '/view/api/team/update', {
    id: team.id,
    members: [{ member: holderApi.user.id, role: 'editor', name: holder.name }],
  });
  const shared = await createWorkbook(adminApi, 'Quarterly figures', {
    acl: [{ team: team.id, role: 'viewer' }],
    content: { title: 'Quarterly figures' },
  });
  workbookId = shared.id;
  const locked = await createWorkbook(adminApi, 'Locked plan', { acl: [{ user: holderApi.user.id, role: 'editor' }], content: { title: 'Plan' } });
  lockedId = locked.id;
  await holderApi.call('GET', `/view/api/workbook/${locked.id}/lock`);
});
afterAll(() => stopSuite({ browser, service, host }));

async function check(page: Page, name: string): Promise<void> {
  // Fonts and late requests settle before the picture is taken.
  await page.waitForLoadState('networkidle');
  expect(await lookAt(page, name)).toEqual([]);
}

describe('signed out', () => {
  it('the landing view, at "/" and at a deep link', async () => {
    const { page, context } = await openSession(browser);
    await page.goto(`${service.url}/`);
    await page.getByRole('heading', { name: 'Tessarine', level: 1 }).waitFor();
    await check(page, 'page-landing');
    await page.goto(`${service.url}/workbook/${workbookId}`);
    await page.getByRole('heading', { name: 'Sign In' }).waitFor();
    await check(page, 'page-landing-deep-link');
    await context.close();
  });
});

describe('signed in', () => {
  let page: Page;
  beforeAll(async () => {
    ({ page } = await openSession(browser));
    await signIn(page, service, admin);
  });

  const visit = async (path: string, ready: (page: Page) => Promise<unknown>) => {
    await page.goto(`${service.url}${path}`);
    await ready(page);
  };

  const cases: { name: string; path: () => string; ready: (page: Page) => Promise<unknown> }[] = [
    { name: 'home-empty', path: () => '/', ready: (p) => p.getByRole('heading', { name: 'Shared with you' }).waitFor() },
    { name: 'workbook-list', path: () => '/workbook/list/all', ready: (p) => p.getByText('Locked plan').first().waitFor() },
    {
      name: 'workbook-list-empty',
      path: () => '/workbook/list/member',
      ready: (p) => p.getByText(/No workbook is shared with you yet|No workbook matches/).waitFor(),
    },
    { name: 'workbook-create', path: () => '/workbook/create', ready: (p) => p.getByRole('button', { name: 'Save' }).waitFor() },
    { name: 'workbook-view', path: () => `/workbook/${workbookId}`, ready: (p) => p.getByRole('tab', { name: 'Access List' }).waitFor() },
    { name: 'workbook-edit', path: () => `/workbook/${workbookId}/edit`, ready: (p) => p.getByRole('button', { name: 'Add Access' }).waitFor() },
    {
      name: 'workbook-locked',
      path: () => `/workbook/${lockedId}`,
      ready: (p) =>
        p
          .getByText(/is editing it/)
          .first()
          .waitFor(),
    },
    { name: 'workbook-viewer', path: () => `/workbook/${workbookId}/viewer`, ready: (p) => p.getByRole('region', { name: 'Workbook viewer' }).waitFor() },
    {
      name: 'workbook-designer',
      path: () => `/workbook/${workbookId}/editor`,
      ready: (p) => p.getByRole('textbox', { name: 'Workbook configuration' }).waitFor(),
    },
    { name: 'workbook-designer-locked', path: () => `/workbook/${lockedId}/editor`, ready: (p) => p.locator('.lock-message').waitFor() },
    { name: 'workbook-not-found', path: () => `/workbook/${'2'.repeat(32)}`, ready: (p) => p.getByRole('heading', { name: 'Workbook not found' }).waitFor() },
    { name: 'team-list', path: () => '/team/list/all', ready: (p) => p.getByText('Analysts').first().waitFor() },
    { name: 'team-create', path: () => '/team/create', ready: (p) => p.getByRole('button', { name: 'Save' }).waitFor() },
    { name: 'team-view', path: () => `/team/${teamId}`, ready: (p) => p.getByRole('table', { name: 'Members' }).waitFor() },
    { name: 'team-edit', path: () => `/team/${teamId}/edit`, ready: (p) => p.getByRole('button', { name: 'Add Team Member' }).waitFor() },
    {
      name: 'team-not-found',
      path: () => `/team/${'3'.repeat(32)}`,
      ready: (p) => p.getByText('Team not found (it may be inactive or inaccessible)').waitFor(),
    },
    { name: 'user-admin', path: () => '/user', ready: (p) => p.getByRole('heading', { name: 'Manage User' }).waitFor() },
    {
      name: 'user-admin-chosen',
      path: () => '/user',
      ready: async (p) => {
        await p.locator('.user-list .link-button').first().click();
        await p.locator('.chosen-user').waitFor();
      },
    },
    {
      name: 'question',
      path: () => `/workbook/${workbookId}`,
      ready: async (p) => {
        await p.getByRole('button', { name: 'Delete' }).click();
        await p.locator('dialog.question[open]').waitFor();
      },
    },
    { name: 'dev', path: () => '/dev', ready: (p) => p.getByRole('heading', { name: 'Impersonate' }).waitFor() },
    { name: 'designer-development', path: () => '/wbdesigner', ready: (p) => p.getByRole('textbox', { name: 'Workbook configuration' }).waitFor() },
    { name: 'not-found', path: () => '/no/such/page', ready: (p) => p.getByRole('heading', { name: 'Page not found' }).waitFor() },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await visit(c.path(), c.ready);
      await check(page, `page-${c.name}`);
    });
  }

  it("home with recent items, and the team page's second tab", async () => {
    await visit(`/team/${teamId}`, (p) => p.getByRole('tab', { name: 'Workbook' }).waitFor());
    await page.getByRole('tab', { name: 'Members' }).focus();
    await page.keyboard.press('ArrowRight');
    await page.getByRole('tabpanel').getByRole('table', { name: 'Workbooks of the team' }).waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Workbook');
    await check(page, 'page-team-workbooks');
    await visit('/', (p) => p.getByRole('region', { name: 'Recent Teams' }).getByRole('link', { name: 'Analysts' }).waitFor());
    await check(page, 'page-home');
  });

  it('a page that could not be loaded', async () => {
    await visit('/', (p) => p.getByRole('region', { name: 'Recent Workbooks' }).waitFor());
    await page.route(`${service.url}/assets/user-admin-*`, (route) => route.abort('connectionrefused'));
    await page.locator('.nav-links a', { hasText: 'Users' }).click();
    await page.locator('.load-error').waitFor();
    expect(await lookAt(page, 'page-load-failed')).toEqual([]);
    await page.unroute(`${service.url}/assets/user-admin-*`);
  });

  it('the menu folded and open on a phone; Escape folds it', async () => {
    await page.setViewportSize(PHONE);
    await visit('/', (p) => p.getByRole('button', { name: 'Menu' }).waitFor());
    await page.getByRole('button', { name: 'Menu' }).click();
    const teams = page.locator('.nav-links a', { hasText: 'Teams' });
    await expect.poll(() => teams.isVisible()).toBe(true);
    await page.screenshot({ path: `${process.cwd()}/artifacts/screenshots/page-menu-open-phone.png` });
    await page.keyboard.press('Escape');
    await expect.poll(() => teams.isVisible()).toBe(false);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Menu');
  });
});
