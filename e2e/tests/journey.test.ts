// One whole journey of two people in two browser contexts: a manager makes a
// team with a colleague in it and a workbook granted to the team; the
// colleague designs and saves it under the lock; the manager meets the lock,
// forces it open as the workbook's admin and releases it; the colleague
// views the saved content; both home pages list what they opened.
//
// The team, its member, the workbook and its grant are made through the
// service's API here, as the team and workbook pages send them; so is the
// team page's report that a team was opened. Everything else goes through
// the browser.

import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { type Account, createAccount, newAccount, notifications, pageApi, setRole, signIn } from '../support/app';
import { ApiClient, readWorkbook } from '../support/api';
import { launchBrowser, openSession, screenshots } from '../support/browser';
import { type LibraryHost, startLibraryHost } from '../support/library';
import { type Service, startService } from '../support/service';

let browser: Browser;
let service: Service;
let host: LibraryHost;

beforeAll(async () => {
  host = await startLibraryHost();
  [browser, service] = await Promise.all([launchBrowser(), startService({ env: host.env })]);
});
afterAll(async () => {
  await browser?.close();
  await service?.stop();
  await host?.stop();
});

const configBox = (page: Page) => page.getByRole('textbox', { name: 'Workbook configuration' });
const toolbarButton = (page: Page, name: string) => page.locator('.workbook-toolbar').getByRole('button', { name, exact: true });

async function recentTiles(page: Page, column: string): Promise<string[]> {
  const section = page.getByRole('region', { name: column });
  await section.locator('.tile').first().waitFor();
  return section.locator('.tile').allInnerTexts();
}

it('a team, a shared workbook, the lock between two people, the viewer and the recent lists', async () => {
  const managerAccount: Account = newAccount('manager');
  const memberAccount: Account = newAccount('member');
  await createAccount(service, managerAccount);
  await createAccount(service, memberAccount);
  setRole(service, managerAccount.email, 'manager');
  const managerApi = await ApiClient.signIn(service, managerAccount);
  const memberApi = await ApiClient.signIn(service, memberAccount);

  const manager = await openSession(browser);
  const member = await openSession(browser);
  await signIn(manager.page, service, managerAccount);
  await signIn(member.page, service, memberAccount);

  // The manager's team with the colleague as editor (the team page's save) ...
  const team = await pageApi<{ id: string; name: string }>(manager.page, 'POST', '/view/api/team/create', {
    name: 'Analysts',
    description: 'The analysis team',
    members: [{ member: memberApi.user.id, role: 'editor', name: memberAccount.name }],
  });
  // ... and a workbook granted to the team (the workbook page's save).
  const workbook = await pageApi<{ id: string; name: string }>(manager.page, 'POST', '/view/api/workbook/create', {
    name: 'Quarterly figures',
    description: 'Figures per quarter',
    acl: [{ team: team.id, role: 'editor' }],
  });
  // Both open the team page, which reports it as recently used.
  for (const who of [manager, member]) {
    await pageApi(who.page, 'POST', '/view/api/recent/add', { entity: 'team', id: team.id });
  }

  // The colleague opens the designer: the lock is theirs.
  await member.page.goto(`${service.url}/workbook/${workbook.id}/editor`);
  await configBox(member.page).waitFor();
  expect(JSON.parse(await configBox(member.page).inputValue())).toEqual({});
  expect((await readWorkbook(managerApi, workbook.id)).lockedBy).toBe(memberApi.user.id);

  // They design and save.
  const designed = { title: 'Quarterly figures', charts: [{ kind: 'bar', by: 'quarter' }] };
  await configBox(member.page).fill(JSON.stringify(designed, null, 2));
  await toolbarButton(member.page, 'Save').click();
  await expect.poll(() => notifications(member.page)).toContain('Workbook Quarterly figures saved successfully');

  // The workbook list tells the manager who holds the lock (the list's "Unlock"
  // tag is for the holder only): here, not the manager.
  const listed = await managerApi.call<{ id: string; lockedBy?: string; role: string }[]>('GET', '/view/api/workbook/list/my');
  expect(listed.find((w) => w.id === workbook.id)).toMatchObject({ lockedBy: memberApi.user.id, role: 'admin' });

  // The manager meets the lock in the designer and, as the workbook's admin, forces it.
  await manager.page.goto(`${service.url}/workbook/${workbook.id}/editor`);
  await manager.page.locator('.lock-message').waitFor();
  expect(await manager.page.locator('.lock-message p').allInnerTexts()).toEqual([
    'This workbook is already locked',
    'Would you like to force unlock to edit? Force Unlock',
  ]);
  await manager.page.getByRole('button', { name: 'Force Unlock' }).click();
  await configBox(manager.page).waitFor();
  expect(JSON.parse(await configBox(manager.page).inputValue())).toEqual(designed);
  expect((await readWorkbook(managerApi, workbook.id)).lockedBy).toBe(managerApi.user.id);
  await screenshots(manager.page, 'journey-designer-after-force-unlock');

  // The manager leaves with "Unlock": the workbook is free again.
  await toolbarButton(manager.page, 'Unlock').click();
  await manager.page.waitForURL(`${service.url}/`);
  await expect.poll(async () => (await readWorkbook(managerApi, workbook.id)).lockedBy ?? null).toBe(null);

  // The colleague's viewer shows what they saved.
  await member.page.goto(`${service.url}/workbook/${workbook.id}/viewer`);
  const viewer = member.page.getByRole('region', { name: 'Workbook viewer' });
  await viewer.waitFor();
  expect(JSON.parse(await viewer.locator('pre').innerText())).toEqual(designed);

  // Both home pages list the workbook and the team.
  for (const [who, name] of [
    [manager, 'manager'],
    [member, 'member'],
  ] as const) {
    await who.page.goto(`${service.url}/`);
    const workbooks = await recentTiles(who.page, 'Recent Workbooks');
    expect(workbooks).toHaveLength(1);
    expect(workbooks[0]).toMatch(/^Quarterly figures\s+just now\s+Viewer\s+Designer$/);
    const tile = who.page.getByRole('region', { name: 'Recent Workbooks' }).locator('.tile').first();
    await expect(tile.getByRole('link', { name: 'Quarterly figures' }).getAttribute('href')).resolves.toBe(`/workbook/${workbook.id}`);
    await expect(tile.getByRole('link', { name: 'Viewer' }).getAttribute('href')).resolves.toBe(`/workbook/${workbook.id}/viewer`);
    await expect(tile.getByRole('link', { name: 'Designer' }).getAttribute('href')).resolves.toBe(`/workbook/${workbook.id}/editor`);
    const teams = await recentTiles(who.page, 'Recent Teams');
    expect(teams).toHaveLength(1);
    expect(teams[0]).toMatch(/^Analysts\s+just now$/);
    await screenshots(who.page, `journey-home-${name}`);
  }

  // From the home page's tile the viewer opens inside the app.
  await member.page.getByRole('region', { name: 'Recent Workbooks' }).getByRole('link', { name: 'Viewer' }).click();
  await member.page.getByRole('region', { name: 'Workbook viewer' }).waitFor();
  await member.page.locator('.workbook-toolbar').getByRole('button', { name: 'Cancel' }).click();
  await member.page.getByRole('heading', { name: 'Recent Workbooks' }).waitFor();

  await manager.context.close();
  await member.context.close();
});
