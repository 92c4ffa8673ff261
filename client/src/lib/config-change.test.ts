import { describe, expect, it } from 'vitest';
import { configChanged } from './config-change';

describe('configChanged', () => {
  const cases: [string, unknown, unknown, boolean][] = [
    ['the same object', { a: 1 }, undefined, false],
    ['equal objects', { title: 'Sales', sheets: [1, 2, 3] }, { title: 'Sales', sheets: [1, 2, 3] }, false],
    ['members in another order', { a: 1, b: { c: [true, null] } }, { b: { c: [true, null] }, a: 1 }, false],
    ['an undefined member is no member', { a: 1, b: undefined }, { a: 1 }, false],
    ['a value changed deep down', { a: { b: [1, { c: 'x' }] } }, { a: { b: [1, { c: 'y' }] } }, true],
    ['a member added', { a: 1 }, { a: 1, b: 2 }, true],
    ['a member renamed', { a: 1 }, { b: 1 }, true],
    ['a longer list', [1, 2], [1, 2, 3], true],
    ['a list for an object', { 0: 1 }, [1], true],
    ['null for an object', { a: null }, { a: {} }, true],
    ['a number for its text', { a: 1 }, { a: '1' }, true],
  ];
  for (const [what, base, next, want] of cases) {
    it(what, () => expect(configChanged(base, next === undefined ? base : next)).toBe(want));
  }

  it('counts a document larger than its budget as changed, without walking it all', () => {
    const big = () => ({ rows: Array.from({ length: 5000 }, (_, i) => ({ i, name: `row ${i}` })) });
    expect(configChanged(big(), big(), 100)).toBe(true);
    expect(configChanged(big(), big())).toBe(false);
  });

  it('walks deep documents without overflowing the stack', () => {
    let a: unknown = 0;
    let b: unknown = 0;
    for (let i = 0; i < 10_000; i++) {
      a = [a];
      b = [b];
    }
    expect(configChanged(a, b, 50_000)).toBe(false);
  });
});
