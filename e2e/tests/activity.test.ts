// The audit trail as administrators read it: the Activity page's sentences, times and
// filters, and a workbook's Activity tab for its admins.

import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { createAccount, newAccount, pageApi, setRole, signIn } from '../support/app';
import { lookAt, openSession } from '../support/browser';
import { type Service } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
beforeAll(async () => {
  ({ browser, service } = await startSuite());
});
afterAll(() => stopSuite({ browser, service }));

interface Record {
  id: string;
}

it('an administrator reads who did what, filters it, and a workbook shows its own', async () => {
  const ana = newAccount('ana');
  await createAccount(service, ana);
  setRole(service, ana.email, 'admin');
  const { page, context } = await openSession(browser);
  await signIn(page, service, ana);
  const team = await pageApi<Record>(page, 'POST', '/view/api/team/create', { name: 'Sales', description: 'd' });
  const wb = await pageApi<Record>(page, 'POST', '/view/api/workbook/create', { name: 'Q3 plan', description: 'd' });
  await pageApi(page, 'POST', '/view/api/workbook/update', { id: wb.id, acl: [{ team: team.id, role: 'editor' }] });

  await page.locator('.nav-links').getByRole('link', { name: 'Activity', exact: true }).click();
  await page.getByRole('heading', { name: 'Activity', level: 1 }).waitFor();
  const list = page.getByRole('list', { name: 'Activity' });
  const grant = list.getByText(`${ana.name} gave Sales team the editor role on Q3 plan`);
  await grant.waitFor();
  // Newest first, the time relative, the exact time on hover.
  const first = list.locator('li').first();
  await expect.poll(() => first.locator('.activity-sentence').innerText()).toBe(`${ana.name} gave Sales team the editor role on Q3 plan`);
  await expect.poll(() => first.locator('time').innerText()).toBe('just now');
  const at = await first.locator('time').getAttribute('datetime');
  await expect.poll(() => first.locator('time').getAttribute('title')).toContain(new Date(at ?? '').toISOString());
  for (const text of [`${ana.name} created team Sales`, `${ana.name} created workbook Q3 plan`, `${ana.name} signed in`, `${ana.name} signed up`]) {
    await list.getByText(text, { exact: true }).waitFor();
  }
  expect(await lookAt(page, 'activity')).toEqual([]);

  // What: teams only.
  await page.getByLabel('What').selectOption({ label: 'Teams' });
  await list.getByText(`${ana.name} created team Sales`).waitFor();
  await grant.waitFor({ state: 'detached' });
  await expect.poll(() => list.locator('li').count()).toBe(1);
  // On: one object, chosen from its row; the export takes the same filters.
  await page.getByLabel('What').selectOption({ label: 'Everything' });
  await grant.waitFor();
  await list.locator('li', { hasText: 'created workbook Q3 plan' }).getByRole('button', { name: 'only this workbook' }).click();
  await list.getByText(`${ana.name} created team Sales`).waitFor({ state: 'detached' });
  await expect.poll(() => list.locator('li').count()).toBe(2);
  const href = await page.getByRole('link', { name: 'Export (JSON lines)' }).getAttribute('href');
  expect(href).toBe(`/view/api/audit/export?object=${wb.id}`);
  const exported = await page.evaluate(async (url) => (await fetch(url)).text(), href ?? '');
  expect(
    exported
      .trim()
      .split('\n')
      .map((line) => (JSON.parse(line) as { action: string }).action),
  ).toEqual(['workbook.changed', 'workbook.created']);

  // The workbook's own tab.
  await page.goto(`${service.url}/workbook/${wb.id}`);
  await page.getByRole('tab', { name: 'Activity' }).click();
  const tab = page.getByRole('list', { name: 'Workbook activity' });
  await tab.getByText(`${ana.name} gave Sales team the editor role on Q3 plan`).waitFor();
  await tab.getByText(`${ana.name} created workbook Q3 plan`).waitFor();
  expect(await lookAt(page, 'workbook-activity')).toEqual([]);
  await context.close();
});

it('a workbook editor sees no Activity tab and no Activity page', async () => {
  const owner = newAccount('owner');
  const eve = newAccount('eve');
  await createAccount(service, owner);
  await createAccount(service, eve);
  const { page, context } = await openSession(browser);
  await signIn(page, service, owner);
  const wb = await pageApi<Record>(page, 'POST', '/view/api/workbook/create', { name: 'Shared', description: 'd' });
  const users = await pageApi<{ id: string; email: string }[]>(page, 'GET', `/view/api/user/lov?q=${encodeURIComponent(eve.email)}`);
  await pageApi(page, 'POST', '/view/api/workbook/update', { id: wb.id, acl: [{ user: users[0]!.id, role: 'editor' }] });
  await context.close();

  const session = await openSession(browser);
  await signIn(session.page, service, eve);
  await session.page.goto(`${service.url}/workbook/${wb.id}`);
  await session.page.getByRole('tab', { name: 'History' }).waitFor();
  await expect.poll(() => session.page.getByRole('tab', { name: 'Activity' }).count()).toBe(0);
  await expect.poll(() => session.page.locator('.nav-links').getByRole('link', { name: 'Activity' }).count()).toBe(0);
  await session.page.goto(`${service.url}/activity`);
  await session.page.getByRole('heading', { name: 'Page not found' }).waitFor();
  await session.context.close();
});
