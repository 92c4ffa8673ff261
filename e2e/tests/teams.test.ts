// Team pages: the routes below /team, the lists and their tabs, a new team
// saved without members, the member list's rules (stored names read only, the
// only admin's remove button hidden, a stored member added again refused by
// name) and the exact change set of one edited role.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { openSession, screenshots, axeViolations } from '../support/browser';
import { type Account, createAccount, newAccount, notifications, pageApi, setRole, signIn } from '../support/app';
import { type Service } from '../support/service';
import { startSuite, stopSuite } from '../support/suite';

let browser: Browser;
let service: Service;
let manager: Account;
let olga: Account;
let pete: Account;
beforeAll(async () => {
  ({ browser, service } = await startSuite());
  manager = newAccount('manager');
  olga = newAccount('olga');
  pete = newAccount('pete');
  for (const account of [manager, olga, pete]) await createAccount(service, account);
  setRole(service, manager.email, 'manager');
});
afterAll(() => stopSuite({ browser, service }));

interface Team {
  id: string;
  version: number;
  name: string;
  members?: { id: string; member: string; role: string; version: number }[];
}

/**
 * Signs in and waits until the home page's own requests are done: each answer
 * sets a fresh CSRF cookie, and a request of the test sent meanwhile could
 * carry a header read before it.
 */
async function signInQuiet(page: Page, account: Account): Promise<void> {
  await signIn(page, service, account);
  await page.waitForLoadState('networkidle');
}

const userId = (account: Account) => service.sql(`select id from user where email='${account.email}'`).trim();

/** A team made through the API by the signed-in page, with extra members. */
async function makeTeam(page: Page, name: string, members: { account: Account; role: string }[] = []): Promise<Team> {
  const team = await pageApi<Team>(page, 'POST', '/view/api/team/create', { name, description: `${name} description` });
  if (members.length === 0) return team;
  return pageApi<Team>(page, 'POST', '/view/api/team/update', {
    id: team.id,
    members: members.map(({ account, role }) => ({ member: userId(account), role, name: account.name })),
  });
}

const membersTable = (page: Page) => page.getByRole('table', { name: 'Members' });
const memberRow = (page: Page, name: string) => membersTable(page).locator('tr', { hasText: name });

describe('routes', () => {
  it('sends /team to the list "all"; unknown paths and teams are "not found" with the ways on', async () => {
    const { page, context } = await openSession(browser);
    await signInQuiet(page, manager);
    await page.goto(`${service.url}/team`);
    await page.getByRole('heading', { name: 'Teams' }).waitFor();
    expect(new URL(page.url()).pathname).toBe('/team/list/all');
    for (const path of ['/team/list/other', '/team/a/b/c', '/team/x/y']) {
      await page.goto(`${service.url}${path}`);
      await page.getByRole('heading', { name: 'Team not found', level: 1 }).waitFor();
      await page.getByRole('link', { name: 'Go to the teams' }).waitFor();
    }
    await page.goto(`${service.url}/team/${'0'.repeat(32)}`);
    await page.getByText('Team not found (it may be inactive or inaccessible)').waitFor();
    await page.getByRole('link', { name: 'Go to the teams' }).click();
    await page.getByRole('heading', { name: 'Teams', level: 1 }).waitFor();
    expect(new URL(page.url()).pathname).toBe('/team/list/all');
    await context.close();
  });
});

