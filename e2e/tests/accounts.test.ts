// Accounts as a new user meets them: the first administrator in development
// mode (sign-up) and in production mode (the set-up address printed at start),
// deactivation while the account is signed in, the role chosen at creation,
// the confirmation before deactivating and the refusal for the last
// administrator, and the paged user list.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openSession, screenshots, axeViolations } from '../support/browser';
import { type Account, createAccount, newAccount, notifications, setRole, signIn } from '../support/app';
import { ApiClient } from '../support/api';
import { answerQuestion } from '../support/questions';
import { type Service, startService } from '../support/service';

let browser: Browser;
const services: Service[] = [];
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await Promise.all(services.map((s) => s.stop()));
});

async function fresh(options: Parameters<typeof startService>[0] = {}): Promise<Service> {
  const service = await startService(options);
  services.push(service);
  return service;
}

const panel = (page: Page, title: string) => page.locator('section', { has: page.getByRole('heading', { name: title }) });

/** Opens the user administration and chooses `account` in the user list. */
async function chooseInList(page: Page, service: Service, account: Account): Promise<void> {
  await page.goto(`${service.url}/user`);
  const list = panel(page, 'Users');
  await list.getByLabel('Filter').fill(account.email);
  // The filtered page replaces the whole list after a pause in typing; a click before it lands
  // would choose from rows that are about to move, and the panels below move with them.
  await expect.poll(() => list.locator('.pager-count').innerText()).toBe('1–1 of 1');
  await list.getByRole('button', { name: account.name, exact: true }).click();
  await panel(page, 'Manage User').locator('[data-field="email"]').getByText(account.email).waitFor();
}

describe('the first administrator', () => {
  it('in development mode, the first sign-up administers and the next does not', async () => {
    const service = await fresh();
    const first = newAccount('first');
    const { page, context } = await openSession(browser);
    await page.goto(`${service.url}/`);
    const signUp = panel(page, 'Sign Up');
    await expect.poll(() => signUp.getByLabel('Email').getAttribute('autocapitalize')).toBe('off');
    await expect.poll(() => panel(page, 'Sign In').getByLabel('Email').getAttribute('type')).toBe('email');
    await expect.poll(() => panel(page, 'Sign In').getByLabel('Email').getAttribute('autocapitalize')).toBe('off');
    // Too short a password is refused on the page.
    await signUp.getByLabel('Name').fill(first.name);
    await signUp.getByLabel('Email').fill(first.email);
    await signUp.getByLabel('Password').fill('ab');
    await signUp.getByRole('button', { name: 'Sign Up' }).click();
    await signUp.getByText('Password must be at least 7 characters').waitFor();
    await signUp.getByLabel('Password').fill(first.password);
    await signUp.getByRole('button', { name: 'Sign Up' }).click();
    // Signed in at once, as the installation's administrator.
    await expect.poll(() => page.locator('.nav-user').getAttribute('title')).toBe('Admin');
    await expect.poll(() => page.locator('.nav-user').innerText()).toBe(first.name);
    await page.getByRole('link', { name: 'Users', exact: true }).waitFor();
    await context.close();

    const second = newAccount('second');
    await createAccount(service, second);
    const other = await openSession(browser);
    await signIn(other.page, service, second);
    await expect.poll(() => other.page.locator('.nav-user').getAttribute('title')).toBe('Editor');
    await other.context.close();
  });

  it('in production mode, the set-up address printed at start creates the administrator', async () => {
    const service = await fresh({ env: { NODE_ENV: 'production' }, testMode: false });
    const printed = service.log().match(/No administrator yet: create one at (\S+)/);
    expect(printed, service.log()).not.toBeNull();
    const address = new URL(printed![1]);
    expect(address.pathname).toBe('/setup');

    const { page, context } = await openSession(browser);
    // Without the address, nobody is offered local accounts.
    await page.goto(`${service.url}/`);
    await expect.poll(() => page.getByRole('heading', { name: 'Sign Up' }).count()).toBe(0);

    // A wrong token: why, and the way to a new address.
    await page.goto(`${service.url}/setup?token=not-a-token`);
    await page.getByRole('heading', { name: 'This address does not work' }).waitFor();
    await page.getByText('Restart the Tessarine service: it prints a new set-up address').waitFor();
    await expect.poll(() => page.getByLabel('Password').count()).toBe(0);
    await screenshots(page, 'setup-invalid');

    await page.goto(`${service.url}/setup${address.search}`);
    await page.getByRole('heading', { name: 'Create the administrator' }).waitFor();
    const admin = newAccount('boss');
    await page.getByLabel('Name').fill(admin.name);
    await page.getByLabel('Email').fill(admin.email);
    await page.getByLabel('Password').fill(admin.password);
    await screenshots(page, 'setup-administrator');
    expect(await axeViolations(page)).toEqual([]);
    await page.getByRole('button', { name: 'Create the administrator' }).click();
    await page.locator('nav .nav-menu').waitFor({ state: 'attached', timeout: 15_000 });
    expect(new URL(page.url()).pathname).toBe('/');
    await expect.poll(() => page.locator('.nav-user').getAttribute('title')).toBe('Admin');
    await context.close();

    // Used once: the same address says so as it opens, with the way to sign in, and no form.
    const again = await openSession(browser);
    await again.page.goto(`${service.url}/setup${address.search}`);
    await again.page.getByRole('heading', { name: 'Already set up' }).waitFor();
    await expect.poll(() => again.page.getByLabel('Password').count()).toBe(0);
    await screenshots(again.page, 'setup-used');
    expect(await axeViolations(again.page)).toEqual([]);
    await again.page.getByRole('link', { name: 'Sign in' }).click();
    await again.page.waitForURL(`${service.url}/`);
    await again.context.close();
  });
});

