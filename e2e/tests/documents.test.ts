// Documents people find and do not lose: the lists' order, count and search; a deleted
// workbook undone from its notification and restored from the "Deleted workbooks" page; and
// two people editing one team and one workbook at once, the second told what changed and
// choosing to reload theirs or overwrite with theirs.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { axeViolations, openSession, screenshots } from '../support/browser';
import { type Account, createAccount, newAccount, notifications, pageApi, setRole, signIn } from '../support/app';
import { type Asked, watchQuestions } from '../support/questions';
import { type Service } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
let ada: Account;
let bob: Account;
beforeAll(async () => {
  ({ browser, service } = await startSuite());
  ada = newAccount('ada');
  bob = newAccount('bob');
  for (const account of [ada, bob]) await createAccount(service, account);
  setRole(service, ada.email, 'manager');
  setRole(service, bob.email, 'manager');
});
afterAll(() => stopSuite({ browser, service }));

interface Rec {
  id: string;
  version: number;
  name: string;
}

const userId = (account: Account) => service.sql(`select id from user where email='${account.email}'`).trim();
const count = (sql: string) => Number(service.sql(sql).trim());

async function signedIn(account: Account): Promise<{ page: Page; close: () => Promise<void>; questions: Asked[] }> {
  const session = await openSession(browser);
  await signIn(session.page, service, account);
  await session.page.waitForLoadState('networkidle');
  const watch = watchQuestions(session.page, () => true);
  return { page: session.page, close: () => session.context.close(), questions: watch.asked };
}

const listRow = (page: Page, name: string) => page.getByRole('list', { name: 'Workbooks' }).getByRole('listitem').filter({ hasText: name });

const rowNames = (page: Page) => page.getByRole('list', { name: 'Workbooks' }).locator('.row-name').allInnerTexts();

describe('lists', () => {
  it('open most recently changed first, sort by name and creation both ways, count, and search descriptions without case or accents', async () => {
    const { page, close } = await signedIn(ada);
    const made: Rec[] = [];
    for (const [name, description] of [
      ['Budget', 'money for région 3'],
      ['Atlas', 'maps'],
      ['Census', 'people'],
    ]) {
      made.push(await pageApi<Rec>(page, 'POST', '/view/api/workbook/create', { name, description }));
    }
    // Atlas is changed last: it opens first.
    await pageApi(page, 'POST', '/view/api/workbook/update', { id: made[1].id, version: made[1].version, description: 'maps of the world' });
    await page.goto(`${service.url}/workbook/list/all`);
    await expect.poll(() => rowNames(page)).toEqual(['Atlas', 'Census', 'Budget']);
    await page.getByText('3 workbooks').waitFor();

    const sortBy = page.getByRole('combobox', { name: 'Sort workbooks by' });
    await sortBy.selectOption('name');
    await expect.poll(() => rowNames(page)).toEqual(['Atlas', 'Budget', 'Census']);
    await page.getByRole('button', { name: 'Order: A to Z' }).click();
    await expect.poll(() => rowNames(page)).toEqual(['Census', 'Budget', 'Atlas']);
    await sortBy.selectOption('created');
    await expect.poll(() => rowNames(page)).toEqual(['Census', 'Atlas', 'Budget']);
    await page.getByRole('button', { name: 'Order: Newest first' }).click();
    await expect.poll(() => rowNames(page)).toEqual(['Budget', 'Atlas', 'Census']);
    await screenshots(page, 'workbook-list-sorted');

    // The choice stays while the person goes elsewhere and comes back.
    await page.getByRole('link', { name: 'Budget' }).click();
    await page.getByRole('button', { name: 'Delete' }).waitFor();
    await page.goBack();
    await expect.poll(() => rowNames(page)).toEqual(['Budget', 'Atlas', 'Census']);
    await expect.poll(() => sortBy.inputValue()).toBe('created');

    // Description, any case, accents ignored.
    await page.getByRole('searchbox', { name: 'Search workbooks' }).fill('REGION 3');
    await expect.poll(() => rowNames(page)).toEqual(['Budget']);
    await page.getByText('1 of 3 workbooks').waitFor();
    await close();
  });
});

