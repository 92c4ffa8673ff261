import { describe, expect, it } from 'vitest';
import { lockFieldText, lockLostText, newerVersionText } from './live';

const now = new Date('2027-01-04T12:10:00Z');

describe('lockLostText', () => {
  const cases: [string, Parameters<typeof lockLostText>[0], string][] = [
    [
      'forced',
      { change: 'forced', holder: null, by: { id: 'a', name: 'Ada' } },
      'Ada took the lock away from you. Your changes are still here and have not been saved.',
    ],
    [
      'forced, then taken',
      { change: 'forced', holder: { id: 'b', name: 'Bo', since: '' }, by: { id: 'a', name: 'Ada' } },
      'Ada took the lock away from you. Bo holds it now. Your changes are still here and have not been saved.',
    ],
    [
      'released by another',
      { change: 'released', holder: null, by: { id: 'a', name: 'Ada' } },
      'The lock was released by Ada. Your changes are still here and have not been saved.',
    ],
    [
      'found gone on reconnect',
      { change: 'current', holder: null },
      'You no longer hold the lock of this workbook. Your changes are still here and have not been saved.',
    ],
  ];
  for (const [what, event, want] of cases) it(what, () => expect(lockLostText(event)).toBe(want));
});

describe('newerVersionText', () => {
  it('names who saved and when', () => {
    expect(newerVersionText({ contentVersion: 3, by: { id: 'a', name: 'Ana' }, at: '2027-01-04T12:08:00Z', change: 'saved' }, now)).toBe(
      'A newer version was saved by Ana 2 minutes ago —',
    );
  });
  it('without a name or a time says what it knows', () => {
    expect(newerVersionText({ contentVersion: 3, by: null, at: '', change: 'restored' }, now)).toBe('A newer version was saved —');
  });
});

describe('lockFieldText', () => {
  const holder = { id: 'h', name: 'Hana', since: '2027-01-04T12:05:00Z' };
  const cases: [string, string, typeof holder | null, string][] = [
    ['own lock', 'me', holder, 'Locked by you in the designer'],
    ['the holder known', 'h', holder, 'Locked: Hana is editing it in the designer (started 5 minutes ago)'],
    ['the holder not yet told', 'x', holder, 'Locked: another user is editing it in the designer'],
    ['nothing told', 'h', null, 'Locked: another user is editing it in the designer'],
  ];
  for (const [what, lockedBy, h, want] of cases) it(what, () => expect(lockFieldText(lockedBy, 'me', h, now)).toBe(want));
});
