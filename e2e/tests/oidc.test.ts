// Single sign-on through a real OpenID Connect provider on the loopback interface, in the
// browser: the first sign-in makes the account (the first one administers), the next finds
// it, a local account of the same verified address is linked, the provider's groups make
// administrators, a key rotation, and the refusals: an unverified address, a tampered
// token, a token for another client and a replayed callback, each a sentence on the
// landing page with its reason in the service's log.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openSession, screenshots } from '../support/browser';
import { createAccount, newAccount } from '../support/app';
import { type Service, freePort, startService } from '../support/service';
import { CLIENT_SECRET, type TestProvider, oidcEnv, startProvider } from '../support/oidc';

let browser: Browser;
let service: Service;
let provider: TestProvider;

beforeAll(async () => {
  const port = await freePort();
  provider = await startProvider([`http://localhost:${port}/oauth2/oidc/callback`]);
  [browser, service] = await Promise.all([launchBrowser(), startService({ port, env: oidcEnv(provider) })]);
});
afterAll(async () => {
  await browser?.close();
  await service?.stop();
  await provider?.stop();
});

const BUTTON = 'Sign in with Example ID';

/** Signs `login` in at the provider from a fresh browser; returns the page and the callback addresses seen. */
async function ssoSignIn(login: string, start = '/', at: Service = service): Promise<{ page: Page; callbacks: string[] }> {
  const { page, requests } = await openSession(browser);
  await page.goto(`${at.url}${start}`);
  await page.getByRole('link', { name: BUTTON }).click();
  await page.locator('input[name=login]').fill(login);
  await page.locator('input[name=password]').fill('any password');
  await page.getByRole('button', { name: 'Sign-in' }).click();
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.waitForURL((url) => url.origin === at.url && !url.pathname.startsWith('/oauth2/'));
  return { page, callbacks: requests.filter((u) => u.includes('/oauth2/oidc/callback')) };
}

const rows = (sql: string) => service.sql(sql).trim();
const landingError = (page: Page) => page.locator('.signin-error').innerText();

describe('single sign-on', () => {
  it('makes the account at the first sign-in and finds it at the next', async () => {
    const first = await ssoSignIn('ann', '/team/');
    // Back where the person started, signed in; the first account of the installation administers.
    expect(new URL(first.page.url()).pathname).toBe('/team/');
    await expect.poll(() => first.page.locator('.nav-user').innerText()).toBe('Person ann');
    await expect.poll(() => first.page.locator('.nav-user').getAttribute('title')).toBe('Admin');
    await screenshots(first.page, 'oidc-signed-in');
    const id = rows("SELECT id FROM user WHERE email = 'ann@example.test'");
    await first.page.context().close();

    const again = await ssoSignIn('ann');
    await expect.poll(() => again.page.locator('.nav-user').innerText()).toBe('Person ann');
    expect(rows("SELECT id FROM user WHERE email = 'ann@example.test'")).toBe(id);
    expect(rows("SELECT COUNT(*) FROM user_identity WHERE user_id = '" + id + "'")).toBe('1');
    await again.page.context().close();

    // Someone else is an editor; a member of the administrators' group administers.
    const bob = await ssoSignIn('bob');
    await expect.poll(() => bob.page.locator('.nav-user').getAttribute('title')).toBe('Editor');
    await bob.page.context().close();
    const boss = await ssoSignIn('boss-carl');
    await expect.poll(() => boss.page.locator('.nav-user').getAttribute('title')).toBe('Admin');
    await boss.page.context().close();

    // The client secret and the authorization codes never reach the log.
    expect(service.log()).not.toContain(CLIENT_SECRET);
    for (const url of [...first.callbacks, ...again.callbacks]) {
      const code = new URL(url).searchParams.get('code');
      expect(code).toBeTruthy();
      expect(service.log()).not.toContain(code!);
    }
  });

  it('links a local account of the same verified address, and refuses an unverified one', async () => {
    const dana = { ...newAccount('dana'), email: 'dana@example.test' };
    await createAccount(service, dana);
    const linked = await ssoSignIn('dana');
    await expect.poll(() => linked.page.locator('.nav-user').innerText()).toBe(dana.name);
    expect(rows("SELECT COUNT(*) FROM user WHERE email = 'dana@example.test'")).toBe('1');
    await linked.page.context().close();

    const erin = { ...newAccount('erin'), email: 'erin@example.test' };
    await createAccount(service, erin);
    const refused = await ssoSignIn('unverified-erin');
    await expect.poll(() => landingError(refused.page)).toBe('Your e-mail address is not verified by the sign-in service, so no account can be matched to it.');
    expect(service.log()).toContain('oidc_email_unverified');
    await screenshots(refused.page, 'oidc-refused');
    await refused.page.context().close();
  });

  // (That keys are fetched at most once a minute is shown with a clock of its own, in
  // src/identity/oidc_test.cpp; this service fetches at once.)
  it('signs in after the provider rotates its signing key', async () => {
    const first = await ssoSignIn('ann');
    await expect.poll(() => first.page.locator('.nav-user').innerText()).toBe('Person ann');
    await first.page.context().close();
    const before = provider.kids()[0];
    await provider.rotate();
    expect(provider.kids()[0]).not.toBe(before);
    const after = await ssoSignIn('ann');
    await expect.poll(() => after.page.locator('.nav-user').innerText()).toBe('Person ann');
    await after.page.context().close();
  });

  it('refuses a tampered token and a token for another client', async () => {
    const cases = [
      { change: { kind: 'tamper' as const }, detail: 'bad signature' },
      { change: { kind: 'claims' as const, claims: { aud: 'another-client' } }, detail: 'audience' },
      { change: { kind: 'claims' as const, claims: { nonce: 'not-the-nonce' } }, detail: 'nonce' },
    ];
    for (const c of cases) {
      provider.change(c.change);
      const { page } = await ssoSignIn('ann');
      await expect.poll(() => landingError(page)).toBe('The sign-in could not be verified. Please try again, or ask your administrator.');
      await expect.poll(() => page.getByRole('link', { name: BUTTON }).isVisible()).toBe(true);
      expect(service.log()).toContain(c.detail);
      await page.context().close();
    }
    provider.change({ kind: 'none' });
  });

  it('refuses a replayed callback', async () => {
    const { page, callbacks } = await ssoSignIn('ann');
    await expect.poll(() => page.locator('.nav-user').innerText()).toBe('Person ann');
    await page.context().close();
    expect(callbacks.length).toBe(1);
    // The same answer of the provider, brought back by someone else.
    const { page: other } = await openSession(browser);
    await other.goto(callbacks[0]);
    await expect.poll(() => landingError(other)).toBe('That sign-in had expired or was already used. Please sign in again.');
    await expect.poll(() => other.locator('.nav-user').count()).toBe(0);
    await other.context().close();
  });
});
