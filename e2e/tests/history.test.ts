// No lost work, with two people in two browser contexts over the stand-in BI
// library:
//  - an editor works in the designer, a workbook admin forces the lock open
//    and takes it; the editor's save is refused, names the admin and offers
//    the unsaved work as a ".tswb" download; leaving the designer asks first
//  - the admin's second tab saves on an old version: the conflict choice,
//    "Reload theirs" and "Overwrite"
//  - the History tab: who saved each version, when, its size; a version in
//    the viewer; Restore with its question; the editor's restore refused while
//    the admin holds the lock
//  - the team and workbook edit forms ask before navigation drops changes

import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Browser, Dialog, Page } from 'playwright-core';
import { type Account, createAccount, newAccount, notifications, setRole, signIn } from '../support/app';
import { ApiClient, createWorkbook } from '../support/api';
import { openSession, screenshots, axeViolations } from '../support/browser';
import { type LibraryHost } from '../support/library';
import { watchQuestions } from '../support/questions';
import { recordSaves } from '../support/saves';
import { type Service } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
let host: LibraryHost;

beforeAll(async () => {
  ({ browser, service, host } = await startSuite({ library: true }));
});
afterAll(() => stopSuite({ browser, service, host }));

interface Person {
  account: Account;
  api: ApiClient;
}

async function person(prefix: string, role = 'editor'): Promise<Person> {
  const account = newAccount(prefix);
  await createAccount(service, account);
  if (role !== 'editor') setRole(service, account.email, role);
  return { account, api: await ApiClient.signIn(service, account) };
}

/**
 * The questions a page asks (the text of the page's own, or "beforeunload" for the browser's
 * question on closing the tab), each answered by the next answer given to `answer` (no answers
 * queued: "no").
 */
function questionsOf(page: Page) {
  const asked: string[] = [];
  const answers: boolean[] = [];
  page.on('dialog', (dialog: Dialog) => {
    asked.push(dialog.type() === 'beforeunload' ? 'beforeunload' : `native: ${dialog.message()}`);
    void (answers.shift() ? dialog.accept() : dialog.dismiss());
  });
  watchQuestions(page, (question) => {
    asked.push(question.text);
    return answers.shift() ?? false;
  });
  return { asked, answer: (...next: boolean[]) => answers.push(...next) };
}

const configBox = (page: Page) => page.getByRole('textbox', { name: 'Workbook configuration' });
const toolbarButton = (page: Page, name: string) => page.locator('.workbook-toolbar').getByRole('button', { name, exact: true });
const refusalDialog = (page: Page) => page.getByRole('alertdialog', { name: 'Your changes were not saved' });

async function editConfig(page: Page, config: unknown): Promise<void> {
  await configBox(page).fill(JSON.stringify(config, null, 2));
}

async function configOf(page: Page): Promise<unknown> {
  return JSON.parse(await configBox(page).inputValue());
}

interface Stored {
  content: unknown;
  contentVersion: number;
  lockedBy: string | null;
}

const stored = (who: Person, id: string) => who.api.call<Stored>('GET', `/view/api/workbook/${id}/content`);

/** The History tab's rows as "version|saved by|size". */
async function historyRows(page: Page): Promise<string[]> {
  const rows = await page.getByRole('table', { name: 'History' }).locator('tbody tr').all();
  return Promise.all(
    rows.map(async (row) => {
      const cells = await row.locator('td').allInnerTexts();
      return [cells[0], cells[1], cells[3]].join('|');
    }),
  );
}

const LEAVE = 'Pending changes will be lost, do you want to proceed?';