describe('user administration', () => {
  let service: Service;
  let admin: Account;
  beforeAll(async () => {
    service = await fresh();
    admin = newAccount('root');
    await createAccount(service, admin); // the first account: the administrator
  });

  it('deactivating asks first, and a signed-in account is signed out at its next step', async () => {
    const editor = newAccount('eddie');
    await createAccount(service, editor);
    const ed = await openSession(browser);
    await signIn(ed.page, service, editor);

    const { page, context } = await openSession(browser);
    await signIn(page, service, admin);
    await chooseInList(page, service, editor);
    const manage = panel(page, 'Manage User');
    await manage.getByLabel('Active').uncheck();
    // Dismissed: nothing is sent.
    await manage.getByRole('button', { name: 'Update' }).click();
    const asked = await answerQuestion(page, false);
    expect(asked.title).toBe(`Deactivate ${editor.name}?`);
    expect(asked.confirm).toBe(`Deactivate ${editor.name}`);
    expect(asked.text).toContain(editor.email);
    await manage.getByRole('button', { name: 'Update' }).click();
    await answerQuestion(page, true);
    await expect.poll(() => notifications(page)).toContain(`User ${editor.name} is updated successfully`);
    await expect.poll(() => panel(page, 'Users').locator('tr', { hasText: editor.email }).locator('td').nth(3).innerText()).toBe('No');

    // The editor's next request lands on the signed-out start page (the lists the page holds
    // already are not asked for again, so the step is a reload).
    await ed.page.reload();
    await ed.page.getByRole('heading', { name: 'Sign In' }).waitFor({ timeout: 15_000 });
    const cookies = await ed.context.cookies();
    expect(cookies.find((c) => c.name === 'zqv_session')).toBeUndefined();
    await ed.context.close();
    await context.close();
  });

  it('a role change of the signed-in person, by another or by themself after a question, changes the navigation and the page', async () => {
    const deputy = newAccount('deputy');
    await createAccount(service, deputy);
    setRole(service, deputy.email, 'admin');
    const { page, context } = await openSession(browser);
    await signIn(page, service, deputy);
    await page.goto(`${service.url}/user`);
    const usersLink = page.locator('.nav-links').getByRole('link', { name: 'Users', exact: true });
    await usersLink.waitFor();

    // Another administrator makes the deputy a manager: the next request is refused, and the
    // page learns the role from the service, drops the admin links and the admin page.
    const root = await ApiClient.signIn(service, admin);
    const setRoleAs = async (role: string) => {
      const [found] = await root.call<{ id: string; version: number }[]>('GET', `/view/api/user/lov/all?q=${encodeURIComponent(deputy.email)}`);
      await root.call('POST', '/view/api/user/update', { id: found!.id, version: found!.version, role });
    };
    await setRoleAs('manager');
    await panel(page, 'Users').getByLabel('Filter').fill('nobody');
    await expect.poll(() => usersLink.count()).toBe(0);
    await expect.poll(() => page.locator('.nav-user').getAttribute('title')).toBe('Manager');
    await expect.poll(() => panel(page, 'Users').count()).toBe(0);

    // Made admin again, the deputy gives the role up: asked first ("no" sends nothing), then
    // the navigation follows at once.
    await setRoleAs('admin');
    await chooseInList(page, service, deputy);
    const manage = panel(page, 'Manage User');
    await manage.getByLabel('Role').selectOption('editor');
    const sent: string[] = [];
    page.on('request', (r) => void (r.url().endsWith('/view/api/user/update') && sent.push(r.url())));
    await manage.getByRole('button', { name: 'Update' }).click();
    expect(await answerQuestion(page, false)).toMatchObject({ title: 'Make yourself Editor?', confirm: 'Make yourself Editor' });
    expect(sent).toEqual([]);
    await manage.getByRole('button', { name: 'Update' }).click();
    await answerQuestion(page, true);
    await expect.poll(() => page.locator('.nav-user').getAttribute('title')).toBe('Editor');
    await expect.poll(() => usersLink.count()).toBe(0);
    expect(sent).toHaveLength(1);
    await context.close();
  });

  it('the user list sorts by a column header, either way, and a chosen account stays beside it', async () => {
    const { page, context } = await openSession(browser);
    await signIn(page, service, admin);
    await page.goto(`${service.url}/user`);
    const list = panel(page, 'Users');
    const emails = () => list.locator('tbody td[data-label="Email"]').allInnerTexts();
    await expect.poll(async () => (await emails()).length).toBeGreaterThan(1);
    const byName = await emails();
    const email = list.getByRole('columnheader', { name: 'Email' });
    await email.getByRole('button').click();
    await expect.poll(() => email.getAttribute('aria-sort')).toBe('ascending');
    await expect.poll(emails).toEqual([...byName].sort());
    await email.getByRole('button').click();
    await expect.poll(() => email.getAttribute('aria-sort')).toBe('descending');
    await expect.poll(emails).toEqual([...byName].sort().reverse());
    // The chosen account is shown beside the list, its row marked, the focus on it.
    await list.locator('tbody .link-button').first().click();
    const manage = panel(page, 'Manage User');
    await expect.poll(() => manage.locator('.chosen-user').innerText()).toContain([...byName].sort().reverse()[0]);
    await expect.poll(() => list.locator('tbody tr.chosen').count()).toBe(1);
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('manage-user-title');
    const [listBox, manageBox] = [await list.boundingBox(), await manage.boundingBox()];
    expect(manageBox!.x).toBeGreaterThan(listBox!.x + listBox!.width - 1);
    expect(manageBox!.y).toBeLessThan(listBox!.y + listBox!.height);
    await context.close();
  });

  it('New User stores the role chosen, with a password', async () => {
    const { page, context } = await openSession(browser);
    await signIn(page, service, admin);
    await page.goto(`${service.url}/user`);
    const form = panel(page, 'New User');
    const viewer = newAccount('vera');
    await form.getByLabel('Name').fill(viewer.name);
    await form.getByLabel('Email').fill(viewer.email);
    await form.getByLabel('Password').fill(viewer.password);
    await form.getByLabel('Role').selectOption('viewer');
    await form.getByRole('button', { name: 'Create' }).click();
    await expect.poll(() => notifications(page)).toContain(`User ${viewer.name} <${viewer.email}> created as Viewer.`);
    await screenshots(page, 'user-admin-list');
    expect(await axeViolations(page)).toEqual([]);
    await context.close();

    const vera = await openSession(browser);
    await signIn(vera.page, service, viewer);
    await expect.poll(() => vera.page.locator('.nav-user').getAttribute('title')).toBe('Viewer');
    await vera.context.close();
  });

  it('the last active administrator cannot deactivate herself', async () => {
    const { page, context } = await openSession(browser);
    await signIn(page, service, admin);
    await chooseInList(page, service, admin);
    const manage = panel(page, 'Manage User');
    await manage.getByLabel('Active').uncheck();
    await manage.getByRole('button', { name: 'Update' }).click();
    await answerQuestion(page, true);
    await manage.getByText('This is the only active administrator: make another account administrator first').waitFor();
    await context.close();
  });
});
