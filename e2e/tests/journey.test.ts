// One whole journey of two people in two browser contexts, all of it in the
// browser: a manager makes a team on the team page with a colleague added by
// the user lookup, and a workbook on the workbook page granted to the team by
// the team lookup; the colleague opens the team page; the colleague designs
// and saves the workbook under the lock; the manager's workbook list offers
// the "Unlock" tag to the holder only, so not to the manager; the manager
// meets the lock, forces it open as the workbook's admin and releases it; the
// colleague views the saved content; both home pages list what they opened.

import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { type Account, createAccount, newAccount, notifications, setRole, signIn } from '../support/app';
import { ApiClient, readWorkbook } from '../support/api';
import { openSession, screenshots } from '../support/browser';
import { type LibraryHost } from '../support/library';
import { answerQuestion } from '../support/questions';
import { type Service } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
let host: LibraryHost;

beforeAll(async () => {
  ({ browser, service, host } = await startSuite({ library: true }));
});
afterAll(() => stopSuite({ browser, service, host }));

const configBox = (page: Page) => page.getByRole('textbox', { name: 'Workbook configuration' });
const toolbarButton = (page: Page, name: string) => page.locator('.workbook-toolbar').getByRole('button', { name, exact: true });

const membersTable = (page: Page) => page.getByRole('table', { name: 'Members' });
const aclTable = (page: Page) => page.getByRole('table', { name: 'Access List' });
const listRow = (page: Page, name: string) => page.getByRole('list', { name: 'Workbooks' }).getByRole('listitem').filter({ hasText: name });
const tagsOf = (page: Page, name: string) => listRow(page, name).locator('.tags > *').allInnerTexts();

/** Each member row of the team page as "name role" (the role read from its select in edit mode). */
async function memberRoles(page: Page): Promise<string[]> {
  const rows = await membersTable(page).locator('tbody tr').all();
  return Promise.all(
    rows.map(async (row) => {
      const name = await row.locator('.entry-name').innerText();
      const role = await row
        .locator('td')
        .nth(1)
        .evaluate((cell) => {
          const select = cell.querySelector('select');
          return (select ? (select.selectedOptions[0]?.text ?? '') : (cell as HTMLElement).innerText).trim();
        });
      return `${name} ${role}`;
    }),
  );
}

/**
 * The body of the page's report that an item of this kind was opened, once the
 * service accepted it (a first refusal for a CSRF token turned stale meanwhile
 * is retried by the client).
 */