it('a lost lock, a stale save, the history with restore, and questions before changes are dropped', async () => {
  const admin = await person('admin', 'manager');
  const editor = await person('editor');
  const name = 'Lost work book';
  const workbook = await createWorkbook(admin.api, name, {
    acl: [{ user: editor.api.user.id, role: 'editor' }],
    content: { v: 1 },
  });
  const wbPath = `${service.url}/workbook/${workbook.id}`;

  const editorSession = await openSession(browser);
  const adminSession = await openSession(browser);
  const editorPage = editorSession.page;
  const editorSaves = await recordSaves(editorPage);
  const adminPage = adminSession.page;
  await signIn(editorPage, service, editor.account);
  await signIn(adminPage, service, admin.account);
  const editorAsks = questionsOf(editorPage);
  const adminAsks = questionsOf(adminPage);

  // The editor opens the designer from the workbook page and works.
  await editorPage.goto(wbPath);
  await editorPage.getByRole('main').getByRole('link', { name: 'Designer' }).click();
  await configBox(editorPage).waitFor();
  await expect.poll(() => configOf(editorPage)).toEqual({ v: 1 });
  const editorWork = { v: 1, by: 'editor', charts: ['pie', 'bar'] };
  await editConfig(editorPage, editorWork);

  // The admin meets the lock, forces it open and so takes it.
  await adminPage.goto(`${wbPath}/editor`);
  adminAsks.answer(true); // "Force the lock open?"
  await adminPage.getByRole('button', { name: 'Force Unlock' }).click();
  await configBox(adminPage).waitFor();
  await expect.poll(() => configOf(adminPage)).toEqual({ v: 1 });
  expect((await stored(admin, workbook.id)).lockedBy).toBe(admin.api.user.id);

  // The editor saves: refused, told who holds the lock, the work offered as a file.
  const posted = editorPage.waitForRequest((r) => r.url().endsWith(`/workbook/${workbook.id}/content`) && r.method() === 'POST');
  await toolbarButton(editorPage, 'Save').click();
  await posted;
  const [refusedSave] = (await editorSaves()).slice(-1);
  expect(JSON.parse(refusedSave.text ?? 'null')).toEqual({ workbookId: workbook.id, baseVersion: 2, content: editorWork });
  const lockedDialog = refusalDialog(editorPage);
  await lockedDialog.waitFor();
  await expect.poll(() => lockedDialog.locator('.save-refusal-reason').innerText()).toBe(`This workbook is locked by ${admin.account.name}`);
  await expect.poll(() => lockedDialog.getByRole('button').allInnerTexts()).toEqual(['Download my version', 'Close']);
  await screenshots(editorPage, 'history-save-refused-lock');
  expect(await axeViolations(editorPage)).toEqual([]);
  const downloading = editorPage.waitForEvent('download');
  await lockedDialog.getByRole('button', { name: 'Download my version' }).click();
  const download = await downloading;
  expect(download.suggestedFilename()).toBe(`${name} (unsaved).tswb`);
  expect(JSON.parse(readFileSync((await download.path())!, 'utf8'))).toEqual(editorWork);
  expect(await stored(admin, workbook.id)).toMatchObject({ content: { v: 1 }, contentVersion: 2 });
  await lockedDialog.getByRole('button', { name: 'Close' }).click();
  await expect.poll(() => toolbarButton(editorPage, 'Save').isDisabled()).toBe(false);

  // Leaving with the unsaved work asks: the browser's back button ("no" stays,
  // the work kept) and closing the tab.
  await editorPage.evaluate(() => window.history.back());
  await expect.poll(() => editorAsks.asked).toEqual([LEAVE]);
  await expect.poll(() => new URL(editorPage.url()).pathname).toBe(`/workbook/${workbook.id}/editor`);
  await expect.poll(() => configOf(editorPage)).toEqual(editorWork);
  await editorPage.close({ runBeforeUnload: true });
  await expect.poll(() => editorAsks.asked).toEqual([LEAVE, 'beforeunload']);
  expect(editorPage.isClosed()).toBe(false);

  // The admin has the designer open in a second tab as well. The first tab
  // saves; the second, on the version it opened, meets the conflict.
  const adminTab2 = await adminSession.context.newPage();
  const tab2Asks = questionsOf(adminTab2);
  await adminTab2.goto(`${wbPath}/editor`);
  await configBox(adminTab2).waitFor();
  const first = { v: 2, by: 'admin, first tab' };
  await editConfig(adminPage, first);
  await toolbarButton(adminPage, 'Save').click();
  await expect.poll(() => notifications(adminPage)).toContain(`Workbook ${name} saved successfully`);
  const second = { v: 2, by: 'admin, second tab' };
  await editConfig(adminTab2, second);
  await toolbarButton(adminTab2, 'Save').click();
  const conflict = refusalDialog(adminTab2);
  await conflict.waitFor();
  await expect
    .poll(() => conflict.locator('.save-refusal-reason').innerText())
    .toMatch(new RegExp(`^This workbook was changed since you opened it: ${admin.account.name} saved it just now$`));
  await expect.poll(() => conflict.getByRole('button').allInnerTexts()).toEqual(['Download my version', 'Overwrite', 'Reload theirs', 'Cancel']);
  // The four choices stand on one row, and the dialog keeps the focus: Tab from the last comes
  // back to the first.
  const tops = await conflict.getByRole('button').evaluateAll((buttons) => buttons.map((b) => b.getBoundingClientRect().top));
  expect(new Set(tops).size).toBe(1);
  await conflict.getByRole('button', { name: 'Cancel' }).focus();
  await adminTab2.keyboard.press('Tab');
  await expect.poll(() => adminTab2.evaluate(() => !!document.activeElement?.closest('.save-refusal'))).toBe(true);
  await screenshots(adminTab2, 'history-save-conflict');
  expect(await axeViolations(adminTab2)).toEqual([]);
  expect(await stored(admin, workbook.id)).toMatchObject({ content: first, contentVersion: 3 });

  // "Reload theirs": the second tab shows the first tab's save, nothing to save.
  await conflict.getByRole('button', { name: 'Reload theirs' }).click();
  await expect.poll(() => configOf(adminTab2)).toEqual(first);
  await expect.poll(() => toolbarButton(adminTab2, 'Save').isDisabled()).toBe(true);
  const third = { v: 3, by: 'admin, second tab again' };
  await editConfig(adminTab2, third);
  await toolbarButton(adminTab2, 'Save').click();
  await expect.poll(() => notifications(adminTab2)).toContain(`Workbook ${name} saved successfully`);

  // Now the first tab is behind: "Overwrite" saves it over the newer version.
  const fourth = { v: 4, by: 'admin, first tab, overwriting' };
  await editConfig(adminPage, fourth);
  await toolbarButton(adminPage, 'Save').click();
  await refusalDialog(adminPage).getByRole('button', { name: 'Overwrite' }).click();
  // The page may still show an earlier save's notice: the dialog's closing and the stored
  // version tell that this save went through.
  await expect.poll(() => refusalDialog(adminPage).count()).toBe(0);
  await expect.poll(() => stored(admin, workbook.id)).toMatchObject({ content: fourth, contentVersion: 5, lockedBy: admin.api.user.id });
  await expect.poll(() => notifications(adminPage)).toContain(`Workbook ${name} saved successfully`);
  expect(tab2Asks.asked).toEqual([]);
  await adminTab2.close();

  // The History tab: every replaced version, newest first, by whom, its size.
  const reader = await openSession(browser);
  await signIn(reader.page, service, admin.account);
  const readerAsks = questionsOf(reader.page);
  await reader.page.goto(wbPath);
  await reader.page.getByRole('tab', { name: 'History' }).click();
  const size = (doc: unknown) => `${JSON.stringify(doc).length} bytes`;
  const by = admin.account.name;
  await expect
    .poll(() => historyRows(reader.page))
    .toEqual([`4|${by}|${size(third)}`, `3|${by}|${size(first)}`, `2|${by}|${size({ v: 1 })}`, `1|${by}|2 bytes`]);
  await screenshots(reader.page, 'history-tab');
  expect(await axeViolations(reader.page)).toEqual([]);

  // A version opens read only in the viewer.
  await reader.page.getByRole('link', { name: 'View version 3' }).click();
  const viewer = reader.page.getByRole('region', { name: 'Workbook viewer' });
  await viewer.waitFor();
  await expect.poll(async () => JSON.parse(await viewer.locator('pre').innerText())).toEqual(first);
  await expect.poll(() => reader.page.locator('.workbook-name').innerText()).toBe(`${name} · version 3 (read only)`);
  await reader.page.locator('.workbook-toolbar').getByRole('button', { name: 'Cancel' }).click();

  // Restore asks first, saying what it changes; "yes" makes version 2 the content, as a new save.
  await reader.page.getByRole('tab', { name: 'History' }).click();
  readerAsks.answer(true);
  await reader.page.getByRole('button', { name: 'Restore version 2' }).click();
  await expect.poll(() => notifications(reader.page)).toContain(`Workbook ${name}: version 2 restored`);
  expect(readerAsks.asked).toEqual([
    'Make version 2 the current content of this workbook? It changes 1 part (v) and removes 1 part (by). The current content stays in the history.',
  ]);
  expect(await stored(admin, workbook.id)).toMatchObject({ content: { v: 1 }, contentVersion: 6 });
  await expect.poll(async () => (await historyRows(reader.page))[0]).toBe(`5|${by}|${size(fourth)}`);

  // The editor's restore is refused while the admin holds the lock.
  const editorAgain = await openSession(browser);
  await signIn(editorAgain.page, service, editor.account);
  const againAsks = questionsOf(editorAgain.page);
  await editorAgain.page.goto(wbPath);
  await editorAgain.page.getByRole('tab', { name: 'History' }).click();
  againAsks.answer(true);
  await editorAgain.page.getByRole('button', { name: 'Restore version 1' }).click();
  await expect.poll(() => notifications(editorAgain.page)).toContain(`This workbook is locked by ${admin.account.name}`);
  expect((await stored(admin, workbook.id)).contentVersion).toBe(6);

  // The team edit form asks before the navigation bar's link drops a change.
  const team = await admin.api.call<{ id: string }>('POST', '/view/api/team/create', { name: 'Keepers', description: 'As it was' });
  await reader.page.goto(`${service.url}/team/${team.id}/edit`);
  const description = reader.page.getByLabel('Description');
  await description.fill('Changed, not saved');
  await reader.page.locator('nav').getByRole('link', { name: 'Workbooks' }).click();
  await expect.poll(() => readerAsks.asked.length).toBe(2);
  expect(readerAsks.asked[1]).toBe(LEAVE);
  expect(new URL(reader.page.url()).pathname).toBe(`/team/${team.id}/edit`);
  await expect.poll(() => description.inputValue()).toBe('Changed, not saved');
  readerAsks.answer(true);
  await reader.page.locator('nav').getByRole('link', { name: 'Workbooks' }).click();
  await reader.page.waitForURL(`${service.url}/workbook/list/all`);

  // The workbook edit form asks before the back button drops a change.
  await reader.page.getByRole('link', { name }).click();
  await reader.page.getByRole('button', { name: 'Edit' }).click();
  await reader.page.waitForURL(`${wbPath}/edit`);
  await reader.page.getByLabel('Description').fill('Changed here too');
  // The record the page fetched for itself may arrive after the typing: it must not replace it.
  await reader.page.waitForLoadState('networkidle');
  await expect.poll(() => reader.page.getByLabel('Description').inputValue()).toBe('Changed here too');
  await reader.page.evaluate(() => window.history.back());
  await expect.poll(() => readerAsks.asked.length).toBe(4);
  expect(readerAsks.asked[3]).toBe(LEAVE);
  await expect.poll(() => new URL(reader.page.url()).pathname).toBe(`/workbook/${workbook.id}/edit`);
  await expect.poll(() => reader.page.getByLabel('Description').inputValue()).toBe('Changed here too');

  await editorSession.context.close();
  await adminSession.context.close();
  await reader.context.close();
  await editorAgain.context.close();
}, 300_000);