describe('team list', () => {
  it('lists by team role, searches by name and strikes inactive teams through', async () => {
    const { page, context } = await openSession(browser);
    await signInQuiet(page, manager);
    const own = await makeTeam(page, 'Listed Alpha');
    const inactive = await makeTeam(page, 'Listed Retired');
    await pageApi(page, 'POST', '/view/api/team/update', { id: inactive.id, isActive: false });
    // A team the manager is an editor of.
    setRole(service, olga.email, 'manager');
    const olgaPage = (await openSession(browser)).page;
    await signInQuiet(olgaPage, olga);
    const theirs = await makeTeam(olgaPage, 'Listed Beta', [{ account: manager, role: 'editor' }]);
    const other = await makeTeam(olgaPage, 'Listed Gamma');
    await olgaPage.context().close();

    await page.goto(`${service.url}/team/list/all`);
    const rows = page.getByRole('list', { name: 'Teams' }).getByRole('listitem');
    const names = async () => (await rows.locator('.row-name').allInnerTexts()).filter((n) => n.startsWith('Listed'));
    await expect.poll(async () => (await names()).sort()).toEqual(['Listed Alpha', 'Listed Beta', 'Listed Gamma', 'Listed Retired']);
    const row = rows.filter({ hasText: 'Listed Gamma' });
    await expect.poll(() => row.innerText()).toMatch(/created just now/);
    await expect.poll(() => row.locator('.role').innerText()).toBe('None');
    await expect.poll(() => row.locator('.row-description').innerText()).toBe('Listed Gamma description');
    const strike = await rows
      .filter({ hasText: 'Listed Retired' })
      .locator('.row-name')
      .evaluate((a) => getComputedStyle(a).textDecorationLine);
    expect(strike).toBe('line-through');
    await expect.poll(() => page.getByRole('link', { name: 'New Team' }).getAttribute('href')).toBe('/team/create');
    await screenshots(page, 'team-list');
    expect(await axeViolations(page)).toEqual([]);

    await page.getByRole('link', { name: 'Admin of' }).click();
    await expect.poll(async () => (await names()).sort()).toEqual(['Listed Alpha', 'Listed Retired']);
    expect(new URL(page.url()).pathname).toBe('/team/list/admin');
    await page.getByRole('link', { name: 'Member of' }).click();
    await expect.poll(names).toEqual(['Listed Beta']);
    await page.getByRole('link', { name: 'All', exact: true }).click();
    await page.getByRole('searchbox').fill('gAMm');
    await expect.poll(names).toEqual(['Listed Gamma']);
    expect([own.id, theirs.id, other.id]).toHaveLength(3);
    await context.close();
  });

  it('offers "New Team" to managers only', async () => {
    const { page, context } = await openSession(browser);
    await signInQuiet(page, pete);
    await page.goto(`${service.url}/team/list/all`);
    await page.getByRole('heading', { name: 'Teams' }).waitFor();
    await expect.poll(() => page.getByRole('link', { name: 'New Team' }).count()).toBe(0);
    await context.close();
  });
});

