// The order and search of the team and workbook lists: most recently changed first unless the
// person chooses name or creation time, either way round; the choice is kept per list while
// the page lives. The search matches name and description with case and accents ignored.
// Keys are worked out once per row (lists run to ten thousand rows), not per comparison.

import { signal } from '@preact/signals';

export type SortKey = 'changed' | 'name' | 'created';
export type SortDirection = 'asc' | 'desc';
export interface ListOrder {
  key: SortKey;
  direction: SortDirection;
}

export const DEFAULT_ORDER: ListOrder = { key: 'changed', direction: 'desc' };
export const SORT_LABELS: Record<SortKey, string> = { changed: 'Last changed', name: 'Name', created: 'Created' };

/** The direction's label for a key: what comes first. */
export function directionLabel(order: ListOrder): string {
  if (order.key === 'name') return order.direction === 'asc' ? 'A to Z' : 'Z to A';
  return order.direction === 'desc' ? 'Newest first' : 'Oldest first';
}

const orders = signal<Record<string, ListOrder>>({});

/** The order chosen for the list `list` ("workbooks", "teams", ...), the default until one is. */
export function orderOf(list: string): ListOrder {
  return orders.value[list] ?? DEFAULT_ORDER;
}

export function setOrder(list: string, order: ListOrder): void {
  orders.value = { ...orders.value, [list]: order };
}

/** Text with case and accents ignored: lower case, combining marks removed. */
export function foldText(text: string): string {
  return text
    .normalize('NFD')
    .replace(/\p{M}+/gu, '')
    .toLowerCase();
}

export interface ListRow {
  id?: string;
  name?: string;
  description?: string;
  createdDate?: string;
  updatedDate?: string;
}

interface RowKeys {
  name: string;
  text: string;
  created: number;
  changed: number;
}

// Per row object: rows are replaced, never changed in place, when the list changes.
const keysOf = new WeakMap<object, RowKeys>();

function time(value: string | undefined): number {
  const ms = value ? Date.parse(value) : NaN;
  return Number.isNaN(ms) ? 0 : ms;
}

function keys(row: ListRow): RowKeys {
  let found = keysOf.get(row);
  if (!found) {
    const name = foldText(row.name ?? '');
    found = { name, text: `${name}\n${foldText(row.description ?? '')}`, created: time(row.createdDate), changed: time(row.updatedDate) };
    // A row never changed since its creation was changed then.
    if (found.changed < found.created) found.changed = found.created;
    keysOf.set(row, found);
  }
  return found;
}

/** The rows whose name or description holds the search text (case and accents ignored). */
export function searchRows<T extends ListRow>(rows: readonly T[], search: string): T[] {
  const text = foldText(search.trim());
  if (!text) return [...rows];
  return rows.filter((row) => keys(row).text.includes(text));
}

/** The rows in `order`; ties by name (A to Z), then id, so the order never depends on the load. */
export function sortRows<T extends ListRow>(rows: readonly T[], order: ListOrder): T[] {
  const sign = order.direction === 'asc' ? 1 : -1;
  const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  const decorated = rows.map((row) => ({ row, k: keys(row) }));
  decorated.sort((a, b) => {
    let c: number;
    if (order.key === 'name') c = byText(a.k.name, b.k.name);
    else if (order.key === 'created') c = a.k.created - b.k.created;
    else c = a.k.changed - b.k.changed;
    if (c !== 0) return sign * c;
    return byText(a.k.name, b.k.name) || byText(a.row.id ?? '', b.row.id ?? '');
  });
  return decorated.map((d) => d.row);
}