async function recentAdded(page: Page, entity: string): Promise<unknown> {
  const accepted = await page.waitForResponse(
    (r) => r.url().endsWith('/view/api/recent/add') && r.ok() && JSON.parse(r.request().postData() ?? '{}').entity === entity,
  );
  return JSON.parse(accepted.request().postData() ?? '{}');
}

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

  // The manager's team, with the colleague added on the Members tab by the
  // user lookup (as an editor, the new entry's role). Opening the saved team
  // records it as recently used.
  await manager.page.goto(`${service.url}/team/list/all`);
  await manager.page.getByRole('link', { name: 'New Team' }).click();
  await manager.page.getByLabel('Name').fill('Analysts');
  await manager.page.getByLabel('Description').fill('The analysis team');
  await manager.page.getByRole('tab', { name: 'Members' }).click();
  await manager.page.getByRole('button', { name: 'Add Team Member' }).click();
  await membersTable(manager.page).locator('tbody tr').first().getByRole('combobox', { name: 'Name' }).fill(memberAccount.email.slice(0, 5));
  await manager.page.getByRole('option', { name: `${memberAccount.name} <${memberAccount.email}>` }).click();
  const teamSent = manager.page.waitForRequest((r) => r.url().endsWith('/view/api/team/create'));
  const managerTeamRecent = recentAdded(manager.page, 'team');
  await manager.page.getByRole('button', { name: 'Save' }).click();
  expect(JSON.parse((await teamSent).postData() ?? '')).toEqual({
    name: 'Analysts',
    description: 'The analysis team',
    isActive: true,
    members: [{ member: memberApi.user.id, name: memberAccount.name, role: 'editor', sys_index: 0 }],
  });
  await expect.poll(() => notifications(manager.page)).toContain('Team Analysts created successfully');
  await manager.page.waitForURL(/\/team\/[0-9a-f]{32}\/edit$/);
  const teamId = new URL(manager.page.url()).pathname.split('/')[2]!;
  expect(await managerTeamRecent).toEqual({ entity: 'team', id: teamId });
  await expect.poll(() => memberRoles(manager.page)).toEqual([`${managerAccount.name} Admin`, `${memberAccount.name} Editor`]);

  // The workbook, granted to the team on the Access List tab by the team lookup.
  await manager.page.goto(`${service.url}/workbook/list/all`);
  await manager.page.getByRole('link', { name: 'New Workbook' }).click();
  await manager.page.getByLabel('Name').fill('Quarterly figures');
  await manager.page.getByLabel('Description').fill('Figures per quarter');
  await manager.page.getByRole('tab', { name: 'Access List' }).click();
  await manager.page.getByRole('button', { name: 'Add Access' }).click();
  await aclTable(manager.page).locator('tbody tr').first().getByRole('combobox', { name: 'Team' }).fill('Anal');
  await manager.page.getByRole('option', { name: 'Analysts' }).click();
  const workbookSent = manager.page.waitForRequest((r) => r.url().endsWith('/view/api/workbook/create'));
  await manager.page.getByRole('button', { name: 'Save' }).click();
  expect(JSON.parse((await workbookSent).postData() ?? '')).toEqual({
    name: 'Quarterly figures',
    description: 'Figures per quarter',
    isActive: true,
    acl: [{ team: teamId, teamName: 'Analysts', role: 'editor', sys_index: 0 }],
  });
  await expect.poll(() => notifications(manager.page)).toContain('Workbook Quarterly figures created successfully');
  await manager.page.waitForURL(/\/workbook\/[0-9a-f]{32}\/edit$/);
  const workbook = { id: new URL(manager.page.url()).pathname.split('/')[2]! };
  const teamRow = aclTable(manager.page).locator('tbody tr', { hasText: 'Analysts' });
  await teamRow.waitFor();
  await expect.poll(() => teamRow.innerText()).toMatch(/Editor/);

  // The colleague opens the team page: read only, both members listed, and
  // recorded as recently used.
  const memberTeamRecent = recentAdded(member.page, 'team');
  await member.page.goto(`${service.url}/team/${teamId}`);
  await expect.poll(() => memberRoles(member.page)).toEqual([`${managerAccount.name} Admin`, `${memberAccount.name} Editor`]);
  await expect.poll(() => member.page.getByRole('button', { name: 'Edit' }).count()).toBe(0);
  expect(await memberTeamRecent).toEqual({ entity: 'team', id: teamId });

  // The colleague opens the designer: the lock is theirs.
  await member.page.goto(`${service.url}/workbook/${workbook.id}/editor`);
  await configBox(member.page).waitFor();
  await expect.poll(async () => JSON.parse(await configBox(member.page).inputValue())).toEqual({});
  expect((await readWorkbook(managerApi, workbook.id)).lockedBy).toBe(memberApi.user.id);

  // They design and save.
  const designed = { title: 'Quarterly figures', charts: [{ kind: 'bar', by: 'quarter' }] };
  await configBox(member.page).fill(JSON.stringify(designed, null, 2));
  await toolbarButton(member.page, 'Save').click();
  await expect.poll(() => notifications(member.page)).toContain('Workbook Quarterly figures saved successfully');

  // The workbook lists: the "Unlock" tag is for the lock's holder only. The
  // colleague sees it (in a second tab, the designer stays open); the manager,
  // the workbook's admin, does not while the colleague holds the lock.
  const memberList = await member.context.newPage();
  await memberList.goto(`${service.url}/workbook/list/all`);
  await expect.poll(() => tagsOf(memberList, 'Quarterly figures')).toEqual(['Viewer', 'Designer', 'Unlock']);
  await expect.poll(() => listRow(memberList, 'Quarterly figures').locator('.role').innerText()).toBe('Editor');
  await memberList.close();
  await manager.page.goto(`${service.url}/workbook/list/all`);
  await expect.poll(() => tagsOf(manager.page, 'Quarterly figures')).toEqual(['Viewer', 'Designer', 'Locked']);
  await expect.poll(() => listRow(manager.page, 'Quarterly figures').locator('.role').innerText()).toBe('Admin');
  await screenshots(manager.page, 'journey-workbook-list-locked');
  expect((await readWorkbook(managerApi, workbook.id)).lockedBy).toBe(memberApi.user.id);

  // The manager meets the lock in the designer and, as the workbook's admin, forces it.
  await manager.page.goto(`${service.url}/workbook/${workbook.id}/editor`);
  await manager.page.locator('.lock-message').waitFor();
  await expect
    .poll(() => manager.page.locator('.lock-message p').allInnerTexts())
    .toEqual(['This workbook is already locked', 'Another user started editing it just now.', 'Would you like to force unlock to edit? Force Unlock']);
  await manager.page.getByRole('button', { name: 'Force Unlock' }).click();
  expect((await answerQuestion(manager.page, true)).title).toBe('Force the lock open?');
  await configBox(manager.page).waitFor();
  await expect.poll(async () => JSON.parse(await configBox(manager.page).inputValue())).toEqual(designed);
  expect((await readWorkbook(managerApi, workbook.id)).lockedBy).toBe(managerApi.user.id);
  await screenshots(manager.page, 'journey-designer-after-force-unlock');

  // The manager leaves with "Unlock", back to the page before (the workbook
  // list): the workbook is free again.
  await toolbarButton(manager.page, 'Unlock').click();
  await manager.page.waitForURL(`${service.url}/workbook/list/all`);
  await expect.poll(async () => (await readWorkbook(managerApi, workbook.id)).lockedBy ?? null).toBe(null);

  // The colleague's viewer shows what they saved.
  await member.page.goto(`${service.url}/workbook/${workbook.id}/viewer`);
  const viewer = member.page.getByRole('region', { name: 'Workbook viewer' });
  await viewer.waitFor();
  await expect.poll(async () => JSON.parse(await viewer.locator('pre').innerText())).toEqual(designed);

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
    await expect.poll(() => tile.getByRole('link', { name: 'Quarterly figures' }).getAttribute('href')).toBe(`/workbook/${workbook.id}`);
    await expect.poll(() => tile.getByRole('link', { name: 'Viewer' }).getAttribute('href')).toBe(`/workbook/${workbook.id}/viewer`);
    await expect.poll(() => tile.getByRole('link', { name: 'Designer' }).getAttribute('href')).toBe(`/workbook/${workbook.id}/editor`);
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
