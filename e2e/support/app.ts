// Steps through the client that several test files share.

import type { Page } from 'playwright-core';
import type { Service } from './service';

export interface Account {
  name: string;
  email: string;
  password: string;
}

let counter = 0;
export function newAccount(prefix = 'user'): Account {
  counter++;
  return { name: `${prefix} ${counter}`, email: `${prefix}${counter}@example.com`, password: `secret-${counter}x` };
}

/** Creates a local account through the API (as the landing view's sign-up does). */
export async function createAccount(service: Service, account: Account): Promise<void> {
  const res = await fetch(`${service.url}/view/api/user/create`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ...account, role: 'editor' }),
  });
  if (!res.ok) throw new Error(`sign-up of ${account.email}: ${res.status} ${await res.text()}`);
}

/** Gives an account a system role directly in the database. */
export function setRole(service: Service, email: string, role: string): void {
  service.sql(`update user set role='${role}' where email='${email}'`);
}

/** Signs in through the landing view's form and waits for the home page. */
export async function signIn(page: Page, service: Service, account: Account): Promise<void> {
  await page.goto(`${service.url}/`);
  const panel = page.locator('section', { has: page.getByRole('heading', { name: 'Sign In' }) });
  await panel.getByLabel('Email').fill(account.email);
  await panel.getByLabel('Password').fill(account.password);
  await panel.getByRole('button', { name: 'Sign In' }).click();
  // The signed-in navigation bar (its menu may be folded on a narrow screen).
  await page.locator('nav .nav-menu').waitFor({ state: 'attached', timeout: 15_000 });
}

/** Calls the API from inside the page, with the page's cookies and CSRF header. */
export async function pageApi<T = unknown>(page: Page, method: string, path: string, body?: unknown): Promise<T> {
  return page.evaluate(
    async ({ method, path, body }) => {
      const token = document.cookie
        .split(';')
        .map((part) => part.trim().split('='))
        .find(([name]) => name === 'csrf_token')?.[1];
      const res = await fetch(path, {
        method,
        headers: { 'Content-Type': 'application/json', ...(token ? { 'X-CSRF-TOKEN': token } : {}) },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
      return (JSON.parse(text) as { data: unknown }).data;
    },
    { method, path, body },
  ) as Promise<T>;
}

/** Text of the notifications now shown. */
export function notifications(page: Page): Promise<string[]> {
  return page.locator('.notice-text').allInnerTexts();
}
