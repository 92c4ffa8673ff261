// User administration (lookup, update, new user) and the development page
// (impersonation, local users, schema actions and the output pane).

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { PHONE, openSession, screenshots, axeViolations } from '../support/browser';
import { type Account, createAccount, newAccount, notifications, setRole, signIn } from '../support/app';
import { answerQuestion, questionDialog } from '../support/questions';
import { type Service } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

// How long the lookup waits for typing to settle (client/src/components/lookup.tsx).
const LOOKUP_DEBOUNCE_MS = 200;

let browser: Browser;
let service: Service;
let admin: Account;
let other: Account;
let third: Account;
beforeAll(async () => {
  ({ browser, service } = await startSuite());
  admin = newAccount('admin');
  other = newAccount('olga');
  await createAccount(service, admin);
  await createAccount(service, other);
  // The update test deactivates "other"; impersonation lists active accounts only.
  third = newAccount('tom');
  await createAccount(service, third);
  setRole(service, admin.email, 'admin');
});
afterAll(() => stopSuite({ browser, service }));

const panel = (page: Page, title: string) => page.locator('section', { has: page.getByRole('heading', { name: title }) });

describe('user administration', () => {
  it('a partial lookup asks nothing for one character, then finds and updates a user', async () => {
    const { page, context, requests } = await openSession(browser);
    // The page's clock runs as usual, but the test can step it past the debounce at once.
    await page.clock.install();
    await signIn(page, service, admin);
    await page.goto(`${service.url}/user`);
    const manage = panel(page, 'Manage User');
    const find = manage.getByRole('combobox', { name: 'Find user' });
    await find.fill('o');
    await manage.getByText('Enter at least 2 characters').waitFor();
    // Well past the debounce: still nothing asked (the next search, awaited below, must be the first).
    await page.clock.runFor(LOOKUP_DEBOUNCE_MS * 3);
    expect(requests.filter((url) => url.includes('/view/api/user/lov/all'))).toEqual([]);

    await find.fill('zz-nobody');
    await manage.getByText('No options').waitFor();
    const searched = requests.filter((url) => url.includes('/view/api/user/lov/all'));
    expect(searched).toHaveLength(1);
    expect(searched[0]).toContain('q=zz-nobody');

    await find.fill(other.email.slice(0, 4));
    const option = manage.getByRole('option', { name: `${other.name} <${other.email}>` });
    await option.click();
    await manage.locator('[data-field="email"]').getByText(other.email).waitFor();
    await expect.poll(() => manage.locator('[data-field="lastLogin"]').innerText()).toBe('never');
    const update = manage.getByRole('button', { name: 'Update' });
    await expect.poll(() => update.isDisabled()).toBe(true);
    await screenshots(page, 'user-admin');
    expect(await axeViolations(page)).toEqual([]);

    await manage.getByLabel('App Role').selectOption('manager');
    await expect.poll(() => update.isDisabled()).toBe(false);
    const sent = page.waitForRequest((r) => r.url().endsWith('/view/api/user/update'));
    await update.click();
    const body = JSON.parse((await sent).postData() ?? '');
    expect(Object.keys(body).sort()).toEqual(['id', 'role', 'version']);
    expect(body.role).toBe('manager');
    await expect.poll(() => notifications(page)).toEqual([`User ${other.name} is updated successfully`]);
    await expect.poll(() => page.locator('.notice-text b').innerText()).toBe(other.name);
    expect(service.sql(`select role from user where email='${other.email}'`).trim()).toBe('manager');
    await expect.poll(() => update.isDisabled()).toBe(true);

    // Deactivate (the page asks first): only the flag is sent.
    await manage.getByLabel('Active').uncheck();
    const sent2 = page.waitForRequest((r) => r.url().endsWith('/view/api/user/update'));
    await update.click();
    await answerQuestion(page, true);
    const body2 = JSON.parse((await sent2).postData() ?? '');
    expect(body2).toEqual({ id: body.id, version: body.version + 1, isActive: false });
    await expect.poll(() => service.sql(`select is_active from user where email='${other.email}'`).trim()).toBe('0');
    await context.close();
  });

  it('"New User" creates a local account with a password and checks its fields first', async () => {
    const { page, context } = await openSession(browser);
    await signIn(page, service, admin);
    await page.goto(`${service.url}/user`);
    const form = panel(page, 'New User');
    // Local accounts are the way in here: the form asks for a password.
    await form.getByLabel('Password').waitFor();
    await expect.poll(() => form.getByLabel('Password').count()).toBe(1);
    await expect.poll(() => form.getByLabel('Role').inputValue()).toBe('editor');
    await form.getByRole('button', { name: 'Create' }).click();
    await expect.poll(() => form.locator('.field-error').allInnerTexts()).toEqual(['Name is required', 'Email is required', 'Password is required']);
    await form.getByLabel('Name').fill('Nia New');
    await form.getByLabel('Email').fill('nia@example.com');
    await form.getByLabel('Password').fill('nia-secret-1');
    await form.getByLabel('Role').selectOption('viewer');
    const sent = page.waitForRequest((r) => r.url().endsWith('/view/api/user/create'));
    await form.getByRole('button', { name: 'Create' }).click();
    expect(JSON.parse((await sent).postData() ?? '')).toEqual({ email: 'nia@example.com', name: 'Nia New', password: 'nia-secret-1', role: 'viewer' });
    await expect.poll(() => notifications(page)).toEqual(['User Nia New <nia@example.com> created as Viewer.']);
    expect(service.sql(`select role from user where email='nia@example.com'`).trim()).toBe('viewer');
    await context.close();
  });

  it('at phone width labels each value of the user list, as the other phone lists do', async () => {
    const { page, context } = await openSession(browser, PHONE);
    await signIn(page, service, admin);
    await page.goto(`${service.url}/user`);
    const list = panel(page, 'Users');
    const rows = list.locator('tbody tr');
    await rows.filter({ hasText: third.email }).waitFor();
    const headers = ['Name', 'Email', 'Role', 'Active'];
    await expect.poll(() => list.locator('thead th').allTextContents()).toEqual(headers);
    // Each cell of every row, as a person sees it: its label before its value, inside the screen.
    const cells = await rows.evaluateAll((trs) =>
      trs.map((tr) =>
        [...tr.querySelectorAll('td')].map((td) => {
          const box = td.getBoundingClientRect();
          return {
            label: getComputedStyle(td, '::before').content.replace(/^"|"$/g, ''),
            inside: box.left >= 0 && box.right <= window.innerWidth && td.scrollWidth <= td.clientWidth,
          };
        }),
      ),
    );
    expect(cells.length).toBeGreaterThanOrEqual(3);
    for (const row of cells) {
      expect(row.map((cell) => cell.label)).toEqual(headers);
      expect(row.every((cell) => cell.inside)).toBe(true);
    }
    // The values themselves, each after its label.
    const row = rows.filter({ hasText: third.email });
    await expect.poll(() => row.locator('td').allInnerTexts()).toEqual([third.name, third.email, 'Editor', 'Yes']);
    await screenshots(page, 'user-admin-phone-list');
    expect(await axeViolations(page)).toEqual([]);
    await context.close();
  });
});

