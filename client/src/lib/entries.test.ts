// Index: normalisation, ordering, the only admin, entries in change sets,
// member list messages, access entry and list messages, workbook tags, unlock.

import { describe, expect, it } from 'vitest';
import type { User } from './appdata';
import { accessEntryError } from './records';
import {
  TEXT_ACCESS_NO_ADMIN,
  TEXT_MEMBER_NO_ADMIN,
  TEXT_NOT_BOTH,
  TEXT_USER_OR_TEAM,
  accessListError,
  canUnlock,
  entryForChanges,
  isOnlyAdmin,
  memberListError,
  normaliseEntry,
  orderEntries,
  prepareAccess,
  prepareMembers,
  workbookTags,
  type AccessEntry,
  type MemberEntry,
} from './entries';

describe('normaliseEntry', () => {
  const cases: [Record<string, unknown>, boolean][] = [
    [{}, true],
    [{ is_active: 1 }, true],
    [{ is_active: true }, true],
    [{ is_active: 0 }, false],
    [{ is_active: false }, false],
    [{ is_active: null }, false],
    [{ is_active: '1' }, false],
  ];
  for (const [extra, active] of cases) {
    it(`${JSON.stringify(extra)} is ${active ? 'active' : 'inactive'}`, () => {
      const entry = normaliseEntry({ id: 'm1', role: 'editor', ...extra });
      expect(entry.isActive).toBe(active);
      expect(entry.roleName).toBe('Editor');
      expect('is_active' in entry).toBe(false);
    });
  }
  it('labels every role', () => {
    expect(['admin', 'editor', 'viewer', ''].map((role) => normaliseEntry({ role }).roleName)).toEqual(['Admin', 'Editor', 'Viewer', 'None']);
  });
});

describe('ordering', () => {
  it('puts admins first, then orders by name without regard to case, keeping ties', () => {
    const members = [
      { member: '1', name: 'zed', role: 'editor' },
      { member: '2', name: 'Bob', role: 'admin' },
      { member: '3', name: 'amy', role: 'viewer' },
      { member: '4', name: 'Al', role: 'admin' },
      { member: '5', name: 'Amy', role: 'editor' },
    ] as MemberEntry[];
    expect(prepareMembers(members).map((entry) => entry.member)).toEqual(['4', '2', '3', '5', '1']);
  });
  it("orders access entries by the user's or the team's name", () => {
    const acl: AccessEntry[] = [
      { user: 'u1', userName: 'Yan', role: 'viewer' },
      { team: 't1', teamName: 'Blue team', role: 'editor' },
      { user: 'u2', userName: 'Xia', role: 'admin' },
      { team: 't2', teamName: 'Alpha', role: 'viewer' },
    ];
    expect(prepareAccess(acl).map((entry) => entry.userName ?? entry.teamName)).toEqual(['Xia', 'Alpha', 'Blue team', 'Yan']);
  });
  it('leaves the list given alone', () => {
    const list = [
      { name: 'b', role: 'x' },
      { name: 'a', role: 'x' },
    ];
    orderEntries(list, (entry) => entry.name);
    expect(list.map((entry) => entry.name)).toEqual(['b', 'a']);
  });
});

describe('isOnlyAdmin', () => {
  const a = { id: 'a', role: 'admin' };
  const b = { id: 'b', role: 'admin' };
  const c = { id: 'c', role: 'editor' };
  it('is true for the one admin', () => expect(isOnlyAdmin([a, c], a)).toBe(true));
  it('is false while another admin stays', () => expect(isOnlyAdmin([a, b, c], a)).toBe(false));
  it('counts an admin marked for removal as gone', () => expect(isOnlyAdmin([a, { ...b, sys_action: 'delete' }], a)).toBe(true));
  it('is false for other roles', () => expect(isOnlyAdmin([a, c], c)).toBe(false));
});

describe('entryForChanges', () => {
  it('drops display members and the empty members of a new entry', () => {
    expect(entryForChanges({ member: 'u', name: 'U', role: 'editor', roleName: 'Editor', isActive: true, _key: 'new-1', user: null, team: '' })).toEqual({
      member: 'u',
      name: 'U',
      role: 'editor',
    });
  });
  it("keeps a stored entry's members", () => {
    expect(entryForChanges({ id: 'x', version: 2, role: 'viewer', roleName: 'Viewer', user: null })).toEqual({
      id: 'x',
      version: 2,
      role: 'viewer',
      user: null,
    });
  });
});

describe('memberListError', () => {
  const admin: MemberEntry = { id: 'm1', member: 'u1', name: 'Ann', role: 'admin' };
  const olga: MemberEntry = { id: 'm2', member: 'u2', name: 'Olga', role: 'editor' };
  const cases: { name: string; list: MemberEntry[]; creating: boolean; error?: string }[] = [
    { name: 'a stored list with an admin', list: [admin, olga], creating: false },
    { name: 'a new team without members', list: [], creating: true },
    { name: 'a new team without an admin', list: [{ member: 'u2', name: 'Olga', role: 'editor' }], creating: true },
    { name: 'no admin left', list: [{ ...admin, role: 'editor' }, olga], creating: false, error: TEXT_MEMBER_NO_ADMIN },
    { name: 'the admin removed', list: [{ ...admin, sys_action: 'delete' }, olga], creating: false, error: TEXT_MEMBER_NO_ADMIN },
    {
      name: 'a stored member added again',
      list: [{ member: 'u2', name: 'Olga', role: 'viewer' }, admin, olga],
      creating: false,
      error: 'Users cannot be added to the team more than once: Olga',
    },
    {
      name: 'the same new user twice',
      list: [{ member: 'u3', name: 'Pete', role: 'viewer' }, { member: 'u3', name: 'Pete', role: 'editor' }, admin],
      creating: false,
      error: 'Users cannot be added to the team more than once: Pete',
    },
    { name: 'a removed member added back', list: [{ member: 'u2', name: 'Olga', role: 'viewer' }, admin, { ...olga, sys_action: 'delete' }], creating: false },
    { name: 'a new entry with no user yet', list: [{ member: '', name: '', role: 'editor' }, admin], creating: false },
  ];
  for (const c of cases) {
    it(c.name, () => expect(memberListError(c.list, c.creating)).toBe(c.error));
  }
});

