import { describe, expect, it } from 'vitest';
import { foldText, searchRows, sortRows } from './list-order';

const rows = [
  { id: 'a', name: 'Région Nord', description: 'sales of region 3', createdDate: '2024-01-02T00:00:00Z', updatedDate: '2024-03-01T10:00:00.5Z' },
  { id: 'b', name: 'alpha', description: 'first', createdDate: '2024-01-01T00:00:00Z', updatedDate: '2024-03-01T10:00:00Z' },
  { id: 'c', name: 'Zeta', description: 'ÉTÉ numbers', createdDate: '2024-01-03T00:00:00Z', updatedDate: '2024-01-03T00:00:00Z' },
];
const ids = (list: { id: string }[]) => list.map((row) => row.id);

describe('list order', () => {
  it('folds case and accents', () => {
    expect(foldText('Région ÉTÉ')).toBe('region ete');
  });

  it('searches name and description, case and accents ignored', () => {
    const cases: [string, string[]][] = [
      ['region 3', ['a']],
      ['REGION', ['a']],
      ['ete', ['c']],
      ['été', ['c']],
      ['  ', ['a', 'b', 'c']],
      ['nothing', []],
    ];
    for (const [search, want] of cases) expect(ids(searchRows(rows, search)), search).toEqual(want);
  });

  it('sorts by each key both ways, fractions of seconds counted', () => {
    const cases: [Parameters<typeof sortRows>[1], string[]][] = [
      [{ key: 'changed', direction: 'desc' }, ['a', 'b', 'c']],
      [{ key: 'changed', direction: 'asc' }, ['c', 'b', 'a']],
      [{ key: 'name', direction: 'asc' }, ['b', 'a', 'c']],
      [{ key: 'name', direction: 'desc' }, ['c', 'a', 'b']],
      [{ key: 'created', direction: 'desc' }, ['c', 'a', 'b']],
      [{ key: 'created', direction: 'asc' }, ['b', 'a', 'c']],
    ];
    for (const [order, want] of cases) expect(ids(sortRows(rows, order)), JSON.stringify(order)).toEqual(want);
  });

  it('breaks ties by name and keeps rows without dates', () => {
    const tied = [
      { id: 'x', name: 'b' },
      { id: 'y', name: 'a' },
    ];
    expect(ids(sortRows(tied, { key: 'changed', direction: 'desc' }))).toEqual(['y', 'x']);
  });
});