describe('trash', () => {
  it('a deleted workbook comes back with "Undo" and from the "Deleted workbooks" page, content and access list whole', async () => {
    const { page, close, questions } = await signedIn(ada);
    const workbook = await pageApi<Rec>(page, 'POST', '/view/api/workbook/create', { name: 'Quarterly Plan', description: 'plan for the quarter' });
    await pageApi(page, 'POST', '/view/api/workbook/update', { id: workbook.id, acl: [{ user: userId(bob), role: 'editor' }] });
    await pageApi(page, 'POST', `/view/api/workbook/${workbook.id}/content`, { workbookId: workbook.id, content: { sheets: ['north'] } });

    // Delete from the page: the question names it; the notification offers Undo.
    await page.goto(`${service.url}/workbook/${workbook.id}`);
    await page.getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => new URL(page.url()).pathname).toBe('/workbook/list/all');
    expect(questions).toEqual([
      {
        title: 'Delete the workbook Quarterly Plan?',
        text: '"Quarterly Plan" moves to the trash, where its admins can restore it for 30 days.',
        confirm: 'Delete Quarterly Plan',
      },
    ]);
    await expect.poll(() => notifications(page)).toContainEqual(expect.stringContaining('Quarterly Plan moved to the trash.'));
    await expect.poll(() => count(`select count(*) from workbook where id='${workbook.id}'`)).toBe(0);
    await expect.poll(() => listRow(page, 'Quarterly Plan').count()).toBe(0);
    await screenshots(page, 'workbook-deleted-undo');
    await page.locator('.notice').getByRole('button', { name: 'Undo' }).click();
    await expect.poll(() => new URL(page.url()).pathname).toBe(`/workbook/${workbook.id}`);
    await page.getByRole('table', { name: 'Access List' }).locator('tr', { hasText: bob.name }).waitFor();
    expect(count(`select count(*) from workbook where id='${workbook.id}'`)).toBe(1);

    // Delete again, then restore from the trash page reached from the list.
    questions.length = 0;
    await page.getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => new URL(page.url()).pathname).toBe('/workbook/list/all');
    await page.getByRole('link', { name: 'Deleted workbooks' }).click();
    const row = page.getByRole('table', { name: 'Deleted workbooks' }).locator('tbody tr', { hasText: 'Quarterly Plan' });
    await row.waitFor();
    await expect.poll(() => row.innerText()).toContain(ada.name);
    await screenshots(page, 'workbook-trash');
    expect(await axeViolations(page)).toEqual([]);
    await row.getByRole('button', { name: 'Restore' }).click();
    await expect.poll(() => new URL(page.url()).pathname).toBe(`/workbook/${workbook.id}`);
    await page.getByRole('button', { name: 'Delete' }).waitFor();
    const content = await pageApi<{ content: unknown }>(page, 'GET', `/view/api/workbook/${workbook.id}/content`);
    expect(content.content).toEqual({ sheets: ['north'] });
    await page.goto(`${service.url}/workbook/list/all`);
    await listRow(page, 'Quarterly Plan').waitFor();
    await page.goto(`${service.url}/workbook/trash`);
    await page.getByText('The trash is empty').waitFor();
    await close();
  });
});

