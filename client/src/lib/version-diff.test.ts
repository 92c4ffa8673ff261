import { describe, expect, it } from 'vitest';
import { compareDocuments, lineDiff, restoreSummary } from './version-diff';

describe('compareDocuments', () => {
  it('tells added, removed and changed top-level parts with their sizes', () => {
    const changes = compareDocuments({ a: 1, b: 'x', same: true }, { b: 'xy', c: [1, 2], same: true });
    expect(changes).toEqual({
      added: [{ name: 'c', after: 5 }],
      removed: [{ name: 'a', before: 1 }],
      changed: [{ name: 'b', before: 3, after: 4 }],
      unchanged: 1,
    });
  });

  it('takes the elements of a list and a plain value as parts', () => {
    expect(compareDocuments([1, 2], [1, 3, 4])).toMatchObject({ added: [{ name: '[2]' }], changed: [{ name: '[1]' }], unchanged: 1 });
    expect(compareDocuments('a', 'b').changed).toEqual([{ name: '(the whole document)', before: 3, after: 3 }]);
  });
});

describe('lineDiff', () => {
  it('marks lines added and removed, common ones kept', () => {
    expect(lineDiff('a\nb\nc', 'a\nc\nd')).toEqual([
      { kind: 'same', text: 'a' },
      { kind: 'removed', text: 'b' },
      { kind: 'same', text: 'c' },
      { kind: 'added', text: 'd' },
    ]);
  });

  it('gives up on long documents', () => {
    expect(lineDiff('x\n'.repeat(10), 'y', 5)).toBeUndefined();
  });
});

describe('restoreSummary', () => {
  const cases: [Parameters<typeof compareDocuments>, string][] = [
    [[{ v: 4, by: 'me' }, { v: 1 }], 'It changes 1 part (v) and removes 1 part (by).'],
    [[{ v: 1 }, { v: 1, notes: 'n', old: 2 }], 'It brings back 2 parts (notes, old).'],
    [
      [
        { a: 1, b: 1, c: 1 },
        { a: 2, b: 2, d: 1 },
      ],
      'It changes 2 parts (a, b), brings back 1 part (d) and removes 1 part (c).',
    ],
    [[{ v: 1 }, { v: 1 }], 'It changes nothing: the version holds the current content.'],
  ];
  for (const [[current, version], want] of cases) {
    it(want, () => expect(restoreSummary(compareDocuments(current, version))).toBe(want));
  }
});
