import { describe, expect, it } from 'vitest';
import { type AuditEvent, dayBound, filterParams, joinAnd, sentence } from './activity';

function event(action: string, detail: Record<string, unknown> = {}, extra: Partial<AuditEvent> = {}): AuditEvent {
  return {
    id: 'e1',
    at: '2026-06-15T12:00:00Z',
    actor: { id: 'u1', name: 'Ana' },
    clientAddress: '127.0.0.1',
    requestId: 'r1',
    action,
    object: { kind: 'workbook', id: 'w1', name: 'Q3 plan' },
    detail,
    outcome: 'ok',
    ...extra,
  };
}

describe('sentence', () => {
  const cases: [string, AuditEvent, string][] = [
    [
      'a team grant',
      event('workbook.changed', { grants: { added: [{ kind: 'team', id: 't1', name: 'Sales', role: 'editor' }] } }),
      'Ana gave Sales team the editor role on Q3 plan',
    ],
    [
      'a user grant',
      event('workbook.changed', { grants: { added: [{ kind: 'user', id: 'u2', name: 'Bob', role: 'viewer' }] } }),
      'Ana gave Bob the viewer role on Q3 plan',
    ],
    [
      'a role change',
      event('workbook.changed', { grants: { changed: [{ kind: 'user', id: 'u2', name: 'Bob', from: 'viewer', to: 'admin' }] } }),
      'Ana changed the role of Bob on Q3 plan from viewer to admin',
    ],
    [
      'a removal',
      event('workbook.changed', { grants: { removed: [{ kind: 'team', id: 't1', name: 'Sales', role: 'editor' }] } }),
      'Ana took the editor role on Q3 plan away from Sales team',
    ],
    [
      'a rename and a grant',
      event('workbook.changed', { name: { from: 'Q2 plan', to: 'Q3 plan' }, grants: { added: [{ kind: 'team', id: 't1', name: 'Sales', role: 'editor' }] } }),
      'Ana renamed Q2 plan to Q3 plan; Ana gave Sales team the editor role on Q3 plan',
    ],
    ['a save', event('content.saved', { version: 4, bytes: 12288 }), 'Ana saved Q3 plan (version 4, 12 KB)'],
    ['a force-unlock', event('workbook.force_unlocked', { holder: { id: 'u2', name: 'Bob' } }), 'Ana force-unlocked Q3 plan, which Bob had locked'],
    ['a restore', event('history.restored', { restored: 2, version: 5 }), 'Ana restored version 2 of Q3 plan'],
    ['a deletion', event('workbook.deleted'), 'Ana deleted workbook Q3 plan'],
    [
      'a member',
      event(
        'team.changed',
        { members: { added: [{ kind: 'user', id: 'u3', name: 'Eve', role: 'editor' }] } },
        { object: { kind: 'team', id: 't1', name: 'Sales' } },
      ),
      'Ana added Eve to Sales as editor',
    ],
    [
      'an account role',
      event('user.changed', { role: { from: 'viewer', to: 'editor' }, active: { from: true, to: false } }, { object: { kind: 'user', id: 'u4', name: 'Cy' } }),
      'Ana changed the role of Cy from viewer to editor; Ana deactivated Cy',
    ],
    ['a sign-in', event('login', { method: 'password' }), 'Ana signed in'],
    [
      'a failed sign-in',
      event('login', { email: 'bob@x', reason: 'invalid_login' }, { outcome: 'refused' }),
      'A sign-in as bob@x failed: wrong e-mail address or password',
    ],
    ['a throttled sign-in', event('login', { email: 'bob@x' }, { outcome: 'throttled' }), 'A sign-in as bob@x was held back after repeated failures'],
    ['an impersonation', event('user.impersonated', {}, { object: { kind: 'user', id: 'u2', name: 'Bob' } }), 'Ana signed in as Bob'],
    [
      'a sweep',
      event('audit.purged', { events: 3 }, { actor: { id: 'system', name: 'system' } }),
      '3 old activity records were deleted, as the retention setting asks',
    ],
    ['a schema change', event('schema.applied', { how: 'updated', statements: 1 }), 'The database schema was brought up to date (1 statement)'],
    ['a new database', event('schema.applied', { how: 'created', statements: 27 }), 'The database schema was created (27 statements)'],
    ['an undelete', event('workbook.undeleted'), 'Ana restored workbook Q3 plan from the trash'],
    ['a purge', event('workbook.purged', {}, { actor: { id: 'system', name: 'system' } }), 'Workbook Q3 plan was purged from the trash'],
    ['a duplicate', event('workbook.duplicated', { from: { id: 'w0', name: 'Q2 plan' } }), 'Ana made Q3 plan as a copy of Q2 plan'],
    ['a label', event('history.labelled', { version: 3, label: 'Board review' }), 'Ana labelled version 3 of Q3 plan "Board review"'],
    ['a label taken off', event('history.labelled', { version: 3, label: '' }), 'Ana took the label off version 3 of Q3 plan'],
    [
      'a token',
      event('token.created', { token: { id: 't1', name: 'nightly' }, scope: 'read' }, { object: { kind: 'user', id: 'u1', name: 'Ana' } }),
      'Ana made the read token "nightly" for Ana',
    ],
    [
      'a revoked token',
      event('token.revoked', { token: { id: 't1', name: 'nightly' } }, { object: { kind: 'user', id: 'u2', name: 'Bob' } }),
      'Ana revoked the token "nightly" of Bob',
    ],
    [
      'two-factor codes',
      event('user.changed', { twoFactor: 'reset' }, { object: { kind: 'user', id: 'u2', name: 'Bob' } }),
      'Ana reset the two-factor codes of Bob',
    ],
    ['an action this client does not know', event('widget.spun'), 'Ana: widget.spun Q3 plan'],
  ];
  for (const [what, e, want] of cases) {
    it(what, () => expect(sentence(e)).toBe(want));
  }
});

describe('filters', () => {
  it('joins with "and"', () => {
    expect(joinAnd([])).toBe('');
    expect(joinAnd(['a'])).toBe('a');
    expect(joinAnd(['a', 'b', 'c'])).toBe('a, b and c');
  });
  it('bounds days in local time and leaves empty filters out', () => {
    expect(dayBound('2026-06-15')).toBe(new Date(2026, 5, 15).toISOString());
    expect(dayBound('2026-06-15', true)).toBe(new Date(2026, 5, 16).toISOString());
    expect(dayBound('15/06/2026')).toBeUndefined();
    expect(filterParams({ action: 'workbook.', actor: '', fromDay: '2026-06-15' })).toEqual({ action: 'workbook.', from: new Date(2026, 5, 15).toISOString() });
  });
});