describe('team page', () => {
  it('saves a new team without members, then opens it in edit mode with its creator as the only admin', async () => {
    const { page, context } = await openSession(browser);
    await signInQuiet(page, manager);
    await page.goto(`${service.url}/team/list/all`);
    await page.getByRole('link', { name: 'New Team' }).click();
    await page.getByText('New', { exact: true }).waitFor();
    // Saved with empty fields: the checks come first, nothing is sent.
    await page.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => page.locator('.field-error').allInnerTexts()).toEqual(['Name is required', 'Description is required']);
    await page.getByLabel('Name').fill('Fresh Team');
    await page.getByLabel('Description').fill('Made in the browser');
    await screenshots(page, 'team-create');
    const sent = page.waitForRequest((r) => r.url().endsWith('/view/api/team/create'));
    await page.getByRole('button', { name: 'Save' }).click();
    const body = JSON.parse((await sent).postData() ?? '');
    expect(body).toEqual({ name: 'Fresh Team', description: 'Made in the browser', isActive: true });
    await expect.poll(() => notifications(page)).toEqual(['Team Fresh Team created successfully']);
    await expect.poll(() => page.locator('.notice-text b').innerText()).toBe('Fresh Team');
    const id = service.sql("select id from team where name='Fresh Team'").trim();
    await expect.poll(() => new URL(page.url()).pathname).toBe(`/team/${id}/edit`);

    // The creator is the only admin: no remove button on that row.
    await memberRow(page, manager.name).waitFor();
    await expect.poll(() => memberRow(page, manager.name).getByRole('button', { name: 'Remove user from the team' }).count()).toBe(0);
    await expect.poll(() => page.getByRole('button', { name: 'Update' }).isDisabled()).toBe(true);
    await screenshots(page, 'team-edit');
    expect(await axeViolations(page)).toEqual([]);
    // It was recorded as recently used.
    await expect.poll(() => service.sql(`select recent from recent_data where entity='team'`)).toContain(id);
    await context.close();
  });

  it('adds a member by lookup; adding a stored member again is refused by name, before any request', async () => {
    const { page, context, requests } = await openSession(browser);
    await signInQuiet(page, manager);
    const team = await makeTeam(page, 'Twice Team', [{ account: olga, role: 'viewer' }]);
    await page.goto(`${service.url}/team/${team.id}/edit`);
    await memberRow(page, olga.name).waitFor();
    // A stored entry's name is text, not a lookup.
    await expect.poll(() => memberRow(page, olga.name).getByRole('combobox', { name: 'Name' }).count()).toBe(0);
    await expect.poll(() => memberRow(page, olga.name).locator('.entry-name').innerText()).toBe(olga.name);

    const add = async (account: Account) => {
      await page.getByRole('button', { name: 'Add Team Member' }).click();
      const lookup = membersTable(page).locator('tbody tr').first().getByRole('combobox', { name: 'Name' });
      await lookup.fill(account.email.slice(0, 5));
      await page.getByRole('option', { name: `${account.name} <${account.email}>` }).click();
    };
    await add(olga);
    const before = requests.filter((url) => url.endsWith('/view/api/team/update')).length;
    await page.getByRole('button', { name: 'Update' }).click();
    await page.getByText(`Users cannot be added to the team more than once: ${olga.name}`).waitFor();
    expect(requests.filter((url) => url.endsWith('/view/api/team/update')).length).toBe(before);
    await screenshots(page, 'team-member-twice');

    // The new entry is dropped by its remove button; pete goes in instead.
    await membersTable(page).locator('tbody tr').first().getByRole('button', { name: 'Remove user from the team' }).click();
    await add(pete);
    const sent = page.waitForRequest((r) => r.url().endsWith('/view/api/team/update'));
    await page.getByRole('button', { name: 'Update' }).click();
    const body = JSON.parse((await sent).postData() ?? '');
    expect(body.members).toEqual([{ member: userId(pete), name: pete.name, role: 'editor', sys_index: 0 }]);
    await expect.poll(() => notifications(page)).toContain('Team Twice Team updated successfully');
    await expect.poll(() => service.sql(`select count(*) from team_member where team_id='${team.id}'`).trim()).toBe('3');
    // Ordered: the admin first, then by name.
    await expect
      .poll(() => membersTable(page).locator('tbody tr .entry-name').allInnerTexts())
      .toEqual([manager.name, olga.name, pete.name].sort((a, b) => (a === manager.name ? -1 : b === manager.name ? 1 : a.localeCompare(b))));
    await context.close();
  });

  it('sends only the edited member role with the team id and version', async () => {
    const { page, context } = await openSession(browser);
    await signInQuiet(page, manager);
    const team = await makeTeam(page, 'Role Team', [{ account: olga, role: 'editor' }]);
    const olgaEntry = team.members!.find((m) => m.member === userId(olga))!;
    await page.goto(`${service.url}/team/${team.id}`);
    // View mode: no actions, an "Edit" button for a team admin who is a manager.
    await memberRow(page, olga.name).waitFor();
    await expect.poll(() => membersTable(page).getByRole('columnheader', { name: 'Actions' }).count()).toBe(0);
    await screenshots(page, 'team-view');
    await page.getByRole('button', { name: 'Edit' }).click();
    await expect.poll(() => new URL(page.url()).pathname).toBe(`/team/${team.id}/edit`);

    await memberRow(page, olga.name).getByRole('combobox', { name: 'Role' }).selectOption('viewer');
    const sent = page.waitForRequest((r) => r.url().endsWith('/view/api/team/update'));
    await page.getByRole('button', { name: 'Update' }).click();
    const body = JSON.parse((await sent).postData() ?? '');
    const index = (await membersTable(page).locator('tbody tr').allInnerTexts()).findIndex((text) => text.includes(olga.name));
    expect(body).toEqual({
      id: team.id,
      version: expect.any(Number),
      members: [{ id: olgaEntry.id, version: olgaEntry.version, role: 'viewer', sys_index: index }],
    });
    await expect.poll(() => service.sql(`select role from team_member where id='${olgaEntry.id}'`).trim()).toBe('viewer');
    await expect.poll(() => memberRow(page, olga.name).getByRole('combobox', { name: 'Role' }).inputValue()).toBe('viewer');

    // Removing olga marks the entry; the removal goes with id, version and the delete action.
    await memberRow(page, olga.name).getByRole('button', { name: 'Remove user from the team' }).click();
    const sent2 = page.waitForRequest((r) => r.url().endsWith('/view/api/team/update'));
    await page.getByRole('button', { name: 'Update' }).click();
    const body2 = JSON.parse((await sent2).postData() ?? '');
    expect(body2.members).toEqual([{ id: olgaEntry.id, version: olgaEntry.version + 1, sys_action: 'delete', sys_index: index }]);
    await expect.poll(() => service.sql(`select count(*) from team_member where id='${olgaEntry.id}'`).trim()).toBe('0');
    await expect.poll(() => memberRow(page, olga.name).count()).toBe(0);
    await context.close();
  });

  it('takes back a removal with Undo: nothing is sent, and the removed row stays readable', async () => {
    const { page, context } = await openSession(browser);
    await signInQuiet(page, manager);
    const team = await makeTeam(page, 'Undo Team', [{ account: pete, role: 'editor' }]);
    await page.goto(`${service.url}/team/${team.id}/edit`);
    // The team's name is the page's visible heading.
    await expect.poll(() => page.getByRole('heading', { level: 1 }).innerText()).toBe('Undo Team');
    await expect.poll(() => page.getByRole('heading', { level: 1 }).isVisible()).toBe(true);
    await memberRow(page, pete.name).getByRole('button', { name: 'Remove user from the team' }).click();
    const undo = memberRow(page, pete.name).getByRole('button', { name: `Undo removal of ${pete.name}` });
    await expect.poll(() => undo.count()).toBe(1);
    await expect.poll(() => page.getByRole('button', { name: 'Update' }).isEnabled()).toBe(true);
    // The removed row passes the contrast rules like every other.
    expect(await axeViolations(page)).toEqual([]);
    await screenshots(page, 'team-member-removed');
    await undo.click();
    await expect.poll(() => memberRow(page, pete.name).getByRole('button', { name: 'Remove user from the team' }).count()).toBe(1);
    await expect.poll(() => memberRow(page, pete.name).getByRole('combobox', { name: 'Role' }).inputValue()).toBe('editor');
    // Back as stored: nothing to update.
    await expect.poll(() => page.getByRole('button', { name: 'Update' }).isEnabled()).toBe(false);
    await expect.poll(() => service.sql(`select count(*) from team_member where team_id='${team.id}' and member_id='${userId(pete)}'`).trim()).toBe('1');
    await context.close();
  });

  it('refuses a member list without an admin, and shows the workbooks the team reaches', async () => {
    const { page, context } = await openSession(browser);
    await signInQuiet(page, manager);
    const team = await makeTeam(page, 'Admin Team', [{ account: olga, role: 'admin' }]);
    const workbook = await pageApi<{ id: string }>(page, 'POST', '/view/api/workbook/create', { name: 'Team Book', description: 'd' });
    await pageApi(page, 'POST', '/view/api/workbook/update', { id: workbook.id, acl: [{ team: team.id, role: 'viewer' }] });
    await page.goto(`${service.url}/team/${team.id}/edit`);
    await memberRow(page, olga.name).waitFor();
    // Two admins: both may be removed.
    await expect.poll(() => membersTable(page).getByRole('button', { name: 'Remove user from the team' }).count()).toBe(2);
    await memberRow(page, olga.name).getByRole('button', { name: 'Remove user from the team' }).click();
    // Now the manager is the only admin left: the button is gone.
    await expect.poll(() => memberRow(page, manager.name).getByRole('button', { name: 'Remove user from the team' }).count()).toBe(0);
    await memberRow(page, manager.name).getByRole('combobox', { name: 'Role' }).selectOption('editor');
    await page.getByRole('button', { name: 'Update' }).click();
    await page.getByText('Atleast one member should be the admin of the team').waitFor();

    await page.getByRole('tab', { name: 'Workbook' }).click();
    const table = page.getByRole('table', { name: 'Workbooks of the team' });
    await table.getByRole('link', { name: 'Team Book' }).waitFor();
    await expect.poll(() => table.getByRole('link', { name: 'Team Book' }).getAttribute('href')).toBe(`/workbook/${workbook.id}`);
    await expect.poll(() => table.locator('tbody tr').first().innerText()).toMatch(/Viewer/);
    await screenshots(page, 'team-workbooks');
    await context.close();
  });

  it('shows a team read only to a member who is not its admin, without the Edit button', async () => {
    const { page, context } = await openSession(browser);
    await signInQuiet(page, manager);
    const team = await makeTeam(page, 'Read Team', [{ account: pete, role: 'editor' }]);
    await context.close();
    const session = await openSession(browser);
    await signInQuiet(session.page, pete);
    await session.page.goto(`${service.url}/team/${team.id}/edit`);
    await memberRow(session.page, pete.name).waitFor();
    await expect.poll(() => session.page.getByRole('button', { name: 'Edit' }).count()).toBe(0);
    await expect.poll(() => session.page.getByRole('button', { name: 'Add Team Member' }).count()).toBe(0);
    await expect.poll(() => session.page.getByLabel('Active').count()).toBe(0);
    await session.context.close();
  });
});
