// What a team's and a workbook's save sends: a new record's fields and entries, a stored
// record's change set (display-only members left out), the access list only where the caller
// may change it, and nothing at all when nothing changed.

import { describe, expect, it } from 'vitest';
import { teamChanges, type Team } from './teams';
import { workbookChanges, type Workbook } from './workbooks';

const storedTeam: Team = {
  id: 't1',
  version: 2,
  name: 'Sales',
  description: 'The sales team',
  isActive: true,
  role: 'admin',
  members: [{ id: 'm1', version: 1, member: 'u1', name: 'Ann', role: 'admin', roleName: 'Admin', isActive: true }],
};

const storedWorkbook: Workbook = {
  id: 'w1',
  version: 4,
  name: 'Plan',
  description: 'Q3',
  isActive: true,
  role: 'admin',
  lockedBy: null,
  acl: [{ id: 'g1', version: 1, user: 'u1', userName: 'Ann', role: 'admin', roleName: 'Admin', isActive: true }],
};

describe('teamChanges', () => {
  const cases: { name: string; creating: boolean; start: Team; edited: Team; want: unknown }[] = [
    {
      name: 'a new team: its fields and new members (with their names), without id, role or display members',
      creating: true,
      start: { id: '', name: '', description: '', isActive: true, role: 'admin', members: [] },
      edited: {
        id: '',
        name: 'Ops',
        description: 'd',
        isActive: true,
        role: 'admin',
        members: [{ member: 'u2', name: 'Bob', role: 'editor', roleName: 'Editor', isActive: true, _key: 'k1' }],
      },
      want: { name: 'Ops', description: 'd', isActive: true, members: [{ member: 'u2', name: 'Bob', role: 'editor', sys_index: 0 }] },
    },
    { name: 'a stored team unchanged sends nothing', creating: false, start: storedTeam, edited: { ...storedTeam }, want: undefined },
    {
      name: 'a stored team: only the changed field, with id and version',
      creating: false,
      start: storedTeam,
      edited: { ...storedTeam, description: 'Sales and marketing' },
      want: { id: 't1', version: 2, description: 'Sales and marketing' },
    },
  ];
  for (const c of cases) it(c.name, () => expect(teamChanges(c.creating, c.start, c.edited)).toEqual(c.want));
});

describe('workbookChanges', () => {
  const grant = { team: 't9', teamName: 'Ops', role: 'viewer', roleName: 'Viewer', isActive: true, _key: 'k2' };
  const cases: { name: string; creating: boolean; edited: Workbook; aclEditable: boolean; want: unknown }[] = [
    {
      name: 'a new workbook: its fields and grants, without id, role or lock',
      creating: true,
      edited: { id: '', name: 'New', description: '', isActive: true, role: 'admin', lockedBy: null, acl: [grant] },
      aclEditable: true,
      want: { name: 'New', description: '', isActive: true, acl: [{ team: 't9', teamName: 'Ops', role: 'viewer', sys_index: 0 }] },
    },
    {
      name: 'a stored workbook with a new grant',
      creating: false,
      edited: { ...storedWorkbook, acl: [grant, ...storedWorkbook.acl!] },
      aclEditable: true,
      want: { id: 'w1', version: 4, acl: [{ team: 't9', teamName: 'Ops', role: 'viewer', sys_index: 0 }] },
    },
    {
      name: 'an editor who may not change the access list sends the fields only',
      creating: false,
      edited: { ...storedWorkbook, name: 'Plan B', acl: [grant, ...storedWorkbook.acl!] },
      aclEditable: false,
      want: { id: 'w1', version: 4, name: 'Plan B' },
    },
  ];
  for (const c of cases) it(c.name, () => expect(workbookChanges(c.creating, storedWorkbook, c.edited, c.aclEditable)).toEqual(c.want));
});
