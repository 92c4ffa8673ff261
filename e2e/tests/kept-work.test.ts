// Work kept through a refused save in the designer, over the stand-in BI library: a session
// that ended meets a sign-in in place, after which the save goes again without leaving the
// page; an account demoted while it works, or a service out of reach, is told why and
// offered its work as a file and another try.

import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { type Account, createAccount, newAccount, notifications, setRole, signIn } from '../support/app';
import { ApiClient, createWorkbook } from '../support/api';
import { axeViolations, openSession, screenshots } from '../support/browser';
import { type LibraryHost } from '../support/library';
import { watchQuestions } from '../support/questions';
import { type Service } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
let host: LibraryHost;

beforeAll(async () => {
  // Each request sees the account as it is now.
  ({ browser, service, host } = await startSuite({ library: true, service: { env: { TESSARINE_ACCOUNT_CACHE_MS: '0' } } }));
});
afterAll(() => stopSuite({ browser, service, host }));

const configBox = (page: Page) => page.getByRole('textbox', { name: 'Workbook configuration' });
const toolbarButton = (page: Page, name: string) => page.locator('.workbook-toolbar').getByRole('button', { name, exact: true });
const refusalDialog = (page: Page) => page.getByRole('alertdialog', { name: 'Your changes were not saved' });

/** An editor in the designer of a workbook of theirs, with unsaved work. */
async function inDesigner(prefix: string, work: unknown) {
  const account: Account = newAccount(prefix);
  await createAccount(service, account);
  const api = await ApiClient.signIn(service, account);
  const workbook = await createWorkbook(api, `${prefix} book`, { content: { v: 1 } });
  const session = await openSession(browser);
  const page = session.page;
  await signIn(page, service, account);
  watchQuestions(page, () => false);
  await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
  await configBox(page).waitFor();
  await configBox(page).fill(JSON.stringify(work));
  const stored = () => api.call<{ content: unknown }>('GET', `/view/api/workbook/${workbook.id}/content`).then((w) => w.content);
  return { account, page, workbook, stored, close: () => session.context.close() };
}

it('a session that ended: sign in in place, and the save goes again on the same page', async () => {
  const work = { v: 2, charts: ['line'] };
  const { account, page, workbook, stored, close } = await inDesigner('ended', work);
  // The session ends elsewhere in the same browser (another tab logs out).
  const status = await page.evaluate(async () => {
    const token =
      document.cookie
        .split(';')
        .map((part) => part.trim().split('='))
        .find(([name]) => name === 'csrf_token')?.[1] ?? '';
    return (await fetch('/view/api/logout', { method: 'POST', headers: { 'X-CSRF-TOKEN': token } })).status;
  });
  expect(status).toBeLessThan(400);
  await toolbarButton(page, 'Save').click();
  const dialog = refusalDialog(page);
  await dialog.waitFor();
  await dialog.getByText('Your session has ended').waitFor();
  expect(new URL(page.url()).pathname).toBe(`/workbook/${workbook.id}/editor`);
  expect(JSON.parse(await configBox(page).inputValue())).toEqual(work);
  await screenshots(page, 'designer-session-ended');
  expect(await axeViolations(page)).toEqual([]);
  await dialog.getByLabel('Email').fill(account.email);
  await dialog.getByLabel('Password').fill(account.password);
  await dialog.getByRole('button', { name: 'Sign In' }).click();
  await expect.poll(() => notifications(page)).toContainEqual(expect.stringContaining('saved successfully'));
  await expect.poll(stored).toEqual(work);
  await expect.poll(() => dialog.count()).toBe(0);
  expect(new URL(page.url()).pathname).toBe(`/workbook/${workbook.id}/editor`);
  await close();
});

it('an account demoted while it works: told why, the work offered as a file, nothing navigates away', async () => {
  const work = { v: 2, charts: ['bar'] };
  const { account, page, workbook, stored, close } = await inDesigner('demoted', work);
  setRole(service, account.email, 'viewer');
  await toolbarButton(page, 'Save').click();
  const dialog = refusalDialog(page);
  await dialog.waitFor();
  await expect.poll(() => dialog.locator('.save-refusal-reason').innerText()).toBe('Users with viewer role cannot edit a workbook');
  await expect.poll(() => dialog.getByRole('button').allInnerTexts()).toEqual(['Download my version', 'Try again', 'Close']);
  const downloading = page.waitForEvent('download');
  await dialog.getByRole('button', { name: 'Download my version' }).click();
  const download = await downloading;
  expect(download.suggestedFilename()).toBe(`demoted book (unsaved).tswb`);
  expect(JSON.parse(readFileSync((await download.path())!, 'utf8'))).toEqual(work);
  // Given the right again, "Try again" saves.
  setRole(service, account.email, 'editor');
  await dialog.getByRole('button', { name: 'Try again' }).click();
  await expect.poll(stored).toEqual(work);
  expect(new URL(page.url()).pathname).toBe(`/workbook/${workbook.id}/editor`);
  await close();
});

it('a service out of reach: the work stays, offered as a file, and "Try again" saves once it answers', async () => {
  const work = { v: 2, charts: ['area'] };
  const { page, workbook, stored, close } = await inDesigner('unreachable', work);
  const contentRoute = `**/view/api/workbook/${workbook.id}/content`;
  await page.route(contentRoute, (route) => (route.request().method() === 'POST' ? route.abort('connectionrefused') : route.continue()));
  await toolbarButton(page, 'Save').click();
  const dialog = refusalDialog(page);
  await dialog.waitFor();
  await expect.poll(() => dialog.locator('.save-refusal-reason').innerText()).toBe('The Tessarine service could not be reached. Check that it is running.');
  await expect.poll(() => dialog.getByRole('button').allInnerTexts()).toEqual(['Download my version', 'Try again', 'Close']);
  expect(JSON.parse(await configBox(page).inputValue())).toEqual(work);
  await page.unroute(contentRoute);
  await dialog.getByRole('button', { name: 'Try again' }).click();
  await expect.poll(stored).toEqual(work);
  await expect.poll(() => dialog.count()).toBe(0);
  expect(new URL(page.url()).pathname).toBe(`/workbook/${workbook.id}/editor`);
  await close();
});

it('an account deactivated while it works: the work stays, and signing in again says why it cannot', async () => {
  const work = { v: 2, charts: ['radar'] };
  const { account, page, workbook, close } = await inDesigner('deactivated', work);
  service.sql(`update user set is_active = 0 where email = '${account.email}'`);
  await toolbarButton(page, 'Save').click();
  const dialog = refusalDialog(page);
  await dialog.waitFor();
  expect(new URL(page.url()).pathname).toBe(`/workbook/${workbook.id}/editor`);
  await dialog.getByLabel('Email').fill(account.email);
  await dialog.getByLabel('Password').fill(account.password);
  await dialog.getByRole('button', { name: 'Sign In' }).click();
  await dialog.getByText('This account is no longer active').waitFor();
  const downloading = page.waitForEvent('download');
  await dialog.getByRole('button', { name: 'Download my version' }).click();
  expect(JSON.parse(readFileSync((await (await downloading).path())!, 'utf8'))).toEqual(work);
  expect(JSON.parse(await configBox(page).inputValue())).toEqual(work);
  expect(new URL(page.url()).pathname).toBe(`/workbook/${workbook.id}/editor`);
  await close();
});