describe('duplicate', () => {
  it('"Duplicate" makes a copy the person owns, with the same content, and opens it', async () => {
    const { page: owner, close: closeOwner } = await signedIn(ada);
    const workbook = await pageApi<Rec>(owner, 'POST', '/view/api/workbook/create', { name: 'Master Plan', description: 'the plan' });
    await pageApi(owner, 'POST', '/view/api/workbook/update', { id: workbook.id, acl: [{ user: userId(bob), role: 'viewer' }] });
    await pageApi(owner, 'POST', `/view/api/workbook/${workbook.id}/content`, { workbookId: workbook.id, content: { sheets: ['east'] } });
    await closeOwner();
    const { page, close } = await signedIn(bob);
    await page.goto(`${service.url}/workbook/${workbook.id}`);
    await page.getByRole('button', { name: 'Duplicate' }).click();
    await expect.poll(() => notifications(page)).toContainEqual(expect.stringContaining('Copy of Master Plan created as a copy of Master Plan'));
    const copyId = () => new URL(page.url()).pathname.split('/')[2];
    await expect.poll(copyId).not.toBe(workbook.id);
    await page.getByRole('table', { name: 'Access List' }).locator('tr', { hasText: bob.name }).waitFor();
    await page.getByRole('main').getByText('Copy of Master Plan', { exact: true }).first().waitFor();
    // Bob owns the copy: he may edit and delete it.
    await page.getByRole('button', { name: 'Edit' }).waitFor();
    const content = await pageApi<{ content: unknown }>(page, 'GET', `/view/api/workbook/${copyId()}/content`);
    expect(content.content).toEqual({ sheets: ['east'] });
    expect(count(`select count(*) from workbook_access where workbook_id='${copyId()}'`)).toBe(1);
    await screenshots(page, 'workbook-duplicated');
    await close();
  });
});

describe('history', () => {
  it('a version takes a label, compares with the current content, and a restore says what it changes', async () => {
    const session = await openSession(browser);
    const page = session.page;
    await signIn(page, service, ada);
    await page.waitForLoadState('networkidle');
    const answers: (string | boolean)[] = [];
    const watch = watchQuestions(page, () => answers.shift() ?? true);
    const asked = watch.asked;
    const workbook = await pageApi<Rec>(page, 'POST', '/view/api/workbook/create', { name: 'Versioned', description: 'd' });
    const content = (doc: unknown) => pageApi(page, 'POST', `/view/api/workbook/${workbook.id}/content`, { workbookId: workbook.id, content: doc });
    await content({ charts: ['pie'], notes: 'first' });
    await content({ charts: ['pie', 'bar'], filters: { year: 2026 } });
    await page.goto(`${service.url}/workbook/${workbook.id}`);
    await page.getByRole('tab', { name: 'History' }).click();
    const history = page.getByRole('table', { name: 'History' });
    await history.locator('tr[data-version="2"]').waitFor();

    answers.push('Before the review');
    await page.getByRole('button', { name: 'Label version 2' }).click();
    await history.locator('tr[data-version="2"] .version-label', { hasText: 'Before the review' }).waitFor();
    expect(service.sql(`select label from workbook_history where workbook_id='${workbook.id}' and version=2`).trim()).toBe('Before the review');

    await page.getByRole('button', { name: 'Compare version 2 with the current content' }).click();
    const compared = page.getByRole('region', { name: 'Version 2 compared with the current content' });
    await compared.waitFor();
    await expect.poll(() => compared.innerText()).toMatch(/Added since version 2\s+filters/);
    await expect.poll(() => compared.innerText()).toMatch(/Removed since version 2\s+notes/);
    await expect.poll(() => compared.innerText()).toMatch(/Changed\s+charts 7 bytes → 13 bytes/);
    await compared.getByLabel('Line by line').locator('.diff-added', { hasText: '"bar"' }).waitFor();
    await screenshots(page, 'history-compare');
    expect(await axeViolations(page)).toEqual([]);

    // The restore's question says what it changes; "no" changes nothing.
    answers.push(false);
    await page.getByRole('button', { name: 'Restore version 2' }).click();
    await expect.poll(() => asked.length).toBe(2);
    expect(asked[1]!.text).toBe(
      'Make version 2 the current content of this workbook? It changes 1 part (charts), brings back 1 part (notes) and removes 1 part (filters). The current content stays in the history.',
    );
    const stored = await pageApi<{ contentVersion: number }>(page, 'GET', `/view/api/workbook/${workbook.id}/content`);
    expect(stored.contentVersion).toBe(3);
    await session.context.close();
  });
});

