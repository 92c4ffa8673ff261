// Workbook pages: the routes below /workbook, a new workbook saved without
// access entries, the "Viewer", "Designer" and "Unlock" tags per caller, the
// page's unlock (with its question for another user's lock), delete, and the
// access list's rules and messages.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { DESKTOP, PHONE, openSession, screenshots, axeViolations } from '../support/browser';
import { type Account, createAccount, newAccount, notifications, pageApi, setRole, signIn } from '../support/app';
import { type Asked, type QuestionWatch, watchQuestions } from '../support/questions';
import { type Service } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
// owner: manager, creates the workbooks (workbook admin); ed: workbook editor;
// vw: system viewer with workbook role editor; rd: workbook viewer.
let owner: Account;
let ed: Account;
let vw: Account;
let rd: Account;
beforeAll(async () => {
  ({ browser, service } = await startSuite());
  owner = newAccount('owner');
  ed = newAccount('ed');
  vw = newAccount('vw');
  rd = newAccount('rd');
  for (const account of [owner, ed, vw, rd]) await createAccount(service, account);
  setRole(service, vw.email, 'viewer');
  // A manager, so that the access-list test can make a team.
  setRole(service, owner.email, 'manager');
});
afterAll(() => stopSuite({ browser, service }));

interface Workbook {
  id: string;
  version: number;
  name: string;
  lockedBy?: string | null;
}

const userId = (account: Account) => service.sql(`select id from user where email='${account.email}'`).trim();
const lockedBy = (id: string) => service.sql(`select ifnull(locked_by_id, '') from workbook where id='${id}'`).trim();

/** Every page's questions, each answered yes. */
const watches = new Map<Page, QuestionWatch>();

/** The questions `page` asks from now on. */
function questionsFrom(page: Page): () => Asked[] {
  const watch = watches.get(page)!;
  const before = watch.asked.length;
  return () => watch.asked.slice(before);
}

async function signedIn(account: Account): Promise<{ page: Page; close: () => Promise<void>; requests: string[] }> {
  const session = await openSession(browser);
  await signIn(session.page, service, account);
  // Each answer sets a fresh CSRF cookie: let the home page's requests finish
  // before the test sends its own.
  await session.page.waitForLoadState('networkidle');
  watches.set(
    session.page,
    watchQuestions(session.page, () => true),
  );
  return { page: session.page, close: () => session.context.close(), requests: session.requests };
}

/** A workbook of owner's, granted to ed (editor), vw (editor) and rd (viewer). */
async function sharedWorkbook(page: Page, name: string): Promise<Workbook> {
  const workbook = await pageApi<Workbook>(page, 'POST', '/view/api/workbook/create', { name, description: `${name} description` });
  await pageApi(page, 'POST', '/view/api/workbook/update', {
    id: workbook.id,
    acl: [
      { user: userId(ed), role: 'editor' },
      { user: userId(vw), role: 'editor' },
      { user: userId(rd), role: 'viewer' },
    ],
  });
  return workbook;
}

const listRow = (page: Page, name: string) => page.getByRole('list', { name: 'Workbooks' }).getByRole('listitem').filter({ hasText: name });
const tagsOf = (page: Page, name: string) => listRow(page, name).locator('.tags > *').allInnerTexts();
const aclTable = (page: Page) => page.getByRole('table', { name: 'Access List' });

let owned: Page;
let closeOwned: () => Promise<void>;
beforeAll(async () => {
  ({ page: owned, close: closeOwned } = await signedIn(owner));
});
afterAll(async () => {
  await closeOwned?.();
});

