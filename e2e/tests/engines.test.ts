// The journeys people take, in each of the three browser engines (Chromium, Firefox ESR over
// WebDriver BiDi, WebKit through WebKitWebDriver), on the plain service and on the desktop
// product's HTTPS: sign-up and sign-in with the cookies each engine keeps, a team, a workbook
// with a grant, the designer under the lock (save, the unsaved-changes question, reload), the
// viewer, the history, and a second person who meets the lock. A screenshot of each step per
// engine lands in artifacts/screenshots/engines/.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Account, newAccount } from '../support/app';
import { type Desktop, startDesktop } from '../support/desktop';
import { ENGINES, type Engine, type EnginePage, X, launchEngine, until } from '../support/engines';
import { type LibraryHost, startLibraryHost } from '../support/library';
import { type Service, startService } from '../support/service';

const toolbarButton = (name: string) => `//*[contains(@class, 'workbook-toolbar')]//button[normalize-space()='${name}']`;
const notice = (text: string) => `//*[contains(@class, 'notice-text')][contains(normalize-space(), '${text}')]`;
const signedIn = `//nav//button[normalize-space()='Logout']`;

/** Calls the API from inside the page, as the page itself does: its cookies, its CSRF header. */
function api<T>(page: EnginePage, method: string, path: string, body?: unknown): Promise<T> {
  return page.evaluate<T>(
    `return (async () => {
      const token = document.cookie.split(';').map((p) => p.trim().split('=')).find(([n]) => n === 'csrf_token')?.[1];
      const res = await fetch(a1, {
        method: a0,
        headers: { 'Content-Type': 'application/json', ...(token ? { 'X-CSRF-TOKEN': token } : {}) },
        body: a2 === null ? undefined : JSON.stringify(a2),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(a0 + ' ' + a1 + ': ' + res.status + ' ' + text);
      return JSON.parse(text).data;
    })()`,
    method,
    path,
    body ?? null,
  );
}

/** The landing view's sign-up, which signs the new account in: the signed-in navigation bar shows. */
async function signUpAndIn(page: EnginePage, url: string, account: Account): Promise<void> {
  await page.goto(`${url}/`);
  await page.fill(X.field('Name', 'Sign Up'), account.name);
  await page.fill(X.field('Email', 'Sign Up'), account.email);
  await page.fill(X.field('Password', 'Sign Up'), account.password);
  await page.click(X.within("//section[.//h2[normalize-space()='Sign Up']]", X.button('Sign Up')));
  await page.waitFor(signedIn);
}

const idFromUrl = async (page: EnginePage, kind: string): Promise<string> => {
  let id = '';
  await until(`a ${kind} page`, async () => {
    id = new RegExp(`/${kind}/([0-9a-f]{32})`).exec(new URL(await page.url()).pathname)?.[1] ?? '';
    return id !== '';
  });
  return id;
};

/**
 * The journey of two people, A and B, in one engine against the service at `url`. `secure`
 * tells whether the cookies must carry the Secure flag (HTTPS) or not (plain HTTP, where some
 * engines would drop such a cookie).
 */
