// Sign-up, sign-in (mouse and keyboard), home page, logout, and every
// validation message of the sign-in and sign-up forms as shown on screen.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { openSession, screenshots, axeViolations } from '../support/browser';
import { createAccount, newAccount, pageApi, signIn } from '../support/app';
import { type Service } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
beforeAll(async () => {
  ({ browser, service } = await startSuite());
  // The installation's administrator (the first account): the sign-ups below make editors.
  await createAccount(service, newAccount('root'));
});
afterAll(() => stopSuite({ browser, service }));

const panel = (page: Page, title: string) => page.locator('section', { has: page.getByRole('heading', { name: title }) });
const fieldErrors = (form: Locator) => form.locator('.field-error').allInnerTexts();

describe('sign-up and sign-in', () => {
  it('signs up, signs in, shows home and logs out', async () => {
    const account = newAccount('ann');
    const { page, context } = await openSession(browser);
    await page.goto(`${service.url}/`);
    const signUp = panel(page, 'Sign Up');
    await signUp.getByLabel('Name').fill(`  ${account.name} `);
    await signUp.getByLabel('Email').fill(` ${account.email}  `);
    await signUp.getByLabel('Password').fill(account.password);
    // Nobody is signed in: no role choice.
    await expect.poll(() => signUp.getByLabel('Role').count()).toBe(0);
    const created = page.waitForRequest((r) => r.url().endsWith('/view/api/user/create'));
    await signUp.getByRole('button', { name: 'Sign Up' }).click();
    expect(JSON.parse((await created).postData() ?? '')).toEqual({
      email: account.email,
      name: account.name,
      password: account.password,
      role: 'editor',
    });
    // The new account is signed in at once: no second trip through the sign-in form.
    await expect.poll(() => page.locator('.nav-user').innerText()).toBe(account.name);
    await expect.poll(() => page.getByRole('heading', { name: 'Sign Up' }).count()).toBe(0);
    await expect.poll(() => page.locator('.nav-user').getAttribute('title')).toBe('Editor');
    await page.getByText('You have no recently accessed workbooks at this time.', { exact: false }).waitFor();
    await page.getByText('You have no recently accessed teams at this time.', { exact: false }).waitFor();
    await expect.poll(() => page.getByRole('heading', { name: 'Recent Workbooks' }).getAttribute('title')).toBe('Workbooks you recently accessed');
    await screenshots(page, 'home-empty');
    expect(await axeViolations(page)).toEqual([]);

    await page.getByRole('button', { name: 'Logout' }).click();
    await page.getByRole('heading', { name: 'Sign In' }).waitFor();
    expect(new URL(page.url()).pathname).toBe('/');
    await expect.poll(() => page.getByRole('button', { name: 'Logout' }).count()).toBe(0);

    // The account signs in again with its password (the e-mail's spaces are dropped).
    await signIn(page, service, { ...account, email: `  ${account.email} ` });
    await expect.poll(() => page.locator('.nav-user').innerText()).toBe(account.name);
    await context.close();
  });

  it('a refused sign-up signs nobody in: the service says why and no log-in is tried', async () => {
    const taken = newAccount('taken');
    await createAccount(service, taken);
    const { page, context, requests } = await openSession(browser);
    await page.goto(`${service.url}/`);
    const signUp = panel(page, 'Sign Up');
    await signUp.getByLabel('Name').fill('Another Taken');
    await signUp.getByLabel('Email').fill(taken.email);
    await signUp.getByLabel('Password').fill('another-secret-1');
    await signUp.getByRole('button', { name: 'Sign Up' }).click();
    await expect.poll(() => signUp.locator('.form-error').innerText()).toBe('User already exists');
    expect(requests.filter((url) => url.includes('/user/create'))).toHaveLength(1);
    expect(requests.filter((url) => url.includes('/user/login'))).toEqual([]);
    await expect.poll(() => page.getByRole('button', { name: 'Logout' }).count()).toBe(0);
    await context.close();
  });

  it('signs in with the keyboard alone', async () => {
    const account = newAccount('kim');
    await createAccount(service, account);
    const { page, context } = await openSession(browser);
    await page.goto(`${service.url}/`);
    await page.getByRole('heading', { name: 'Sign In' }).waitFor();
    // From the top of the page: Tab reaches the help link, then the sign-in e-mail field.
    const email = panel(page, 'Sign In').getByLabel('Email');
    for (let i = 0; i < 10 && !(await email.evaluate((el) => el === document.activeElement)); i++) {
      await page.keyboard.press('Tab');
    }
    await expect.poll(() => email.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type(account.email);
    await page.keyboard.press('Tab');
    await page.keyboard.type(account.password);
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Logout' }).waitFor();
    await context.close();
  });

  it('shows the service refusal above the form', async () => {
    const { page, context } = await openSession(browser);
    await page.goto(`${service.url}/`);
    const signInPanel = panel(page, 'Sign In');
    await signInPanel.getByLabel('Email').fill('nobody@example.com');
    await signInPanel.getByLabel('Password').fill('wrong-password');
    await signInPanel.getByRole('button', { name: 'Sign In' }).click();
    await expect.poll(() => signInPanel.locator('.form-error').innerText()).toBe('Invalid login');
    await context.close();
  });

  it('shows the home tiles of recent workbooks and teams', async () => {
    const account = newAccount('tia');
    await createAccount(service, account);
    const { page, context } = await openSession(browser);
    await signIn(page, service, account);
    const workbook = await pageApi<{ id: string }>(page, 'POST', '/view/api/workbook/create', {
      name: 'Quarterly Sales',
      description: 'Sales by quarter',
    });
    await pageApi(page, 'POST', '/view/api/recent/add', { entity: 'workbook', id: workbook.id });
    await page.goto(`${service.url}/`);
    const tile = page.locator('.tile', { hasText: 'Quarterly Sales' });
    await tile.waitFor();
    await expect.poll(() => tile.getByRole('link', { name: 'Quarterly Sales' }).getAttribute('href')).toBe(`/workbook/${workbook.id}`);
    await expect.poll(() => tile.getByRole('link', { name: 'Viewer' }).getAttribute('href')).toBe(`/workbook/${workbook.id}/viewer`);
    await expect.poll(() => tile.getByRole('link', { name: 'Designer' }).getAttribute('href')).toBe(`/workbook/${workbook.id}/editor`);
    await expect.poll(() => tile.locator('.tile-time').innerText()).toBe('just now');
    // The ways on stay beside the recent items.
    const recent = page.getByRole('region', { name: 'Recent Workbooks' });
    await expect.poll(() => recent.getByRole('link', { name: 'All workbooks' }).getAttribute('href')).toBe('/workbook/list/all');
    await expect.poll(() => recent.getByRole('link', { name: 'New Workbook' }).getAttribute('href')).toBe('/workbook/create');
    await screenshots(page, 'home-recent');
    expect(await axeViolations(page)).toEqual([]);
    await context.close();
  });
});

describe('validation messages on screen', () => {
  const signInCases: { name: string; email: string; password: string; errors: string[] }[] = [
    { name: 'empty', email: '', password: '', errors: ['Email is required', 'Password is required'] },
    { name: 'blank', email: '   ', password: '       ', errors: ['Email is required', 'Password is required'] },
    { name: 'short password', email: 'a@example.com', password: 'abc', errors: ['Password must be at least 7 characters'] },
    {
      name: 'long e-mail',
      email: `${'a'.repeat(95)}@example.com`,
      password: 'long-enough',
      errors: ['Email must be at most 100 characters'],
    },
  ];
  for (const c of signInCases) {
    it(`sign-in: ${c.name}`, async () => {
      const { page, context, requests } = await openSession(browser);
      await page.goto(`${service.url}/`);
      const form = panel(page, 'Sign In');
      await form.getByLabel('Email').fill(c.email);
      await form.getByLabel('Password').fill(c.password);
      await form.getByRole('button', { name: 'Sign In' }).click();
      await expect.poll(() => fieldErrors(form)).toEqual(c.errors);
      expect(requests.filter((url) => url.includes('/user/login'))).toEqual([]);
      await context.close();
    });
  }

  const signUpCases: { name: string; fill: Record<string, string>; errors: string[] }[] = [
    { name: 'empty', fill: {}, errors: ['Name is required', 'Email is required', 'Password is required'] },
    {
      name: 'long name and password',
      fill: { Name: 'n'.repeat(101), Email: 'b@example.com', Password: 'p'.repeat(73) },
      errors: ['Name must be at most 100 characters', 'Password must be at most 72 bytes (most accented letters and symbols count as 2 or more)'],
    },
  ];
  for (const c of signUpCases) {
    it(`sign-up: ${c.name}`, async () => {
      const { page, context, requests } = await openSession(browser);
      await page.goto(`${service.url}/`);
      const form = panel(page, 'Sign Up');
      for (const [label, value] of Object.entries(c.fill)) await form.getByLabel(label).fill(value);
      await form.getByRole('button', { name: 'Sign Up' }).click();
      await expect.poll(() => fieldErrors(form)).toEqual(c.errors);
      expect(requests.filter((url) => url.includes('/user/create'))).toEqual([]);
      if (c.name === 'empty') await screenshots(page, 'landing-validation');
      await context.close();
    });
  }
});