describe('access entries', () => {
  const cases: [AccessEntry, string | undefined][] = [
    [{ role: 'editor' }, TEXT_USER_OR_TEAM],
    [{ role: 'editor', user: null, team: null }, TEXT_USER_OR_TEAM],
    [{ role: 'editor', user: 'u' }, undefined],
    [{ role: 'editor', team: 't' }, undefined],
    [{ role: 'editor', user: 'u', team: 't' }, TEXT_NOT_BOTH],
    [{ role: 'editor', id: 'x', sys_action: 'delete' }, undefined],
  ];
  for (const [entry, error] of cases) {
    it(JSON.stringify(entry), () => expect(accessEntryError(entry)).toBe(error));
  }

  const admin: AccessEntry = { id: 'a1', user: 'u1', userName: 'Ann', role: 'admin' };
  const team: AccessEntry = { id: 'a2', team: 't1', teamName: 'Blue', role: 'viewer' };
  const lists: { name: string; list: AccessEntry[]; creating: boolean; error?: string }[] = [
    { name: 'stored entries', list: [admin, team], creating: false },
    { name: 'a new workbook without entries', list: [], creating: true },
    { name: 'no admin', list: [{ ...admin, role: 'editor' }, team], creating: false, error: TEXT_ACCESS_NO_ADMIN },
    {
      name: 'a team twice',
      list: [{ team: 't1', teamName: 'Blue', role: 'editor' }, admin, team],
      creating: false,
      error: 'Users and teams cannot be added to a workbook more than once: Blue',
    },
    {
      name: 'a user twice and a team twice',
      list: [{ user: 'u1', userName: 'Ann', role: 'viewer' }, { team: 't1', teamName: 'Blue', role: 'viewer' }, admin, team],
      creating: false,
      error: 'Users and teams cannot be added to a workbook more than once: Ann, Blue',
    },
    { name: 'a user and a team of the same id', list: [admin, { team: 'u1', teamName: 'Odd', role: 'viewer' }], creating: false },
    { name: 'a removed grant given again', list: [{ team: 't1', teamName: 'Blue', role: 'admin' }, admin, { ...team, sys_action: 'delete' }], creating: false },
  ];
  for (const c of lists) {
    it(c.name, () => expect(accessListError(c.list, c.creating)).toBe(c.error));
  }
});

describe('workbookTags', () => {
  const user = (role: string): User => ({ id: 'me', name: 'Me', email: 'me@example.com', role });
  const cases: { system: string; role?: string; lockedBy?: string | null; tags: string }[] = [
    { system: 'editor', role: 'admin', tags: 'viewer designer' },
    { system: 'editor', role: 'editor', tags: 'viewer designer' },
    { system: 'editor', role: 'viewer', tags: 'viewer' },
    { system: 'viewer', role: 'admin', tags: 'viewer' },
    { system: 'manager', role: 'editor', tags: 'viewer designer' },
    { system: 'admin', role: undefined, tags: '' },
    { system: 'editor', role: 'editor', lockedBy: 'me', tags: 'viewer designer unlock' },
    { system: 'editor', role: 'admin', lockedBy: 'other', tags: 'viewer designer' },
    { system: 'viewer', role: 'viewer', lockedBy: 'me', tags: 'viewer unlock' },
    { system: 'editor', role: 'editor', lockedBy: null, tags: 'viewer designer' },
  ];
  for (const c of cases) {
    it(`${c.system} with role ${c.role ?? 'none'}, lock ${c.lockedBy ?? 'free'}`, () => {
      const tags = workbookTags(user(c.system), { id: 'w', name: 'W', role: c.role, lockedBy: c.lockedBy });
      expect((['viewer', 'designer', 'unlock'] as const).filter((tag) => tags[tag]).join(' ')).toBe(c.tags);
    });
  }
});

describe('canUnlock', () => {
  const user = (role: string): User => ({ id: 'me', name: 'Me', email: 'me@example.com', role });
  const cases: { system: string; role: string; lockedBy: string | null; unlock: boolean }[] = [
    { system: 'editor', role: 'editor', lockedBy: null, unlock: false },
    { system: 'editor', role: 'editor', lockedBy: 'me', unlock: true },
    { system: 'editor', role: 'editor', lockedBy: 'other', unlock: false },
    { system: 'editor', role: 'admin', lockedBy: 'other', unlock: true },
    { system: 'viewer', role: 'admin', lockedBy: 'other', unlock: false },
    { system: 'viewer', role: 'viewer', lockedBy: 'me', unlock: true },
  ];
  for (const c of cases) {
    it(`${c.system} with role ${c.role}, lock ${c.lockedBy ?? 'free'}`, () => {
      expect(canUnlock(user(c.system), { role: c.role, lockedBy: c.lockedBy })).toBe(c.unlock);
    });
  }
});
