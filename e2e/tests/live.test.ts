// Live workbooks in two browser contexts: the designer learns at once that a workbook admin
// forced its lock open (and can take it back once free), a viewer learns of a newer version
// and reloads it, each sees the other in the toolbar, and a page without its stream says so
// only after 30 s.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { type Account, createAccount, newAccount, signIn } from '../support/app';
import { ApiClient, createWorkbook } from '../support/api';
import { openSession, screenshots } from '../support/browser';
import { answerQuestion } from '../support/questions';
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

interface Person {
  account: Account;
  api: ApiClient;
}

async function person(prefix: string): Promise<Person> {
  const account = newAccount(prefix);
  await createAccount(service, account);
  return { account, api: await ApiClient.signIn(service, account) };
}

async function openAs(who: Person): Promise<Page> {
  const { page } = await openSession(browser);
  await signIn(page, service, who.account);
  return page;
}

const configBox = (page: Page) => page.getByRole('textbox', { name: 'Workbook configuration' });
const alsoHere = (page: Page) => page.getByRole('list', { name: 'Also here' });

describe('live workbooks', () => {
  it('tells the designer the moment its lock is forced open, keeps the work, and takes the lock back', async () => {
    const holder = await person('live-holder');
    const admin = await person('live-admin');
    const workbook = await createWorkbook(holder.api, 'Live book', {
      acl: [{ user: admin.api.user.id, role: 'admin' }],
      content: { title: 'live' },
    });
    const designer = await openAs(holder);
    await designer.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await configBox(designer).waitFor();
    await configBox(designer).fill(JSON.stringify({ title: 'unsaved work' }));

    // The admin opens the workbook page: both see each other.
    const adminPage = await openAs(admin);
    await adminPage.goto(`${service.url}/workbook/${workbook.id}`);
    await expect
      .poll(() =>
        adminPage
          .getByText('Locked:', { exact: false })
          .first()
          .innerText()
          .catch(() => ''),
      )
      .toContain(holder.account.name);
    await expect
      .poll(() =>
        alsoHere(designer)
          .locator('li')
          .first()
          .getAttribute('title', { timeout: 500 })
          .catch(() => ''),
      )
      .toBe(`${admin.account.name} (viewing)`);
    await screenshots(adminPage, 'live-workbook-page-lock-holder');

    // The page asks first: the lock is another user's.
    await adminPage.getByRole('button', { name: 'Unlock', exact: true }).click();
    await answerQuestion(adminPage, true);
    const banner = designer.locator('.lock-lost');
    await expect.poll(() => banner.innerText().catch(() => '')).toContain(`${admin.account.name} took the lock away from you.`);
    await expect.poll(() => banner.getByRole('button', { name: 'Download my version' }).count()).toBe(1);
    // The work is still in the designer.
    await expect.poll(() => configBox(designer).inputValue()).toContain('unsaved work');
    await screenshots(designer, 'live-designer-lock-lost');
    // The workbook page shows it free at once.
    await expect.poll(() => adminPage.getByText('Locked:', { exact: false }).count()).toBe(0);

    await banner.getByRole('button', { name: 'Take the lock back' }).click();
    await expect.poll(() => banner.count()).toBe(0);
    const stored = await holder.api.call<{ lockedBy: string }>('GET', `/view/api/workbook/${workbook.id}`);
    expect(stored.lockedBy).toBe(holder.api.user.id);
    await designer.context().close();
    await adminPage.context().close();
  });

  it('tells a viewer that a newer version was saved, by whom, and reloads it', async () => {
    const owner = await person('live-owner');
    const reader = await person('live-reader');
    const workbook = await createWorkbook(owner.api, 'Watched book', {
      acl: [{ user: reader.api.user.id, role: 'viewer' }],
      content: { title: 'first' },
    });
    const viewer = await openAs(reader);
    await viewer.goto(`${service.url}/workbook/${workbook.id}/viewer`);
    await viewer.getByRole('region', { name: 'Workbook viewer' }).waitFor();
    await expect.poll(() => viewer.locator('.workbook-body').innerText()).toContain('first');

    await owner.api.call('POST', `/view/api/workbook/${workbook.id}/content`, { content: { title: 'second' } });
    const banner = viewer.locator('.newer-version');
    await expect.poll(() => banner.innerText().catch(() => '')).toContain(`A newer version was saved by ${owner.account.name} just now`);
    await screenshots(viewer, 'live-viewer-newer-version');
    await banner.getByRole('button', { name: 'Reload' }).click();
    await expect.poll(() => viewer.locator('.workbook-body').innerText()).toContain('second');
    await expect.poll(() => banner.count()).toBe(0);
    await viewer.context().close();
  });
  it('says "Live updates paused" only after 30 s without the stream, and no more once it is back', async () => {
    const owner = await person('live-paused');
    const workbook = await createWorkbook(owner.api, 'Quiet book', { content: { title: 'quiet' } });
    const page = await openAs(owner);
    await page.clock.install();
    let refuse = true;
    await page.route('**/events?*', async (route) => {
      if (refuse) await route.abort('connectionrefused');
      else await route.continue();
    });
    await page.goto(`${service.url}/workbook/${workbook.id}/viewer`);
    await page.getByRole('region', { name: 'Workbook viewer' }).waitFor();
    const paused = page.getByText('Live updates paused');
    await page.clock.runFor(20_000);
    expect(await paused.count()).toBe(0);
    await page.clock.runFor(11_000);
    await expect.poll(() => paused.count()).toBe(1);
    refuse = false;
    // The browser, or the page after a refusal, opens the stream again.
    await page.clock.runFor(10_000);
    await expect
      .poll(async () => {
        await page.clock.runFor(1_000);
        return paused.count();
      })
      .toBe(0);
    await page.context().close();
  });
});
