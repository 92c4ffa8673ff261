import { describe, expect, it } from 'vitest';
import { initials, others } from './live';

describe('initials', () => {
  const cases: [string, string][] = [
    ['Ada Byron', 'AB'],
    ['ada@example.test', 'AE'],
    ['olga', 'OL'],
    ['', '?'],
  ];
  for (const [name, want] of cases) it(`${JSON.stringify(name)} → ${want}`, () => expect(initials(name)).toBe(want));
});

describe('others', () => {
  it('leaves the caller out, keeps everyone else in order', () => {
    const people = [
      { id: 'a', name: 'A', mode: 'editing' as const },
      { id: 'me', name: 'Me', mode: 'viewing' as const },
      { id: 'b', name: 'B', mode: 'viewing' as const },
    ];
    expect(others(people, 'me').map((p) => p.id)).toEqual(['a', 'b']);
  });
});