describe('development page', () => {
  it('impersonates another user in place', async () => {
    const { page, context } = await openSession(browser);
    await signIn(page, service, admin);
    await page.goto(`${service.url}/dev`);
    const select = page.getByLabel('User', { exact: true });
    await page.locator('#impersonate-user option', { hasText: third.email }).waitFor({ state: 'attached' });
    await screenshots(page, 'dev');
    expect(await axeViolations(page)).toEqual([]);
    const before = page.url();
    const sent: string[] = [];
    page.on('request', (r) => void (r.url().endsWith('/view/api/dev/impersonate') && sent.push(r.url())));
    // Choosing is not acting: arrow keys through the list send nothing.
    await select.focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await select.selectOption(third.email);
    const impersonate = page.getByRole('button', { name: 'Impersonate', exact: true });
    // The question first; "no" changes nothing.
    await impersonate.click();
    expect(await answerQuestion(page, false)).toMatchObject({ title: `Impersonate ${third.name}?`, confirm: `Impersonate ${third.name}` });
    expect(sent).toEqual([]);
    await expect.poll(() => page.locator('.nav-user').innerText()).toBe(admin.name);
    await impersonate.click();
    await answerQuestion(page, true);
    await expect.poll(() => page.locator('.nav-user').innerText()).toBe(third.name);
    expect(sent).toHaveLength(1);
    // No reload: the same document switched user; the role-bound links went with it.
    expect(page.url()).toBe(before);
    await expect.poll(() => page.locator('.nav-links a', { hasText: '*Dev' }).count()).toBe(0);
    await context.close();
  });

  it('shows schema results in the output pane, in warning colour after a failure', async () => {
    const { page, context } = await openSession(browser);
    await signIn(page, service, admin);
    await page.goto(`${service.url}/dev`);
    const actions = panel(page, 'Actions');
    const output = actions.locator('.output');
    await actions.getByRole('button', { name: 'View Schema', exact: true }).click();
    await expect.poll(() => output.innerText()).toMatch(/create table/i);
    await expect.poll(() => output.getAttribute('class')).toBe('output');

    // The output scrolls: keyboard users reach it.
    await expect.poll(() => output.getAttribute('tabindex')).toBe('0');

    // A database as the schema files describe it: nothing to change, nothing asked, nothing applied.
    const applied: string[] = [];
    page.on('request', (r) => void (r.url().endsWith('/view/api/schema/changes/apply') && applied.push(r.url())));
    await actions.getByRole('button', { name: 'View Schema Changes' }).click();
    await expect.poll(() => output.innerText()).toBe('Nothing to change');
    await expect.poll(() => output.getAttribute('class')).toBe('output');
    await actions.getByRole('button', { name: 'Apply Schema Changes' }).click();
    await expect.poll(() => output.innerText()).toBe('Nothing to change');
    await expect.poll(() => output.getAttribute('class')).toBe('output');
    expect(await questionDialog(page).count()).toBe(0);
    expect(applied).toEqual([]);

    // With a change pending, Apply asks first, naming how many statements run; "no" runs none.
    await context.route('**/view/api/schema/changes/preview', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ type: 'success', data: ['alter table x add y int'] }) }),
    );
    await actions.getByRole('button', { name: 'Apply Schema Changes' }).click();
    expect(await answerQuestion(page, false)).toMatchObject({ title: 'Apply the schema changes?', confirm: 'Apply 1 schema change' });
    await expect.poll(() => output.innerText()).toBe('Not applied');
    expect(applied).toEqual([]);
    await context.unroute('**/view/api/schema/changes/preview');

    await context.route('**/view/api/schema/changes/preview', (route) => route.fulfill({ status: 500, body: '', headers: { 'content-type': 'text/plain' } }));
    await actions.getByRole('button', { name: 'View Schema Changes' }).click();
    await expect.poll(() => output.getAttribute('class')).toBe('output failed');
    await expect.poll(() => output.innerText()).toBe('The service ran into a problem and could not answer.');
    await expect.poll(() => output.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(255, 244, 214)');
    await screenshots(page, 'dev-failed');
    await context.close();
  });

  it('creates a local user', async () => {
    const { page, context } = await openSession(browser);
    await signIn(page, service, admin);
    await page.goto(`${service.url}/dev`);
    const form = panel(page, 'Create Local User');
    await form.getByLabel('Name').fill('Dev Made');
    await form.getByLabel('Email').fill('devmade@example.com');
    await form.getByLabel('Password').fill('devmade-1');
    await form.getByRole('button', { name: 'Sign Up' }).click();
    await expect.poll(() => notifications(page)).toEqual(['User Dev Made <devmade@example.com> created as Editor.']);
    expect(service.sql("select count(*) from user where email='devmade@example.com'").trim()).toBe('1');
    await context.close();
  });
});