async function journey(engine: Engine, url: string, secure: boolean, tag: string): Promise<void> {
  const shot = (page: EnginePage, step: string) => page.screenshot(`${tag}-${step}`);
  const a = await engine.newPage();
  const b = await engine.newPage();
  try {
    const ada = newAccount(`ada-${engine.name}-${tag}`);
    const bob = newAccount(`bob-${engine.name}-${tag}`);
    await signUpAndIn(a, url, ada);
    await shot(a, 'home');
    // Both cookies held, Secure exactly where the connection is HTTPS.
    const cookies = await a.cookies();
    for (const name of ['zqv_session', 'csrf_token']) {
      expect(
        cookies.find((c) => c.name === name),
        `${name} in ${engine.name}`,
      ).toMatchObject({ name, secure });
    }
    await signUpAndIn(b, url, bob);
    const bobId = (await api<{ user: { id: string } }>(b, 'GET', '/view/api/app/init')).user.id;

    // A team, made on its page.
    await a.goto(`${url}/team/create`);
    await a.fill(X.field('Name'), `Analysts ${engine.name}`);
    await a.fill(X.field('Description'), 'The analysis team');
    await a.click(X.button('Save'));
    await a.waitFor(notice(`Team Analysts ${engine.name} created successfully`));
    await idFromUrl(a, 'team');

    // A workbook, made on its page, granted to B as an editor.
    await a.goto(`${url}/workbook/create`);
    await a.fill(X.field('Name'), `Q3 plan ${engine.name}`);
    await a.fill(X.field('Description'), 'The plan for the third quarter');
    await a.click(X.button('Save'));
    await a.waitFor(notice(`Workbook Q3 plan ${engine.name} created successfully`));
    const workbookId = await idFromUrl(a, 'workbook');
    const record = await api<{ version: number }>(a, 'GET', `/view/api/workbook/${workbookId}`);
    await api(a, 'POST', '/view/api/workbook/update', { id: workbookId, version: record.version, acl: [{ user: bobId, role: 'editor' }] });
    await shot(a, 'workbook');

    // A designs under the lock and saves.
    await a.goto(`${url}/workbook/${workbookId}/editor`);
    const config = X.labelled('Workbook configuration');
    await a.waitFor(config);
    // The designer has opened the stored content (none yet) before anybody types over it.
    const configText = (page: EnginePage) => page.evaluate<string>(`return document.querySelector('[aria-label="Workbook configuration"]').value`);
    await until('the stored content in the designer', async () => (await configText(a)) === '{}');
    const designed = { title: `Q3 plan ${engine.name}`, charts: [{ kind: 'bar' }] };
    await a.fill(config, JSON.stringify(designed));
    await a.click(toolbarButton('Save'));
    await a.waitFor(notice('saved successfully'));
    await shot(a, 'designer-saved');

    // B meets A's lock.
    await b.goto(`${url}/workbook/${workbookId}/editor`);
    await b.waitFor(X.text('This workbook is already locked'));
    await shot(b, 'designer-locked');

    // Unsaved changes: leaving asks first; "no" keeps the page and the work.
    await a.fill(config, JSON.stringify({ ...designed, draft: true }));
    const question = await a.answerQuestion('dismiss', () => a.click(toolbarButton('Cancel')));
    expect(question).toBe('Pending changes will be lost, do you want to proceed?');
    expect(await configText(a)).toContain('"draft":true');
    // "Yes" leaves without saving.
    await a.answerQuestion('accept', () => a.click(toolbarButton('Cancel')));
    await until('the designer left', async () => !(await a.url()).endsWith('/editor'));
    await shot(a, 'designer-left');

    // A reload of the viewer shows what was saved, not the draft.
    await b.goto(`${url}/workbook/${workbookId}/viewer`);
    await b.waitFor(X.labelled('Workbook configuration'));
    await until('the saved content in the viewer', async () => {
      const shown = await b.evaluate<string>(`return document.querySelector('[aria-label="Workbook configuration"]').textContent`);
      return JSON.stringify(JSON.parse(shown)) === JSON.stringify(designed);
    });
    await b.reload();
    await b.waitFor(X.labelled('Workbook configuration'));
    await shot(b, 'viewer');

    // The history keeps the version the save replaced: its tab on the workbook page the
    // designer went back to.
    await a.click(`//*[@role='tab'][normalize-space()='History']`);
    await a.waitFor(`//*[@aria-label='View version 1']`);
    await shot(a, 'history');
  } catch (err) {
    // What each person saw when the journey stopped.
    await Promise.allSettled([shot(a, 'failed-a'), shot(b, 'failed-b')]);
    throw err;
  } finally {
    await a.close();
    await b.close();
  }
}

// Each step waits for its own condition; the whole journey may take a while in an engine
// whose driver is slow to click (Firefox's pointer actions into a dialog take seconds), so it
// gets a bound of its own, well above what it needs on a busy machine.
const JOURNEY_TIMEOUT_MS = 240_000;

describe.each(ENGINES)('%s', (name) => {
  let engine: Engine;
  beforeAll(async () => {
    engine = await launchEngine(name, { acceptInsecureCerts: true });
  });
  afterAll(async () => {
    await engine?.close();
  });

  describe('the plain service', () => {
    let host: LibraryHost;
    let service: Service;
    beforeAll(async () => {
      host = await startLibraryHost();
      service = await startService({ env: host.env });
    });
    afterAll(async () => {
      await service?.stop();
      await host?.stop();
    });

    it(
      'two people: sign-up, a team, a shared workbook under the lock, the viewer and the history',
      async () => {
        await journey(engine, service.url, false, 'http');
      },
      JOURNEY_TIMEOUT_MS,
    );
  });

  describe("the desktop product's HTTPS", () => {
    let host: LibraryHost;
    let desktop: Desktop;
    beforeAll(async () => {
      // An HTTPS page loads its library over HTTPS: some engines block an http:// one.
      host = await startLibraryHost({ tls: true });
      desktop = await startDesktop(host.env);
    });
    afterAll(async () => {
      await desktop?.stop();
      await host?.stop();
    });

    it(
      'the same journey, with Secure cookies',
      async () => {
        await journey(engine, desktop.url, true, 'https');
      },
      JOURNEY_TIMEOUT_MS,
    );
  });
});
