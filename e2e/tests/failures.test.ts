// How the client meets failures and dead ends, as a person does:
//  - the service out of reach: a page that cannot load says so under its own address and
//    loads on "Refresh" once the service is back; requests say so in words for people
//  - a CSRF refusal followed by the one retry, which carries the token the service expects
//  - a deep link opened while signed out is where the sign-in lands
//  - a new member's home page: what is shared with them and where to go next
//  - the team page sends the team's own version
//  - the lock: the designer's "Cancel" keeps it and every list shows it at once
//  - a form's first invalid field takes the focus; messages for people

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { type Account, createAccount, newAccount, notifications, pageApi, setRole, signIn } from '../support/app';
import { ApiClient, createWorkbook, readWorkbook } from '../support/api';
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

async function account(prefix: string, role = 'editor'): Promise<Account> {
  const made = newAccount(prefix);
  await createAccount(service, made);
  if (role !== 'editor') setRole(service, made.email, role);
  return made;
}

async function signedIn(who: Account): Promise<Page> {
  const { page } = await openSession(browser);
  await signIn(page, service, who);
  await page.waitForLoadState('networkidle');
  return page;
}

/** Console lines of level error the page printed, from now on. */
function consoleErrors(page: Page): string[] {
  const lines: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error') lines.push(message.text());
  });
  return lines;
}

describe('the service out of reach', () => {
  it('a page that cannot load says so under its address, and loads on "Refresh" once the service answers', async () => {
    const page = await signedIn(await account('offline'));
    const errors = consoleErrors(page);
    // Everything from the service fails as it does when the service is stopped.
    await page.route(`${service.url}/**`, (route) => route.abort('connectionrefused'));
    await page.locator('.nav-links a', { hasText: 'Workbooks' }).click();
    const failure = page.locator('.load-error');
    await failure.waitFor();
    expect(new URL(page.url()).pathname).toBe('/workbook/');
    // The address, the highlighted link and the page agree: the page says what happened.
    await expect.poll(() => page.locator('.nav-link.current').innerText()).toBe('Workbooks');
    await expect.poll(() => page.getByRole('region', { name: 'Recent Workbooks' }).count()).toBe(0);
    await expect
      .poll(async () => (await failure.innerText()).split('\n')[0])
      .toBe('This page could not be loaded. Check that the Tessarine service is running, then try again.');
    await expect.poll(() => failure.innerText()).toContain('Please try again.');
    await expect.poll(() => failure.innerText()).not.toMatch(/Failed to fetch|dynamically imported module/);
    // The browser's own text went to the console.
    expect(errors.some((line) => /dynamically imported module|Failed to fetch|Unable to preload CSS/.test(line))).toBe(true);

    // The service is back: "Refresh" loads the page (a new attempt, not the failed one).
    await page.unroute(`${service.url}/**`);
    await failure.getByRole('button', { name: 'Refresh' }).click();
    await page.getByRole('heading', { name: 'Workbooks', level: 1 }).waitFor();
    expect(new URL(page.url()).pathname).toBe('/workbook/list/all');
    await page.context().close();
  });

  it('a request without an answer says so in words for people', async () => {
    const page = await signedIn(await account('nonet'));
    await page.goto(`${service.url}/team/list/all`);
    await page.getByRole('heading', { name: 'Teams', level: 1 }).waitFor();
    await page.route(`${service.url}/view/api/**`, (route) => route.abort('connectionrefused'));
    await page.getByRole('button', { name: 'Refresh' }).click();
    const failure = page.locator('.load-error');
    await failure.waitFor();
    expect((await failure.innerText()).split('\n')[0]).toBe('The Tessarine service could not be reached. Check that it is running.');
    await page.unroute(`${service.url}/view/api/**`);
    await failure.getByRole('button', { name: 'Refresh' }).click();
    await page.getByText(/You are in no team yet\./).waitFor();
    await page.context().close();
  });
});

describe('CSRF', () => {
  it('a refusal of the first request is followed by one retry that the service takes', async () => {
    const who = await account('csrf');
    const { page } = await openSession(browser);
    const statuses: number[] = [];
    page.on('response', (res) => {
      if (res.url().includes('/view/api/workbook/recent')) statuses.push(res.status());
    });
    // The first request of the home page goes to the service with a token it does not know,
    // as a token replaced meanwhile would: the real refusal, with its fresh cookie, comes back.
    let first = true;
    await page.route('**/view/api/workbook/recent', async (route) => {
      if (!first) return route.continue();
      first = false;
      const refused = await route.fetch({ headers: { ...route.request().headers(), 'x-csrf-token': 'stale' } });
      await route.fulfill({ response: refused });
    });
    await signIn(page, service, who);
    await page
      .getByText('You have no recently accessed workbooks at this time. Relevant information will be displayed here as you interact with the app.')
      .waitFor();
    expect(statuses).toEqual([403, 200]);
    await page.context().close();
  });
});

