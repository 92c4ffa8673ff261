// The sentence that says who holds a workbook's lock and since when.

import { describe, expect, it } from 'vitest';
import { lockHolderText } from './workbook-content';

describe('lockHolderText', () => {
  const now = new Date('2026-06-15T12:00:00Z');
  const cases: [{ name?: string; since?: string }, string][] = [
    [{ name: 'Ana', since: '2026-06-15T11:59:40Z' }, 'Ana started editing it just now.'],
    [{ name: 'Ana', since: '2026-06-15T11:55:00Z' }, 'Ana started editing it 5 minutes ago.'],
    [{ name: 'Ana', since: '2026-06-15T11:00:00Z' }, 'Ana started editing it 1 hour ago.'],
    [{ name: 'Ana' }, 'Ana is editing it.'],
    [{ name: 'Ana', since: 'not a date' }, 'Ana is editing it.'],
    [{ since: '2026-06-13T12:00:00Z' }, 'Another user started editing it 2 days ago.'],
    [{ name: '', since: '2026-06-15T12:00:00Z' }, 'Another user started editing it just now.'],
    [{}, 'Another user is editing it.'],
  ];
  for (const [holder, want] of cases) {
    it(want, () => {
      expect(lockHolderText(holder, now)).toBe(want);
      // A relative time never follows "since" or "is ... ing it": either reads wrongly.
      expect(lockHolderText(holder, now)).not.toMatch(/since|is editing it (just|\d)/);
    });
  }
});
