// Change sets and the merge of replies into cached lists.
// Groups: plain values and records (rules 1-3), lists (rules 4-5), removal,
// merging.

import { describe, expect, it } from 'vitest';
import { listChanges, listShape, mergeIntoList, recordChanges, recordShape, removeElement, restoreElement, type Rec } from './changeset';

const team = recordShape({ members: listShape() });

const storedTeam = {
  id: 't1',
  version: 3,
  name: 'Sales',
  description: 'The sales team',
  isActive: true,
  members: [
    { id: 'm1', version: 1, userId: 'u1', name: 'Ann', role: 'admin' },
    { id: 'm2', version: 4, userId: 'u2', name: 'Bob', role: 'editor' },
  ],
};

describe('records (rules 1-3)', () => {
  const cases: { name: string; edited: Rec; want: Rec | undefined }[] = [
    { name: 'nothing changed', edited: storedTeam, want: undefined },
    { name: 'one plain value', edited: { ...storedTeam, name: 'Sales EU' }, want: { id: 't1', version: 3, name: 'Sales EU' } },
    { name: 'a value cleared to empty is not sent', edited: { ...storedTeam, description: '' }, want: undefined },
    { name: 'a boolean turned off is sent', edited: { ...storedTeam, isActive: false }, want: { id: 't1', version: 3, isActive: false } },
    { name: 'a member set to null is not sent', edited: { ...storedTeam, description: null }, want: undefined },
    {
      name: 'two values',
      edited: { ...storedTeam, name: 'Sales EU', description: 'Europe' },
      want: { id: 't1', version: 3, name: 'Sales EU', description: 'Europe' },
    },
    { name: 'a new member value', edited: { ...storedTeam, colour: 'red' }, want: { id: 't1', version: 3, colour: 'red' } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(recordChanges(team, storedTeam, c.edited)).toEqual(c.want);
    });
  }

  it('a record with no starting counterpart is sent whole', () => {
    const fresh = { name: 'New', description: 'd', isActive: true, members: [{ userId: 'u1', role: 'admin' }] };
    expect(recordChanges(team, undefined, fresh)).toEqual({
      name: 'New',
      description: 'd',
      isActive: true,
      members: [{ userId: 'u1', role: 'admin', sys_index: 0 }],
    });
  });

  it('a nested record yields its own change set', () => {
    const shape = recordShape({ owner: recordShape() });
    const start = { id: 'a', version: 1, owner: { id: 'o', version: 2, name: 'x', city: 'y' } };
    const edited = { ...start, owner: { ...start.owner, city: 'z' } };
    expect(recordChanges(shape, start, edited)).toEqual({ id: 'a', version: 1, owner: { id: 'o', version: 2, city: 'z' } });
  });
});

describe('lists (rules 4-5)', () => {
  it('editing one member role sends the team id and version and that one member', () => {
    const edited = {
      ...storedTeam,
      members: [storedTeam.members[0]!, { ...storedTeam.members[1]!, role: 'viewer' }],
    };
    expect(recordChanges(team, storedTeam, edited)).toEqual({
      id: 't1',
      version: 3,
      members: [{ id: 'm2', version: 4, role: 'viewer', sys_index: 1 }],
    });
  });

  const cases: { name: string; edited: Rec[]; want: Rec[] | undefined }[] = [
    { name: 'unchanged list is not sent', edited: storedTeam.members, want: undefined },
    {
      name: 'a new element at the top is sent whole with its index',
      edited: [{ userId: 'u3', role: 'editor' }, ...storedTeam.members],
      want: [{ userId: 'u3', role: 'editor', sys_index: 0 }],
    },
    {
      name: 'elements are matched by id, not by position',
      edited: [storedTeam.members[1]!, storedTeam.members[0]!],
      want: undefined,
    },
    {
      name: 'a stored element marked for deletion',
      edited: [storedTeam.members[0]!, { ...storedTeam.members[1]!, sys_action: 'delete' }],
      want: [{ id: 'm2', version: 4, sys_action: 'delete', sys_index: 1 }],
    },
    {
      name: 'a marked element sends only its identity, not other edits',
      edited: [{ ...storedTeam.members[0]!, role: 'viewer', sys_action: 'delete' }],
      want: [{ id: 'm1', version: 1, sys_action: 'delete', sys_index: 0 }],
    },
    {
      name: 'a never-stored element marked for deletion is dropped',
      edited: [{ userId: 'u9', role: 'editor', sys_action: 'delete' }, ...storedTeam.members],
      want: undefined,
    },
    {
      name: 'an element with an unknown id is sent whole',
      edited: [{ id: 'm7', version: 1, role: 'viewer' }],
      want: [{ id: 'm7', version: 1, role: 'viewer', sys_index: 0 }],
    },
    {
      name: 'new, changed and deleted together',
      edited: [
        { userId: 'u3', role: 'viewer' },
        { ...storedTeam.members[0]!, sys_action: 'delete' },
        { ...storedTeam.members[1]!, role: 'admin' },
      ],
      want: [
        { userId: 'u3', role: 'viewer', sys_index: 0 },
        { id: 'm1', version: 1, sys_action: 'delete', sys_index: 1 },
        { id: 'm2', version: 4, role: 'admin', sys_index: 2 },
      ],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(listChanges(listShape(), storedTeam.members, c.edited)).toEqual(c.want);
    });
  }
});

describe('removeElement', () => {
  it('marks a stored element and drops a new one', () => {
    const list: Rec[] = [{ userId: 'u3' }, ...storedTeam.members];
    const once = removeElement(list, 0);
    expect(once).toEqual(storedTeam.members);
    const twice = removeElement(once, 1);
    expect(twice[1]).toEqual({ ...storedTeam.members[1], sys_action: 'delete' });
    expect(twice).toHaveLength(2);
  });

  it('is taken back by restoreElement: the list is as it was, and sends no change', () => {
    const removed = removeElement(storedTeam.members, 1);
    const restored = restoreElement(removed, 1);
    expect(restored).toEqual(storedTeam.members);
    expect(recordChanges(team, storedTeam, { ...storedTeam, members: restored })).toBeUndefined();
    // An element that is not removed stays as it is.
    expect(restoreElement(storedTeam.members, 0)).toEqual(storedTeam.members);
  });
});

describe('mergeIntoList', () => {
  const cached = [
    { id: 'a', version: 2, name: 'A', description: 'first' },
    { id: 'b', version: 1, name: 'B' },
  ];
  const cases: { name: string; reply: Rec | Rec[]; want: Rec[] }[] = [
    {
      name: 'a higher version is merged member by member',
      reply: { id: 'a', version: 3, name: 'A2' },
      want: [{ id: 'a', version: 3, name: 'A2', description: 'first' }, cached[1]!],
    },
    { name: 'an equal version is ignored', reply: { id: 'a', version: 2, name: 'stale' }, want: cached },
    { name: 'a lower version is ignored', reply: { id: 'b', version: 0, name: 'old' }, want: cached },
    { name: 'a deleted element is removed', reply: { id: 'b', version: 1, sys_action: 'delete' }, want: [cached[0]!] },
    {
      name: 'unknown elements go to the front in reply order',
      reply: [
        { id: 'c', version: 1, name: 'C' },
        { id: 'd', version: 1, name: 'D' },
      ],
      want: [{ id: 'c', version: 1, name: 'C' }, { id: 'd', version: 1, name: 'D' }, ...cached],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(mergeIntoList(cached, c.reply)).toEqual(c.want);
    });
  }
});