describe('routes', () => {
  it('sends /workbook to the list "all"; a segment that is no 32-character id, or an unknown one, is "not found"', async () => {
    const workbook = await pageApi<Workbook>(owned, 'POST', '/view/api/workbook/create', { name: 'Routed', description: 'r' });
    await owned.goto(`${service.url}/workbook`);
    await owned.getByRole('heading', { name: 'Workbooks' }).waitFor();
    expect(new URL(owned.url()).pathname).toBe('/workbook/list/all');
    for (const path of ['/workbook/list/none', '/workbook/abc', `/workbook/${workbook.id}x`, `/workbook/${workbook.id}/other`]) {
      await owned.goto(`${service.url}${path}`);
      await owned.getByRole('heading', { name: 'Workbook not found', level: 1 }).waitFor();
      await owned.getByRole('link', { name: 'Go to the workbooks' }).waitFor();
    }
    // A well-formed id of no workbook: "not found", not a refusal of rights.
    await owned.goto(`${service.url}/workbook/${'0'.repeat(32)}`);
    await owned.getByRole('heading', { name: 'Workbook not found', level: 1 }).waitFor();
    await expect.poll(() => owned.getByText('Only users with editor role can edit the workbook').count()).toBe(0);
    await owned.goto(`${service.url}/workbook/${workbook.id}`);
    await owned.getByRole('tab', { name: 'Access List' }).waitFor();
    // The designer and the viewer are pages of their own.
    for (const path of ['editor', 'viewer']) {
      await owned.goto(`${service.url}/workbook/${workbook.id}/${path}`);
      await owned.waitForLoadState('networkidle');
      await expect.poll(() => owned.getByRole('heading', { name: 'Workbook not found' }).count()).toBe(0);
      await expect.poll(() => owned.getByRole('tab', { name: 'Access List' }).count()).toBe(0);
    }
  });
});

describe('new workbook', () => {
  it('is saved without access entries and opens in edit mode with its creator as the only admin', async () => {
    await owned.goto(`${service.url}/workbook/list/all`);
    await owned.getByRole('link', { name: 'New Workbook' }).click();
    await owned.getByLabel('Name').fill('Fresh Book');
    await owned.getByLabel('Description').fill('A new one');
    await screenshots(owned, 'workbook-create');
    const sent = owned.waitForRequest((r) => r.url().endsWith('/view/api/workbook/create'));
    await owned.getByRole('button', { name: 'Save' }).click();
    expect(JSON.parse((await sent).postData() ?? '')).toEqual({ name: 'Fresh Book', description: 'A new one', isActive: true });
    await expect.poll(() => notifications(owned)).toContain('Workbook Fresh Book created successfully');
    const id = service.sql("select id from workbook where name='Fresh Book'").trim();
    await expect.poll(() => new URL(owned.url()).pathname).toBe(`/workbook/${id}/edit`);
    const row = aclTable(owned).locator('tbody tr', { hasText: owner.name });
    await row.waitFor();
    await expect.poll(() => row.innerText()).toMatch(/Admin/);
    await expect.poll(() => row.getByRole('button', { name: 'Remove access to the workbook' }).count()).toBe(0);
    await screenshots(owned, 'workbook-edit');
    expect(await axeViolations(owned)).toEqual([]);
  });
});

