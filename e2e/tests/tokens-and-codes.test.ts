// The account page in the browser: an API token made (shown once), used by a script with no
// cookies, listed and revoked; two-factor codes set up from the QR code's key with a code
// the test computes, then asked for at the next sign-in.

import { createHmac } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { axeViolations, openSession, screenshots } from '../support/browser';
import { createAccount, newAccount, pageApi, signIn } from '../support/app';
import { type Service, startService } from '../support/service';
import { answerQuestion } from '../support/questions';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
const root = newAccount('root');
beforeAll(async () => {
  ({ browser, service } = await startSuite());
  // The first account: the installation's administrator.
  await createAccount(service, root);
});
afterAll(() => stopSuite({ browser, service }));

/** RFC 4648 Base32 without padding, decoded. */
function base32(text: string): Buffer {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const c of text.replace(/=+$/, '')) bits += alphabet.indexOf(c).toString(2).padStart(5, '0');
  const bytes: number[] = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(bytes);
}

/** RFC 6238: HMAC-SHA-1 over the 30-second step, six digits. */
function totp(secret: Buffer, at: number): string {
  const step = Buffer.alloc(8);
  step.writeBigUInt64BE(BigInt(Math.floor(at / 30)));
  const mac = createHmac('sha1', secret).update(step).digest();
  const offset = mac[mac.length - 1] & 0xf;
  const value = (mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000;
  return String(value).padStart(6, '0');
}

const panel = (page: Page, title: string) => page.locator('section', { has: page.getByRole('heading', { name: title }) });

describe('API tokens', () => {
  it('makes a token, shows it once, lets a script use it and revokes it', async () => {
    const account = newAccount('tess');
    await createAccount(service, account);
    const { page } = await openSession(browser);
    await signIn(page, service, account);
    await page.locator('.nav-user').click();
    await page.getByRole('heading', { name: 'API tokens' }).waitFor();
    const tokens = panel(page, 'API tokens');
    await tokens.getByLabel('Name').fill('nightly export');
    await tokens.getByLabel('Scope').selectOption('read');
    await tokens.getByRole('button', { name: 'Create token' }).click();
    const shown = (await tokens.getByLabel('New token').innerText()).trim();
    expect(shown).toMatch(/^tsr_[A-Za-z0-9_-]{43}$/);
    await expect.poll(() => tokens.getByRole('cell', { name: 'nightly export', exact: true }).count()).toBe(1);
    await screenshots(page, 'account-tokens');
    expect(await axeViolations(page)).toEqual([]);

    // A script with the token and nothing else reads as the person; a read token cannot write.
    const read = await fetch(`${service.url}/view/api/team/list`, { headers: { Authorization: `Bearer ${shown}` } });
    expect(read.status).toBe(200);
    const write = await fetch(`${service.url}/view/api/team/create`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${shown}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'Sales', description: 'd' }),
    });
    expect((await write.json()).code).toBe('token_read_only');

    // Shown once: after "Done" the value is gone from the page; the list says it was used.
    await tokens.getByRole('button', { name: 'Done' }).click();
    await page.reload();
    await tokens.getByRole('cell', { name: 'nightly export', exact: true }).waitFor();
    expect(await page.content()).not.toContain(shown);
    await expect.poll(() => tokens.getByRole('row', { name: /nightly export/ }).innerText()).not.toContain('Never');

    await tokens.getByRole('button', { name: 'Revoke nightly export' }).click();
    expect((await answerQuestion(page, true)).confirm).toBe('Revoke nightly export');
    await expect.poll(() => tokens.getByText('No tokens yet').count()).toBe(1);
    const after = await fetch(`${service.url}/view/api/team/list`, { headers: { Authorization: `Bearer ${shown}` } });
    expect(after.status).toBe(401);
    await page.context().close();
  });
});

