// The workbook designer and viewer over the stand-in BI library:
//  - loading: the AMD loader, "preact" and "preact/compat", the style sheets by
//    id, dark mode 2, the library once per page life, the loading texts
//  - the designer: the lock taken on open, Save only after a change, the texts
//    of a save and of a refused one, Cancel keeps the lock, Unlock releases it,
//    the question before pending changes are dropped
//  - the lock held by another user: "Force Unlock" for workbook admins only
//  - Import and Export of a ".tswb" file
//  - compressed saves: gzip when chosen, the plain body when the service
//    refuses the coding or the browser cannot compress
//  - the document read by a worker, or by the page where no worker starts
//  - the viewer: content, "Cancel", the footer; both record the workbook as recent

import { readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { type Account, createAccount, newAccount, notifications, setRole, signIn } from '../support/app';
import { ApiClient, createWorkbook, readWorkbook } from '../support/api';
import { openSession, screenshots, axeViolations } from '../support/browser';
import { type LibraryHost } from '../support/library';
import { recordSaves } from '../support/saves';
import { answerQuestion, questionDialog } from '../support/questions';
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

async function openAs(who: Person): Promise<Page> {
  const { page } = await openSession(browser);
  await signIn(page, service, who.account);
  return page;
}

const configBox = (page: Page) => page.getByRole('textbox', { name: 'Workbook configuration' });
const toolbarButton = (page: Page, name: string) => page.locator('.workbook-toolbar').getByRole('button', { name, exact: true });

/** Replaces the designer's configuration text as a person types it. */
async function editConfig(page: Page, config: unknown): Promise<void> {
  await configBox(page).fill(JSON.stringify(config, null, 2));
}

describe('loading the library', () => {
  it('loads through the AMD loader with the runtime registered, the style sheets by id and dark mode 2, once per page life', async () => {
    const owner = await person('loader');
    const workbook = await createWorkbook(owner.api, 'Loader book', { content: { title: 'loader' } });
    const page = await openAs(owner);
    await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await configBox(page).waitFor();
    await expect.poll(() => page.locator('.loading-text').count()).toBe(0);

    const state = () =>
      page.evaluate(() => {
        const amd = (window as unknown as { requirejs: { defined: (name: string) => boolean } }).requirejs;
        const sheet = (id: string) => {
          const link = document.getElementById(id) as HTMLLinkElement | null;
          return link ? { href: link.href, disabled: link.disabled } : null;
        };
        const standIn = (window as unknown as { ostrelleStandIn: { darkMode: () => number; runs: number } }).ostrelleStandIn;
        return {
          preact: amd.defined('preact'),
          compat: amd.defined('preact/compat'),
          light: sheet('ostrelle-theme-light'),
          dark: sheet('ostrelle-theme-dark'),
          index: sheet('ostrelle-index-css'),
          dt: sheet('ostrelle-designer-dt-css'),
          darkMode: standIn.darkMode(),
          runs: standIn.runs,
          attribute: document.documentElement.getAttribute('data-ostrelle-dark-mode'),
        };
      });
    await expect.poll(state).toEqual({
      preact: true,
      compat: true,
      light: { href: `${host.lib}/dist/styles/themes/light.css`, disabled: false },
      dark: { href: `${host.lib}/dist/styles/themes/dark.css`, disabled: true },
      index: { href: `${host.lib}/dist/index.css`, disabled: false },
      dt: { href: `${host.designerLib}/dist/dt/index.css`, disabled: false },
      darkMode: 2,
      runs: 1,
      attribute: '2',
    });
    await expect.poll(() => page.locator('.ostrelle-line').first().innerText()).toContain('Ostrelle stand-in (dark mode 2)');

    // Cancel goes back to the home page (a page load of its own); from there
    // the viewer and the designer without a page load: the library and each
    // bundle are fetched once in that page's life.
    await toolbarButton(page, 'Cancel').click();
    await page.waitForURL(`${service.url}/`);
    await page.getByRole('heading', { name: 'Recent Workbooks' }).waitFor();
    const before = host.requests.length;
    await page.evaluate((id) => {
      history.pushState(null, '', `/workbook/${id}/viewer`);
      dispatchEvent(new PopStateEvent('popstate'));
    }, workbook.id);
    await page.getByRole('region', { name: 'Workbook viewer' }).waitFor();
    await page.evaluate((id) => {
      history.pushState(null, '', `/workbook/${id}/editor`);
      dispatchEvent(new PopStateEvent('popstate'));
    }, workbook.id);
    await configBox(page).waitFor();
    const asked = host.requests.slice(before);
    const count = (path: string) => asked.filter((p) => p === path).length;
    expect(count('/ostrelle/dist/main.mjs')).toBe(1);
    expect(count('/ostrelle/dist/index.js')).toBe(1);
    expect(count('/ostrelle-designer/dist/loader.mjs')).toBe(1);
    expect(count('/ostrelle-designer/dist/dt/index.js')).toBe(1);
    expect(count('/ostrelle-designer/dist/rt/index.js')).toBe(1);
    expect(count('/ostrelle-designer/dist/common.js')).toBe(1);
    await expect.poll(() => page.evaluate(() => (window as unknown as { ostrelleStandIn: { runs: number } }).ostrelleStandIn.runs)).toBe(1);
    await page.context().close();
  });

  it('shows the loading text while the library is on its way', async () => {
    const owner = await person('slow');
    const workbook = await createWorkbook(owner.api, 'Slow book');
    const page = await openAs(owner);
    // Hold the library's entry module back until the text was seen.
    let release!: () => void;
    const held = new Promise<void>((ok) => (release = ok));
    await page.route(`${host.lib}/dist/main.mjs`, async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await page.getByText('Loading the Ostrelle library ...').waitFor();
    release();
    await configBox(page).waitFor();
    await page.context().close();
  });

  it('gives a library that never answers 20 seconds, without taking the lock, then loads it on a retry', async () => {
    const owner = await person('hung');
    const workbook = await createWorkbook(owner.api, 'Hung book', { content: { hung: true } });
    const page = await openAs(owner);
    await page.clock.install();
    // The library host takes the connection and never answers.
    let hang = true;
    await page.route(`${host.lib}/dist/main.mjs*`, async (route) => {
      if (!hang) await route.continue();
    });
    await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await page.getByText('Loading the Ostrelle library ...').waitFor();
    await page.clock.runFor(6_000);
    await page.getByText(/^Still waiting after \d+ seconds\.$/).waitFor();
    await page.clock.runFor(15_000);
    const failure = page.locator('.load-error');
    await failure.waitFor();
    expect((await failure.innerText()).split('\n')[0]).toMatch(
      /^The Ostrelle library did not load within 20 seconds from 127\.0\.0\.1:\d+\. The host may be slow or unreachable\.$/,
    );
    // No designer came, so no lock was taken.
    expect((await readWorkbook(owner.api, workbook.id)).lockedBy ?? null).toBe(null);

    hang = false;
    await failure.getByRole('button', { name: 'Refresh' }).click();
    await configBox(page).waitFor();
    await expect.poll(async () => JSON.parse(await configBox(page).inputValue())).toEqual({ hung: true });
    expect((await readWorkbook(owner.api, workbook.id)).lockedBy).toBe(owner.api.user.id);
    await page.context().close();
  });

  it('says so when a bundle cannot be loaded, and loads it on a retry', async () => {
    const owner = await person('missing');
    const workbook = await createWorkbook(owner.api, 'Missing bundle book', { content: { ok: true } });
    const page = await openAs(owner);
    await page.route(`${host.designerLib}/dist/dt/index.js`, (route) => route.fulfill({ status: 404, body: '' }));
    await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
    const failure = page.locator('.load-error');
    await failure.waitFor();
    // In words for people, naming the host; the loader's own text goes to the console.
    await expect
      .poll(async () => (await failure.innerText()).split('\n')[0])
      .toMatch(/^The workbook designer could not be loaded from 127\.0\.0\.1:\d+\. Check the network connection and the library address\.$/);
    await expect.poll(() => failure.innerText()).toContain('Please try again.');
    // The workbook was not locked for a designer that never came.
    expect((await readWorkbook(owner.api, workbook.id)).lockedBy ?? null).toBe(null);
    await page.unroute(`${host.designerLib}/dist/dt/index.js`);
    await failure.getByRole('button', { name: 'Refresh' }).click();
    await configBox(page).waitFor();
    await expect.poll(async () => JSON.parse(await configBox(page).inputValue())).toEqual({ ok: true });
    await page.context().close();
  });
});

describe('designer', () => {
  it('takes the lock, saves only a changed configuration, and says how the save went', async () => {
    const owner = await person('owner');
    const editor = await person('editor');
    const workbook = await createWorkbook(owner.api, 'Sales 2026', {
      acl: [{ user: editor.api.user.id, role: 'editor' }],
      content: { title: 'Sales', sheets: [1, 2, 3] },
    });
    const page = await openAs(editor);
    const sentSaves = await recordSaves(page);
    await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await configBox(page).waitFor();
    await expect.poll(async () => JSON.parse(await configBox(page).inputValue())).toEqual({ title: 'Sales', sheets: [1, 2, 3] });
    await expect.poll(() => page.locator('.workbook-toolbar h1').innerText()).toBe('Sales 2026');
    expect((await readWorkbook(owner.api, workbook.id)).lockedBy).toBe(editor.api.user.id);

    // The designer fills the window, over the shell.
    const box = await page.locator('.workbook-fullscreen').boundingBox();
    expect(box).toEqual({ x: 0, y: 0, width: 1280, height: 800 });

    const save = toolbarButton(page, 'Save');
    await expect.poll(() => save.isDisabled()).toBe(true);
    // Text that does not parse is no configuration: nothing to save.
    await configBox(page).fill('{"title": ');
    await expect.poll(() => save.isDisabled()).toBe(true);
    // The same configuration written differently is no change either.
    await configBox(page).fill('{"title":"Sales","sheets":[1,2,3]}');
    await expect.poll(() => save.isDisabled()).toBe(true);
    await editConfig(page, { title: 'Sales', sheets: [1, 2, 3, 4] });
    await expect.poll(() => save.isDisabled()).toBe(false);
    await screenshots(page, 'workbook-designer');
    expect(await axeViolations(page)).toEqual([]);

    const posted = page.waitForRequest((req) => req.url().endsWith(`/view/api/workbook/${workbook.id}/content`) && req.method() === 'POST');
    await save.click();
    // The save names the content version the designer opened (one save after the first {}).
    const request = await posted;
    const [sent] = await sentSaves();
    expect(JSON.parse(sent!.text)).toEqual({ workbookId: workbook.id, baseVersion: 2, content: { title: 'Sales', sheets: [1, 2, 3, 4] } });
    // The reply is asked for without the document, which it would only echo.
    expect(await request.headerValue('prefer')).toBe('return=minimal');
    await expect.poll(() => notifications(page)).toContain('Workbook Sales 2026 saved successfully');
    await expect.poll(() => save.isDisabled()).toBe(true);
    const stored = await owner.api.call<{ content: unknown }>('GET', `/view/api/workbook/${workbook.id}/content`);
    expect(stored.content).toEqual({ title: 'Sales', sheets: [1, 2, 3, 4] });

    // The owner takes the editor's grant away: the next save is refused with the service's
    // text, the work kept and offered as a file.
    const acl = await owner.api.call<{ id: string; version: number; user?: string }[]>('GET', `/view/api/workbook/${workbook.id}/acl/list`);
    const grant = acl.find((entry) => entry.user === editor.api.user.id)!;
    const current = await readWorkbook(owner.api, workbook.id);
    await owner.api.call('POST', '/view/api/workbook/update', {
      id: workbook.id,
      version: current.version,
      acl: [{ id: grant.id, version: grant.version, sys_action: 'delete', sys_index: 0 }],
    });
    await editConfig(page, { title: 'Sales', sheets: [] });
    await expect.poll(() => save.isDisabled()).toBe(false);
    await save.click();
    const refused = page.getByRole('alertdialog', { name: 'Your changes were not saved' });
    await expect.poll(() => refused.locator('.save-refusal-reason').count()).toBe(1);
    await expect.poll(() => refused.locator('.save-refusal-reason').innerText()).toBe('Only users with editor role can edit the workbook');
    await expect.poll(() => refused.getByRole('button').allInnerTexts()).toEqual(['Download my version', 'Try again', 'Close']);
    await refused.getByRole('button', { name: 'Close' }).click();
    await expect.poll(() => save.isDisabled()).toBe(false);
    await page.context().close();
  });

  it('"Cancel" keeps the lock and "Unlock" releases it, each asking first when changes are pending', async () => {
    const owner = await person('unlock');
    const workbook = await createWorkbook(owner.api, 'Lock book', { content: { n: 1 } });
    const page = await openAs(owner);

    // Cancel without changes: no question, back to where we came from, lock kept.
    await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await configBox(page).waitFor();
    await toolbarButton(page, 'Cancel').click();
    await page.waitForURL(`${service.url}/`);
    expect(await questionDialog(page).count()).toBe(0);
    expect((await readWorkbook(owner.api, workbook.id)).lockedBy).toBe(owner.api.user.id);

    // Opening again while holding the lock works; with a pending change both
    // buttons ask, and a "no" stays in the designer.
    await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await configBox(page).waitFor();
    await editConfig(page, { n: 2 });
    await toolbarButton(page, 'Cancel').click();
    expect(await answerQuestion(page, false)).toEqual({
      title: 'Leave without saving?',
      text: 'Pending changes will be lost, do you want to proceed?',
      confirm: 'Leave without saving',
    });
    // The question holds the focus, on "no" first: Tab goes round its two buttons, never to the page behind;
    // Escape says no, and the focus is back on the button that asked.
    await toolbarButton(page, 'Unlock').click();
    const question = questionDialog(page);
    await question.waitFor();
    await expect.poll(() => question.locator('h2').innerText()).toBe('Unlock without saving?');
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? '');
    await expect.poll(focused).toBe('Stay on this page');
    await page.keyboard.press('Tab');
    await expect.poll(focused).toBe('Unlock without saving');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await expect.poll(() => page.evaluate(() => !!document.activeElement?.closest('dialog.question'))).toBe(true);
    await screenshots(page, 'workbook-designer-question');
    expect(await axeViolations(page)).toEqual([]);
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    await expect.poll(focused).toBe('Unlock');
    expect(page.url()).toBe(`${service.url}/workbook/${workbook.id}/editor`);
    expect((await readWorkbook(owner.api, workbook.id)).lockedBy).toBe(owner.api.user.id);

    // "yes" on Unlock: the unlock request with "id", the lock is gone, back we go.
    const posted = page.waitForRequest((req) => req.url().endsWith(`/view/api/workbook/${workbook.id}/unlock`));
    await toolbarButton(page, 'Unlock').click();
    await answerQuestion(page, true);
    expect((await posted).postDataJSON()).toEqual({ id: workbook.id });
    await page.waitForURL(`${service.url}/`);
    await expect.poll(async () => (await readWorkbook(owner.api, workbook.id)).lockedBy ?? null).toBe(null);
    // Nothing was saved.
    expect((await owner.api.call<{ content: unknown }>('GET', `/view/api/workbook/${workbook.id}/content`)).content).toEqual({ n: 1 });
    await page.context().close();
  });

  it('shows the lock message with "Force Unlock" for a workbook admin only', async () => {
    const owner = await person('admin-of');
    const holder = await person('holder');
    const colleague = await person('colleague');
    const workbook = await createWorkbook(owner.api, 'Busy book', {
      acl: [
        { user: holder.api.user.id, role: 'editor' },
        { user: colleague.api.user.id, role: 'editor' },
      ],
      content: { busy: true },
    });
    await holder.api.call('GET', `/view/api/workbook/${workbook.id}/lock`);

    // A workbook editor: the message and the sentence, no way to force.
    const editorPage = await openAs(colleague);
    const read = editorPage.waitForResponse((res) => res.url().endsWith(`/view/api/workbook/${workbook.id}/content`));
    await editorPage.goto(`${service.url}/workbook/${workbook.id}/editor`);
    const message = editorPage.locator('.lock-message');
    await message.waitFor();
    // The document was read as the page started, and the refused lock wins: it is not shown.
    expect((await read).status()).toBe(200);
    await expect.poll(() => editorPage.locator('.ostrelle-designer').count()).toBe(0);
    await expect
      .poll(() => message.locator('p').allInnerTexts())
      .toEqual([
        'This workbook is already locked',
        `${holder.account.name} started editing it just now.`,
        'You can ask the workbook admin to unlock it if necessary.',
      ]);
    // The ways on: the viewer and the workbook's page.
    await expect.poll(() => editorPage.getByRole('link', { name: 'Open in the viewer' }).getAttribute('href')).toBe(`/workbook/${workbook.id}/viewer`);
    await expect.poll(() => editorPage.getByRole('link', { name: 'Back to the workbook' }).getAttribute('href')).toBe(`/workbook/${workbook.id}`);
    await expect.poll(() => editorPage.getByRole('button', { name: 'Force Unlock' }).count()).toBe(0);
    await screenshots(editorPage, 'workbook-designer-locked-editor');
    await editorPage.context().close();

    // The workbook admin: the question and "Force Unlock", which frees the lock and opens the designer.
    const adminPage = await openAs(owner);
    await adminPage.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await adminPage.locator('.lock-message').waitFor();
    await expect
      .poll(() => adminPage.locator('.lock-message p').allInnerTexts())
      .toEqual([
        'This workbook is already locked',
        `${holder.account.name} started editing it just now.`,
        'Would you like to force unlock to edit? Force Unlock',
      ]);
    // Forcing asks first; "no" leaves the lock as it is.
    await adminPage.getByRole('button', { name: 'Force Unlock' }).click();
    const asked = await answerQuestion(adminPage, false);
    expect(asked.text).toContain(holder.account.name);
    expect(asked.confirm).toBe(`Take the lock from ${holder.account.name}`);
    expect((await readWorkbook(owner.api, workbook.id)).lockedBy).toBe(holder.api.user.id);
    await screenshots(adminPage, 'workbook-designer-locked-admin');
    expect(await axeViolations(adminPage)).toEqual([]);
    const forced = adminPage.waitForRequest((req) => req.url().endsWith(`/view/api/workbook/${workbook.id}/force-unlock`));
    await adminPage.getByRole('button', { name: 'Force Unlock' }).click();
    await answerQuestion(adminPage, true);
    expect((await forced).postDataJSON()).toEqual({ id: workbook.id });
    await configBox(adminPage).waitFor();
    expect((await readWorkbook(owner.api, workbook.id)).lockedBy).toBe(owner.api.user.id);
    await adminPage.context().close();
  });

  it('shows any other refusal as it comes; a workbook not shared with the caller is "not found"', async () => {
    const owner = await person('private');
    const reader = await person('reader-only');
    const stranger = await person('stranger');
    const workbook = await createWorkbook(owner.api, 'Private book', { acl: [{ user: reader.api.user.id, role: 'viewer' }] });
    const page = await openAs(reader);
    await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await page.getByText('Only users with editor role can edit the workbook').waitFor();
    await expect.poll(() => page.locator('.workbook-toolbar').count()).toBe(0);
    await page.context().close();

    // The service answers a workbook the caller may not see as it answers an unknown one.
    const other = await openAs(stranger);
    await other.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await other.getByRole('heading', { name: 'Workbook not found', level: 1 }).waitFor();
    await other.getByText('There is no workbook at this address, or it is not shared with you.').waitFor();
    await other.context().close();
  });

  it('imports a ".tswb" file and exports "workbook.tswb"', async () => {
    const owner = await person('files');
    const workbook = await createWorkbook(owner.api, 'File book', { content: { from: 'server' } });
    const page = await openAs(owner);
    await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await configBox(page).waitFor();

    // Export: the designer's configuration, offered as "workbook.tswb".
    const downloading = page.waitForEvent('download');
    await toolbarButton(page, 'Export').click();
    const download = await downloading;
    expect(download.suggestedFilename()).toBe('workbook.tswb');
    expect(JSON.parse(readFileSync((await download.path())!, 'utf8'))).toEqual({ from: 'server' });

    // Import: the file chooser takes ".tswb" files; the designer gets the parsed
    // configuration and the file name, and Save is offered.
    const file = join(tmpdir(), `imported-${Date.now()}.tswb`);
    writeFileSync(file, JSON.stringify({ from: 'disk', charts: ['bar'] }));
    const choosing = page.waitForEvent('filechooser');
    await toolbarButton(page, 'Import').click();
    const chooser = await choosing;
    expect(await chooser.element().getAttribute('accept')).toBe('.tswb');
    await chooser.setFiles(file);
    await expect.poll(async () => JSON.parse(await configBox(page).inputValue())).toEqual({ from: 'disk', charts: ['bar'] });
    await page.getByText(/^Opened imported-\d+\.tswb$/).waitFor();
    await expect.poll(() => toolbarButton(page, 'Save').isDisabled()).toBe(false);

    // A file that is no JSON is refused with a message; the designer keeps what it had.
    const broken = join(tmpdir(), `broken-${Date.now()}.tswb`);
    writeFileSync(broken, 'not a workbook');
    const again = page.waitForEvent('filechooser');
    await toolbarButton(page, 'Import').click();
    await (await again).setFiles(broken);
    await expect
      .poll(() => notifications(page))
      .toContainEqual(expect.stringMatching(/^broken-\d+\.tswb is not a workbook file\. Choose a file exported from a workbook \("\.tswb"\)\.$/));
    await expect.poll(async () => JSON.parse(await configBox(page).inputValue())).toEqual({ from: 'disk', charts: ['bar'] });

    await toolbarButton(page, 'Save').click();
    await expect.poll(() => notifications(page)).toContain('Workbook File book saved successfully');
    expect((await owner.api.call<{ content: unknown }>('GET', `/view/api/workbook/${workbook.id}/content`)).content).toEqual({
      from: 'disk',
      charts: ['bar'],
    });
    await page.context().close();
  });
});

describe('compressed saves', () => {
  /** A document of about size bytes: rows of numbers and labels. */
  const bigConfig = (size: number, mark: number) => {
    const rows: unknown[] = [];
    // The text's length kept as rows are added ("[" and "]", a comma between rows).
    for (let i = 0, length = 2; length < size; i++) {
      const row = [i, `label-${i % 97}`, i % 3 === 0];
      length += JSON.stringify(row).length + (i > 0 ? 1 : 0);
      rows.push(row);
    }
    return { title: 'Packed', mark, rows };
  };
  const contentPosts = (page: Page, id: string) => {
    const seen: { encoding?: string }[] = [];
    page.on('request', (req) => {
      if (req.method() === 'POST' && req.url().endsWith(`/view/api/workbook/${id}/content`)) {
        seen.push({ encoding: req.headers()['content-encoding'] });
      }
    });
    return seen;
  };
  const stored = async (who: Person, id: string) => (await who.api.call<{ content: unknown }>('GET', `/view/api/workbook/${id}/content`)).content;

  it('sends a save gzip-compressed when chosen, and the plain body when the service refuses the coding', async () => {
    const owner = await person('packed');
    const workbook = await createWorkbook(owner.api, 'Packed book', { content: { title: 'Packed' } });
    const page = await openAs(owner);
    // The service runs on this machine, where compressing does not pay: the
    // choice is pinned, as a person on a slow link may pin it.
    await page.evaluate(() => localStorage.setItem('tessarine.uploadCoding', 'gzip'));
    const posts = contentPosts(page, workbook.id);
    const sentSaves = await recordSaves(page);
    await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await configBox(page).waitFor();
    const save = toolbarButton(page, 'Save');

    // The service inflates what it is sent as gzip, or refuses it: the stored
    // document is the proof that the compressed body was whole.
    const first = bigConfig(8_000, 1);
    await configBox(page).fill(JSON.stringify(first));
    await expect.poll(() => save.isDisabled()).toBe(false);
    await save.click();
    await expect.poll(() => notifications(page)).toContain('Workbook Packed book saved successfully');
    expect(posts.map((p) => p.encoding)).toEqual(['gzip']);
    expect(await stored(owner, workbook.id)).toEqual(first);
    const [packed] = await sentSaves();
    expect(packed!.encoding).toBe('gzip');
    expect(JSON.parse(packed!.text)).toEqual({ workbookId: workbook.id, baseVersion: expect.any(Number), content: first });

    // A body of a megabyte or more is compressed in pieces by workers side by side: gzip
    // members one after another, which the service inflates to the whole document.
    const workers: string[] = [];
    page.on('worker', (worker) => workers.push(worker.url()));
    const large = bigConfig(1_500_000, 9);
    await configBox(page).fill(JSON.stringify(large));
    await expect.poll(() => save.isDisabled()).toBe(false);
    await save.click();
    await expect.poll(() => stored(owner, workbook.id)).toEqual(large);
    expect(posts.map((p) => p.encoding)).toEqual(['gzip', 'gzip']);
    expect(workers.filter((url) => url.includes('gzip')).length).toBeGreaterThan(0);
    posts.length = 0;

    // A service (or a proxy before it) that does not take gzip bodies refuses
    // the coding: the same save goes again as it is.
    await page.route(`**/view/api/workbook/${workbook.id}/content`, (route) =>
      route.request().headers()['content-encoding']
        ? route.fulfill({
            status: 415,
            contentType: 'application/json',
            body: JSON.stringify({ type: 'e', code: 'unsupported_content_encoding', message: 'Content-Encoding gzip is not supported' }),
          })
        : route.fallback(),
    );
    posts.length = 0;
    const second = bigConfig(8_000, 2);
    await configBox(page).fill(JSON.stringify(second));
    await expect.poll(() => save.isDisabled()).toBe(false);
    await save.click();
    await expect.poll(() => stored(owner, workbook.id)).toEqual(second);
    await expect.poll(() => save.isDisabled()).toBe(true);
    expect(posts.map((p) => p.encoding)).toEqual(['gzip', undefined]);
    const sent = await sentSaves();
    expect(sent.map((b) => b.encoding)).toEqual(['gzip', 'gzip', 'gzip', undefined]);
    expect(JSON.parse(sent[3]!.text)).toEqual({ workbookId: workbook.id, baseVersion: expect.any(Number), content: second });
    expect(await notifications(page)).not.toContain('Content-Encoding gzip is not supported');
    await page.context().close();
  }, 240_000);

  it('sends the plain body from a browser that cannot compress, and on this machine unless pinned', async () => {
    const owner = await person('plain');
    const workbook = await createWorkbook(owner.api, 'Plain book', { content: { title: 'Plain' } });
    // Pinned to gzip in a browser without the compressor; then a save over
    // the automatic threshold (64 KB) to this machine.
    for (const pinned of [true, false]) {
      const page = await openAs(owner);
      if (pinned) {
        await page.evaluate(() => localStorage.setItem('tessarine.uploadCoding', 'gzip'));
        await page.addInitScript(() => {
          delete (window as { CompressionStream?: unknown }).CompressionStream;
        });
      }
      const posts = contentPosts(page, workbook.id);
      const sentSaves = await recordSaves(page);
      await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
      await configBox(page).waitFor();
      const config = bigConfig(pinned ? 8_000 : 70_000, pinned ? 3 : 4);
      await configBox(page).fill(JSON.stringify(config));
      const save = toolbarButton(page, 'Save');
      await expect.poll(() => save.isDisabled()).toBe(false);
      await save.click();
      await expect.poll(() => notifications(page)).toContain('Workbook Plain book saved successfully');
      expect(posts.map((p) => p.encoding)).toEqual([undefined]);
      const sent = await sentSaves();
      expect(sent.map((b) => b.encoding)).toEqual([undefined]);
      expect(JSON.parse(sent[0]!.text).content).toEqual(config);
      expect(await stored(owner, workbook.id)).toEqual(config);
      await page.context().close();
    }
  }, 240_000);
});

describe('reading the document', () => {
  it('opens the document in the designer and the viewer, read by a worker or, where none starts, by the page', async () => {
    const owner = await person('document-reader');
    // Text beyond ASCII: the bytes the worker hands over are decoded by the page.
    const content = { title: 'Grüße – 数据', rows: Array.from({ length: 1000 }, (_, i) => [i, `label ${i} é`, i % 2 === 0]) };
    const workbook = await createWorkbook(owner.api, 'Read book', { content });
    for (const withWorker of [true, false]) {
      const page = await openAs(owner);
      if (!withWorker) {
        await page.addInitScript(() => {
          delete (window as { Worker?: unknown }).Worker;
        });
      }
      const workers: string[] = [];
      page.on('worker', (worker) => workers.push(worker.url()));

      await page.goto(`${service.url}/workbook/${workbook.id}/viewer`);
      const viewer = page.getByRole('region', { name: 'Workbook viewer' });
      await viewer.waitFor();
      await expect.poll(async () => JSON.parse(await viewer.locator('pre').innerText()), { message: `viewer, worker ${withWorker}` }).toEqual(content);

      await page.goto(`${service.url}/workbook/${workbook.id}/editor`);
      await configBox(page).waitFor();
      await expect.poll(async () => JSON.parse(await configBox(page).inputValue()), { message: `designer, worker ${withWorker}` }).toEqual(content);
      expect(workers.filter((url) => url.includes('reply-reader')).length, `worker ${withWorker}`).toBe(withWorker ? 2 : 0);
      const unlocked = page.waitForResponse((res) => res.url().endsWith('/unlock'));
      await toolbarButton(page, 'Unlock').click();
      await unlocked;
      await page.context().close();
    }
  });
});

describe('viewer', () => {
  it('shows the content with "Cancel" and the footer, without taking the lock; both pages record the workbook as recent', async () => {
    const owner = await person('viewer-owner');
    const reader = await person('reader', 'viewer');
    const workbook = await createWorkbook(owner.api, 'Read-only book', {
      acl: [{ user: reader.api.user.id, role: 'viewer' }],
      content: { title: 'For reading' },
    });
    const page = await openAs(reader);
    await page.goto(`${service.url}/workbook/${workbook.id}/viewer`);
    const viewer = page.getByRole('region', { name: 'Workbook viewer' });
    await viewer.waitFor();
    await expect.poll(async () => JSON.parse(await viewer.locator('pre').innerText())).toEqual({ title: 'For reading' });
    await expect.poll(() => page.locator('.workbook-toolbar h1').innerText()).toBe('Read-only book');
    await expect.poll(() => page.locator('.workbook-footer').innerText()).toBe('Powered by Tessarine');
    await expect.poll(() => page.locator('.workbook-footer a').getAttribute('target')).toBe('_blank');
    await expect.poll(() => page.locator('#ostrelle-designer-rt-css').getAttribute('href')).toBe(`${host.designerLib}/dist/rt/index.css`);
    expect((await readWorkbook(owner.api, workbook.id)).lockedBy ?? null).toBe(null);
    await screenshots(page, 'workbook-viewer');
    expect(await axeViolations(page)).toEqual([]);

    await expect.poll(async () => (await reader.api.call<{ id: string }[]>('GET', '/view/api/workbook/recent')).map((item) => item.id)).toEqual([workbook.id]);

    await page.locator('.workbook-toolbar').getByRole('button', { name: 'Cancel' }).click();
    await page.waitForURL(`${service.url}/`);
    await page.getByRole('link', { name: 'Read-only book' }).waitFor();
    await page.context().close();

    // The designer records it too (the owner opens it).
    const ownerPage = await openAs(owner);
    await ownerPage.goto(`${service.url}/workbook/${workbook.id}/editor`);
    await configBox(ownerPage).waitFor();
    await expect.poll(async () => (await owner.api.call<{ id: string }[]>('GET', '/view/api/workbook/recent')).map((item) => item.id)).toEqual([workbook.id]);
    await ownerPage.context().close();
  });
});