describe('tags', () => {
  it('shows "Viewer", "Designer" and "Unlock" by caller; the "Unlock" tag releases the caller\'s lock', async () => {
    const workbook = await sharedWorkbook(owned, 'Tagged Book');
    const edSession = await signedIn(ed);
    await pageApi(edSession.page, 'GET', `/view/api/workbook/${workbook.id}/lock`);
    expect(lockedBy(workbook.id)).toBe(userId(ed));

    const cases: { account: Account; tags: string[] }[] = [
      // Everyone else sees that the workbook is locked.
      { account: owner, tags: ['Viewer', 'Designer', 'Locked'] },
      { account: ed, tags: ['Viewer', 'Designer', 'Unlock'] },
      { account: vw, tags: ['Viewer', 'Locked'] },
      { account: rd, tags: ['Viewer', 'Locked'] },
    ];
    for (const c of cases) {
      const session = c.account === ed ? edSession : await signedIn(c.account);
      await session.page.goto(`${service.url}/workbook/list/all`);
      await expect.poll(() => tagsOf(session.page, 'Tagged Book')).toEqual(c.tags);
      if (c.account !== ed) await session.close();
    }
    await expect
      .poll(() => listRow(edSession.page, 'Tagged Book').getByRole('link', { name: 'Designer' }).getAttribute('href'))
      .toBe(`/workbook/${workbook.id}/editor`);
    await expect
      .poll(() => listRow(edSession.page, 'Tagged Book').getByRole('link', { name: 'Viewer' }).getAttribute('href'))
      .toBe(`/workbook/${workbook.id}/viewer`);
    await screenshots(edSession.page, 'workbook-list');
    expect(await axeViolations(edSession.page)).toEqual([]);

    const sent = edSession.page.waitForRequest((r) => r.url().endsWith(`/view/api/workbook/${workbook.id}/unlock`));
    await listRow(edSession.page, 'Tagged Book').getByRole('button', { name: 'Unlock' }).click();
    expect((await sent).postData()).toBeNull();
    await expect.poll(() => tagsOf(edSession.page, 'Tagged Book')).toEqual(['Viewer', 'Designer']);
    expect(lockedBy(workbook.id)).toBe('');

    // The lists: "Admin of" for the owner's workbooks, "Member of" for the others.
    await edSession.page.getByRole('link', { name: 'Admin of' }).click();
    await expect.poll(() => listRow(edSession.page, 'Tagged Book').count()).toBe(0);
    await edSession.page.getByRole('link', { name: 'Member of' }).click();
    await expect.poll(() => listRow(edSession.page, 'Tagged Book').count()).toBe(1);
    await edSession.close();
  });
});

describe('workbook page', () => {
  it('"Unlock": own lock at once, another user\'s after the question for workbook admins only', async () => {
    const workbook = await sharedWorkbook(owned, 'Locked Book');
    const edSession = await signedIn(ed);
    await pageApi(edSession.page, 'GET', `/view/api/workbook/${workbook.id}/lock`);

    // A workbook editor who does not hold the lock: no "Unlock".
    const vwSession = await signedIn(vw);
    await vwSession.page.goto(`${service.url}/workbook/${workbook.id}`);
    await vwSession.page.getByRole('link', { name: 'Viewer' }).waitFor();
    await expect.poll(() => vwSession.page.getByRole('button', { name: 'Unlock' }).count()).toBe(0);
    // A system viewer: neither "Designer", "Edit" nor "Delete".
    await expect.poll(() => vwSession.page.getByRole('link', { name: 'Designer' }).count()).toBe(0);
    await expect.poll(() => vwSession.page.getByRole('button', { name: 'Edit' }).count()).toBe(0);
    await expect.poll(() => vwSession.page.getByRole('button', { name: 'Delete' }).count()).toBe(0);
    await vwSession.close();

    // The workbook admin: asked first, then the lock is forced.
    const questions = questionsFrom(owned);
    await owned.goto(`${service.url}/workbook/${workbook.id}`);
    await screenshots(owned, 'workbook-view');
    const forced = owned.waitForRequest((r) => r.url().endsWith(`/view/api/workbook/${workbook.id}/force-unlock`));
    await owned.getByRole('button', { name: 'Unlock' }).click();
    expect(JSON.parse((await forced).postData() ?? '')).toEqual({ id: workbook.id });
    await expect.poll(() => notifications(owned)).toContain('Workbook Locked Book successfully unlocked');
    expect(lockedBy(workbook.id)).toBe('');
    expect(questions()).toEqual([
      { title: 'Unlock Locked Book?', text: 'This workbook is not locked by you. Do you still want to unlock it?', confirm: 'Unlock Locked Book' },
    ]);
    await expect.poll(() => owned.getByRole('button', { name: 'Unlock' }).count()).toBe(0);

    // The holder: no question, the plain unlock.
    await pageApi(edSession.page, 'GET', `/view/api/workbook/${workbook.id}/lock`);
    const edQuestions = questionsFrom(edSession.page);
    await edSession.page.goto(`${service.url}/workbook/${workbook.id}`);
    const own = edSession.page.waitForRequest((r) => r.url().endsWith(`/view/api/workbook/${workbook.id}/unlock`));
    await edSession.page.getByRole('button', { name: 'Unlock' }).click();
    await own;
    await expect.poll(() => lockedBy(workbook.id)).toBe('');
    expect(edQuestions()).toEqual([]);
    await edSession.close();
  });

  it('"Delete" asks by name, deletes, goes back to the list and drops the workbook from the list and the recent items', async () => {
    const workbook = await pageApi<Workbook>(owned, 'POST', '/view/api/workbook/create', { name: 'Doomed Book', description: 'd' });
    await owned.goto(`${service.url}/workbook/list/all`);
    await listRow(owned, 'Doomed Book').getByRole('link', { name: 'Doomed Book' }).click();
    await owned.getByRole('button', { name: 'Delete' }).waitFor();
    // The page recorded the workbook; the home page shows it.
    await expect.poll(() => service.sql("select recent from recent_data where entity='workbook'")).toContain(workbook.id);
    await owned.locator('.nav-links a', { hasText: 'Home' }).click();
    await owned.locator('.tile-name', { hasText: 'Doomed Book' }).waitFor();
    await owned.locator('.tile-name', { hasText: 'Doomed Book' }).click();
    const questions = questionsFrom(owned);
    const sent = owned.waitForRequest((r) => r.method() === 'DELETE' && r.url().endsWith(`/view/api/workbook/${workbook.id}`));
    await owned.getByRole('button', { name: 'Delete' }).click();
    await sent;
    expect(questions().map((q) => q.confirm)).toEqual(['Delete Doomed Book']);
    await expect.poll(() => new URL(owned.url()).pathname).toBe('/workbook/list/all');
    await owned.getByRole('list', { name: 'Workbooks' }).waitFor();
    await expect.poll(() => listRow(owned, 'Doomed Book').count()).toBe(0);
    expect(service.sql(`select count(*) from workbook where id='${workbook.id}'`).trim()).toBe('0');
    await owned.locator('.nav-links a', { hasText: 'Home' }).click();
    await owned.getByRole('heading', { name: 'Recent Workbooks' }).waitFor();
    await expect.poll(() => owned.locator('.tile-name', { hasText: 'Doomed Book' }).count()).toBe(0);
  });
});