describe('stale edits', () => {
  // Two people open the same form; the first saves, the second is shown what changed.
  async function twoEditors(path: string): Promise<{ first: Page; second: Page; close: () => Promise<void> }> {
    const one = await signedIn(ada);
    const two = await signedIn(bob);
    for (const page of [one.page, two.page]) {
      await page.goto(`${service.url}${path}/edit`);
      await page.getByLabel('Description').waitFor();
    }
    return {
      first: one.page,
      second: two.page,
      close: async () => {
        await one.close();
        await two.close();
      },
    };
  }

  async function saveDescription(page: Page, text: string): Promise<void> {
    await page.getByLabel('Description').fill(text);
    await page.getByRole('button', { name: 'Update' }).click();
  }

  it('a team: the second save is refused and "Reload theirs" shows the stored team', async () => {
    const { page: setup, close: closeSetup } = await signedIn(ada);
    const team = await pageApi<Rec>(setup, 'POST', '/view/api/team/create', { name: 'Field Crew', description: 'first words' });
    await pageApi(setup, 'POST', '/view/api/team/update', { id: team.id, members: [{ member: userId(bob), role: 'admin' }] });
    await closeSetup();
    const { first, second, close } = await twoEditors(`/team/${team.id}`);
    await saveDescription(first, 'words of ada');
    await expect.poll(() => notifications(first)).toContainEqual(expect.stringContaining('updated successfully'));
    await saveDescription(second, 'words of bob');
    const stale = second.getByRole('alert', { name: 'Changed by someone else' });
    await stale.waitFor();
    const changed = stale.locator('tr', { hasText: 'Description' });
    await expect.poll(() => changed.innerText()).toMatch(/words of ada\s+words of bob/);
    await screenshots(second, 'team-stale-edit');
    expect(await axeViolations(second)).toEqual([]);
    expect(service.sql(`select description from team where id='${team.id}'`).trim()).toBe('words of ada');
    await stale.getByRole('button', { name: 'Reload theirs' }).click();
    await expect.poll(() => second.getByLabel('Description').inputValue()).toBe('words of ada');
    await expect.poll(() => stale.count()).toBe(0);
    // From the reloaded version a save goes through.
    await saveDescription(second, 'words of bob, after reading');
    await expect.poll(() => service.sql(`select description from team where id='${team.id}'`).trim()).toBe('words of bob, after reading');
    await close();
  });

  it('a workbook: the second save is refused and "Overwrite with mine" writes it over theirs', async () => {
    const { page: setup, close: closeSetup } = await signedIn(ada);
    const workbook = await pageApi<Rec>(setup, 'POST', '/view/api/workbook/create', { name: 'Shared Ledger', description: 'first words' });
    await pageApi(setup, 'POST', '/view/api/workbook/update', { id: workbook.id, acl: [{ user: userId(bob), role: 'editor' }] });
    await closeSetup();
    const { first, second, close } = await twoEditors(`/workbook/${workbook.id}`);
    await first.getByLabel('Name').fill('Shared Ledger 2027');
    await saveDescription(first, 'words of ada');
    await expect.poll(() => notifications(first)).toContainEqual(expect.stringContaining('updated successfully'));
    await saveDescription(second, 'words of bob');
    const stale = second.getByRole('alert', { name: 'Changed by someone else' });
    await stale.waitFor();
    await expect.poll(() => stale.locator('tr', { hasText: 'Name' }).innerText()).toMatch(/Shared Ledger 2027\s+Shared Ledger/);
    const row = () => service.sql(`select name || '|' || description from workbook where id='${workbook.id}'`).trim();
    expect(row()).toBe('Shared Ledger 2027|words of ada');
    await stale.getByRole('button', { name: 'Overwrite with mine' }).click();
    // Only what bob changed is written over: ada's new name stays.
    await expect.poll(row).toBe('Shared Ledger 2027|words of bob');
    await expect.poll(() => stale.count()).toBe(0);
    await close();
  });
});
