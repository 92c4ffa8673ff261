import { describe, expect, it } from 'vitest';
import { relativeTime } from './time';

describe('relativeTime', () => {
  const now = new Date('2026-06-15T12:00:00Z');
  const cases: [unknown, string][] = [
    ['2026-06-15T11:59:30Z', 'just now'],
    ['2026-06-15T12:00:10Z', 'just now'],
    ['2026-06-15T11:59:00Z', '1 minute ago'],
    ['2026-06-15T11:15:00Z', '45 minutes ago'],
    ['2026-06-15T10:00:00Z', '2 hours ago'],
    ['2026-06-14T12:00:00Z', '1 day ago'],
    ['2026-04-15T12:00:00Z', '2 months ago'],
    ['2024-06-15T12:00:00Z', '2 years ago'],
    [Date.parse('2026-06-15T09:00:00Z'), '3 hours ago'],
    ['not a date', ''],
    [null, ''],
  ];
  for (const [value, want] of cases) {
    it(`${String(value)} -> ${want || '(empty)'}`, () => {
      expect(relativeTime(value, now)).toBe(want);
    });
  }
});