describe('access list', () => {
  it('checks each entry and the whole list before anything is sent, then grants a team', async () => {
    const workbook = await sharedWorkbook(owned, 'Shared Book');
    const team = await pageApi<{ id: string }>(owned, 'POST', '/view/api/team/create', { name: 'Readers', description: 'r' });
    const { page, close, requests } = await signedIn(owner);
    await page.goto(`${service.url}/workbook/${workbook.id}/edit`);
    const table = aclTable(page);
    await table.locator('tbody tr', { hasText: ed.name }).waitFor();
    const updates = () => requests.filter((url) => url.endsWith('/view/api/workbook/update')).length;
    const newRow = () => table.locator('tbody tr').first();

    // Neither user nor team.
    await page.getByRole('button', { name: 'Add Access' }).click();
    await page.getByRole('button', { name: 'Update' }).click();
    await newRow().getByText('User or team is required').waitFor();

    // Both.
    await newRow().getByRole('combobox', { name: 'User' }).fill(rd.email.slice(0, 3));
    await page.getByRole('option', { name: `${rd.name} <${rd.email}>` }).click();
    const teamLookup = newRow().getByRole('combobox', { name: 'Team' });
    const asked = page.waitForRequest((r) => r.url().includes('/view/api/team/lov'));
    await teamLookup.fill('Read');
    await expect.poll(async () => new URL((await asked).url()).searchParams.get('q')).not.toBeNull();
    await page.getByRole('option', { name: 'Readers' }).click();
    const lovUrls = requests.filter((url) => url.includes('/view/api/team/lov'));
    expect(new URL(lovUrls[lovUrls.length - 1]!).searchParams.get('q')).toBe('Read');
    await page.getByRole('button', { name: 'Update' }).click();
    await newRow().getByText('Only a user or a team can be specified, not both').waitFor();
    await screenshots(page, 'workbook-acl-errors');
    // On a phone the table scrolls inside its panel; the page itself does not widen.
    await page.setViewportSize(PHONE);
    await expect.poll(() => page.evaluate(() => document.documentElement.scrollWidth)).toBe(PHONE.width);
    await page.setViewportSize(DESKTOP);

    // A user who holds a grant already.
    await newRow().getByRole('button', { name: 'Remove access to the workbook' }).click();
    await page.getByRole('button', { name: 'Add Access' }).click();
    await newRow().getByRole('combobox', { name: 'User' }).fill(ed.email.slice(0, 3));
    await page.getByRole('option', { name: `${ed.name} <${ed.email}>` }).click();
    await page.getByRole('button', { name: 'Update' }).click();
    await page.getByText(`Users and teams cannot be added to a workbook more than once: ${ed.name}`).waitFor();
    await newRow().getByRole('button', { name: 'Remove access to the workbook' }).click();

    // No admin left.
    const ownerRow = table.locator('tbody tr', { hasText: owner.name });
    await expect.poll(() => ownerRow.getByRole('button', { name: 'Remove access to the workbook' }).count()).toBe(0);
    await ownerRow.getByRole('combobox', { name: 'Role' }).selectOption('editor');
    await page.getByRole('button', { name: 'Update' }).click();
    await page.getByText('Atleast one user or team should be the admin of the workbook').waitFor();
    expect(updates()).toBe(0);
    await ownerRow.getByRole('combobox', { name: 'Role' }).selectOption('admin');

    // A team grant goes through.
    await page.getByRole('button', { name: 'Add Access' }).click();
    await newRow().getByRole('combobox', { name: 'Team' }).fill('Rea');
    await page.getByRole('option', { name: 'Readers' }).click();
    await newRow().getByRole('combobox', { name: 'Role' }).selectOption('viewer');
    const sent = page.waitForRequest((r) => r.url().endsWith('/view/api/workbook/update'));
    await page.getByRole('button', { name: 'Update' }).click();
    const body = JSON.parse((await sent).postData() ?? '');
    expect(body).toEqual({ id: workbook.id, version: expect.any(Number), acl: [{ team: team.id, teamName: 'Readers', role: 'viewer', sys_index: 0 }] });
    await expect.poll(() => notifications(page)).toContain('Workbook Shared Book updated successfully');
    await expect.poll(() => service.sql(`select role from workbook_access where workbook_id='${workbook.id}' and team_id='${team.id}'`).trim()).toBe('viewer');
    await table.locator('tbody tr', { hasText: 'Readers' }).waitFor();
    await expect.poll(() => table.locator('tbody tr', { hasText: 'Readers' }).getByRole('combobox', { name: 'Team' }).count()).toBe(0);
    await close();
  });

  it('is read only for a workbook editor in edit mode', async () => {
    const workbook = await sharedWorkbook(owned, 'Editor Book');
    const { page, close } = await signedIn(ed);
    await page.goto(`${service.url}/workbook/${workbook.id}/edit`);
    await aclTable(page).locator('tbody tr', { hasText: ed.name }).waitFor();
    await expect.poll(() => page.getByRole('button', { name: 'Update' }).count()).toBe(1);
    await expect.poll(() => page.getByRole('button', { name: 'Add Access' }).count()).toBe(0);
    await expect.poll(() => aclTable(page).getByRole('columnheader', { name: 'Actions' }).count()).toBe(0);
    await expect.poll(() => aclTable(page).getByRole('combobox').count()).toBe(0);
    await expect.poll(() => page.getByLabel('Active').count()).toBe(0);
    // Fields may change: the update carries no access entries.
    await page.getByLabel('Description').fill('Edited by ed');
    const sent = page.waitForRequest((r) => r.url().endsWith('/view/api/workbook/update'));
    await page.getByRole('button', { name: 'Update' }).click();
    expect(JSON.parse((await sent).postData() ?? '')).toEqual({ id: workbook.id, version: expect.any(Number), description: 'Edited by ed' });
    await expect.poll(() => notifications(page)).toContain('Workbook Editor Book updated successfully');
    await close();
  });
});