describe('signing in', () => {
  it('a deep link opened while signed out is where the sign-in lands', async () => {
    const owner = await account('deep');
    const ownerApi = await ApiClient.signIn(service, owner);
    const workbook = await createWorkbook(ownerApi, 'Deep book');
    const { page } = await openSession(browser);
    await page.goto(`${service.url}/workbook/${workbook.id}`);
    const panel = page.locator('section', { has: page.getByRole('heading', { name: 'Sign In' }) });
    await panel.getByLabel('Email').fill(owner.email);
    await panel.getByLabel('Password').fill(owner.password);
    await panel.getByRole('button', { name: 'Sign In' }).click();
    await page.getByRole('heading', { name: 'Deep book', level: 1 }).waitFor({ state: 'attached' });
    expect(new URL(page.url()).pathname).toBe(`/workbook/${workbook.id}`);
    await page.context().close();
  });

  it('the first invalid field takes the focus; the message is written for people', async () => {
    const { page } = await openSession(browser);
    await page.goto(`${service.url}/`);
    const panel = page.locator('section', { has: page.getByRole('heading', { name: 'Sign Up' }) });
    await panel.getByLabel('Name').fill('Someone');
    await panel.getByLabel('Email').fill('not-an-email');
    await panel.getByLabel('Password').fill('pw-secret-1');
    await panel.getByRole('button', { name: 'Sign Up' }).click();
    await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.name)).toBe('email');
    await expect.poll(() => panel.locator('.field-error').first().innerText()).toBe('Email must be an e-mail address, such as name@example.com');
    // Fixing the field takes its message away.
    await panel.getByLabel('Email').fill('someone@example.com');
    await expect.poll(() => panel.locator('.field-error').count()).toBe(0);
    await page.context().close();
  });
});

describe('a new member', () => {
  it('sees what is shared with them and where to go next', async () => {
    const owner = await account('sharer');
    const newcomer = await account('newcomer', 'viewer');
    const ownerApi = await ApiClient.signIn(service, owner);
    const newcomerApi = await ApiClient.signIn(service, newcomer);
    await createWorkbook(ownerApi, 'Shared plan', { acl: [{ user: newcomerApi.user.id, role: 'viewer' }] });
    const page = await signedIn(newcomer);
    const recent = page.getByRole('region', { name: 'Recent Workbooks' });
    await recent.getByRole('heading', { name: 'Shared with you' }).waitFor();
    const tile = recent.locator('.tile', { hasText: 'Shared plan' });
    await expect.poll(() => tile.getByRole('link', { name: 'Viewer' }).count()).toBe(1);
    // A system viewer may not design.
    await expect.poll(() => tile.getByRole('link', { name: 'Designer' }).count()).toBe(0);
    await recent.getByRole('link', { name: 'All workbooks' }).waitFor();
    const teams = page.getByRole('region', { name: 'Recent Teams' });
    await teams.getByRole('link', { name: 'All teams' }).waitFor();

    // The empty lists say what to do.
    await page.goto(`${service.url}/team/list/all`);
    await page.getByText('You are in no team yet. A team admin can add you to a team.').waitFor();
    await page.context().close();
  });
});

describe('team page', () => {
  it("an update carries the team's own version", async () => {
    const manager = await account('versions', 'manager');
    const page = await signedIn(manager);
    const team = await pageApi<{ id: string; version: number }>(page, 'POST', '/view/api/team/create', { name: 'Versioned', description: 'v' });
    const changed = await pageApi<{ id: string; version: number }>(page, 'POST', '/view/api/team/update', {
      id: team.id,
      version: team.version,
      description: 'v2',
    });
    expect(changed.version).toBeGreaterThan(0);
    await page.goto(`${service.url}/team/${team.id}/edit`);
    await page.getByLabel('Description').fill('v3');
    const sent = page.waitForRequest((req) => req.url().endsWith('/view/api/team/update'));
    await page.getByRole('button', { name: 'Update' }).click();
    expect(JSON.parse((await sent).postData() ?? '')).toEqual({ id: team.id, version: changed.version, description: 'v3' });
    await expect.poll(() => notifications(page)).toContain('Team Versioned updated successfully');
    await page.context().close();
  });
});

describe('the lock', () => {
  it('"Cancel" in the designer says the lock is kept, and the list shows it without a reload', async () => {
    const owner = await account('keeper');
    const ownerApi = await ApiClient.signIn(service, owner);
    const workbook = await createWorkbook(ownerApi, 'Kept book', { content: { kept: true } });
    const page = await signedIn(owner);
    // The list is loaded (and cached) before the designer takes the lock.
    await page.goto(`${service.url}/workbook/list/all`);
    const row = page.getByRole('list', { name: 'Workbooks' }).getByRole('listitem').filter({ hasText: 'Kept book' });
    await expect.poll(() => row.locator('.tags > *').allInnerTexts()).toEqual(['Viewer', 'Designer']);
    await row.getByRole('link', { name: 'Designer' }).click();
    await page.getByRole('textbox', { name: 'Workbook configuration' }).waitFor();
    await page.locator('.workbook-toolbar').getByRole('button', { name: 'Cancel', exact: true }).click();
    await expect
      .poll(() => notifications(page))
      .toContain('The workbook stays locked by you, so that nobody else changes it meanwhile. Unlock it from the workbook page or the list when you are done.');
    await expect.poll(() => row.locator('.tags > *').allInnerTexts()).toEqual(['Viewer', 'Designer', 'Unlock']);
    expect((await readWorkbook(ownerApi, workbook.id)).lockedBy).toBe(ownerApi.user.id);
    await page.context().close();
  });

  it('an unknown workbook in the designer is "not found", not a refusal of rights', async () => {
    const page = await signedIn(await account('lost'));
    await page.goto(`${service.url}/workbook/${'1'.repeat(32)}/editor`);
    await page.getByRole('heading', { name: 'Workbook not found', level: 1 }).waitFor();
    await page.getByRole('link', { name: 'Go to the workbooks' }).waitFor();
    await page.context().close();
  });
});