describe('two-factor codes', () => {
  it('sets codes up from the key and asks for a code at the next sign-in', async () => {
    const account = newAccount('otto');
    await createAccount(service, account);
    const { page } = await openSession(browser);
    await signIn(page, service, account);
    await page.goto(`${service.url}/account`);
    const codes = panel(page, 'Two-factor codes');
    await codes.getByRole('button', { name: 'Set up two-factor codes' }).click();
    await codes.getByRole('img', { name: 'QR code for your authenticator app' }).waitFor();
    const key = (await codes.locator('.otp-secret').innerText()).trim();
    const secret = base32(key);
    const confirmedAt = Date.now() / 1000;
    await codes.getByLabel('Code').fill(totp(secret, confirmedAt));
    await screenshots(page, 'account-two-factor-setup');
    await codes.getByRole('button', { name: 'Turn on' }).click();
    const recovery = codes.getByRole('list', { name: 'Recovery codes' }).getByRole('listitem');
    await expect.poll(() => recovery.count()).toBe(10);
    await codes.getByRole('button', { name: 'Done' }).click();
    await codes.getByText('Two-factor codes are on.').waitFor();
    await page.context().close();

    // The next sign-in: the password, then the code of the next step (the confirming one is used).
    const next = await openSession(browser);
    await next.page.goto(`${service.url}/`);
    const signInPanel = panel(next.page, 'Sign In');
    await signInPanel.getByLabel('Email').fill(account.email);
    await signInPanel.getByLabel('Password').fill(account.password);
    await signInPanel.getByRole('button', { name: 'Sign In' }).click();
    const otp = signInPanel.getByLabel('Code from your authenticator app, or a recovery code');
    await otp.waitFor();
    await expect.poll(() => next.page.locator('.nav-user').count()).toBe(0);
    await otp.fill('000000' === totp(secret, confirmedAt + 30) ? '111111' : '000000');
    await signInPanel.getByRole('button', { name: 'Sign In' }).click();
    await expect.poll(() => signInPanel.locator('.form-error').innerText()).toBe('This code is not valid or was used already');
    await screenshots(next.page, 'signin-two-factor');
    await otp.fill(totp(secret, confirmedAt + 30));
    await signInPanel.getByRole('button', { name: 'Sign In' }).click();
    await expect.poll(() => next.page.locator('.nav-user').innerText()).toBe(account.name);
    await next.page.context().close();
  });
});

describe('administration', () => {
  it('requires codes for every local account and shows every token', async () => {
    const { page } = await openSession(browser);
    await signIn(page, service, root);
    await pageApi(page, 'POST', '/view/api/user/token/create', { name: 'root script', scope: 'write', expiresInDays: 7 });
    await page.goto(`${service.url}/user`);
    await panel(page, 'API tokens').getByRole('cell', { name: 'root script', exact: true }).waitFor();
    const policy = panel(page, 'Two-factor codes').getByLabel('Require two-factor codes for every local account');
    await expect.poll(() => policy.isEnabled()).toBe(true);
    await policy.check();
    await expect.poll(() => pageApi<{ required: boolean }>(page, 'GET', '/view/api/user/2fa/policy').then((p) => p.required)).toBe(true);
    await screenshots(page, 'user-admin-identity');

    // A person without codes is now led through setting them up.
    const ulla = newAccount('ulla');
    await createAccount(service, ulla);
    const other = await openSession(browser);
    await other.page.goto(`${service.url}/`);
    const signInPanel = panel(other.page, 'Sign In');
    await signInPanel.getByLabel('Email').fill(ulla.email);
    await signInPanel.getByLabel('Password').fill(ulla.password);
    await signInPanel.getByRole('button', { name: 'Sign In' }).click();
    await panel(other.page, 'Set up two-factor codes').waitFor();
    await other.context.close();

    await policy.uncheck();
    await expect.poll(() => pageApi<{ required: boolean }>(page, 'GET', '/view/api/user/2fa/policy').then((p) => p.required)).toBe(false);
    await page.context().close();
  });
});

describe('two-factor codes required by the service', () => {
  let strict: Service;
  beforeAll(async () => {
    strict = await startService({ env: { TESSARINE_REQUIRE_TWO_FACTOR: 'true' } });
  });
  afterAll(async () => {
    await strict?.stop();
  });

  it('leads the next sign-in through setting codes up', async () => {
    const account = newAccount('rita');
    await createAccount(strict, account);
    const { page } = await openSession(browser);
    await page.goto(`${strict.url}/`);
    const signInPanel = panel(page, 'Sign In');
    await signInPanel.getByLabel('Email').fill(account.email);
    await signInPanel.getByLabel('Password').fill(account.password);
    await signInPanel.getByRole('button', { name: 'Sign In' }).click();
    const setUp = panel(page, 'Set up two-factor codes');
    await setUp.getByText('This service requires two-factor codes: set them up to sign in').waitFor();
    const key = (await setUp.locator('.otp-secret').innerText()).trim();
    await expect.poll(() => page.locator('.nav-user').count()).toBe(0);
    await setUp.getByLabel('Code').fill(totp(base32(key), Date.now() / 1000));
    await setUp.getByRole('button', { name: 'Turn on' }).click();
    const codes = panel(page, 'Recovery codes');
    await expect.poll(() => codes.getByRole('listitem').count()).toBe(10);
    await screenshots(page, 'signin-two-factor-required');
    await codes.getByRole('button', { name: 'Continue' }).click();
    await expect.poll(() => page.locator('.nav-user').innerText()).toBe(account.name);
    await page.context().close();
  });
});
