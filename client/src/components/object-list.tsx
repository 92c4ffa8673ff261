// The frame of the team and workbook lists: header, "New ..." button, refresh,
// search box, the three list tabs and the list's loading and failure states; and a row list that draws only the rows
// in view, so that ten thousand entries cost what a screenful does.

import type { ComponentChildren, TargetedEvent } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { LIST_LABELS, LIST_NAMES, type ListName } from './object-page';
import { SORT_LABELS, directionLabel, type ListOrder, type SortKey } from '../lib/list-order';
import { Icon } from './icon';
import type { Cached } from '../lib/store';
import { LoadError } from './load-error';
import { Loading, usePageTitle } from './page';

interface ListFrameProps {
  title: string;
  /** Base path: the tabs go to base + "/list/" + name. */
  base: string;
  list: ListName;
  search: string;
  onSearch: (text: string) => void;
  /** The loaded list: its failure or "Loading ..." stand in for the children. */
  source: Pick<Cached<unknown>, 'value' | 'error' | 'refresh'>;
  newButton?: { label: string; href: string };
  /** Links shown in the header before the refresh button. */
  links?: ComponentChildren;
  /** The list's order and the way to change it. */
  order?: ListOrder;
  onOrder?: (order: ListOrder) => void;
  /** "12 workbooks", "3 of 12 workbooks": shown once the list is loaded. */
  count?: string;
  children: ComponentChildren;
}

/** The sort controls of a list: what it is sorted by and which way round. */
export function OrderControls({ title, order, onOrder }: { title: string; order: ListOrder; onOrder: (order: ListOrder) => void }) {
  return (
    <span class="list-order">
      <select
        aria-label={`Sort ${title.toLowerCase()} by`}
        value={order.key}
        onChange={(event: TargetedEvent<HTMLSelectElement>) => {
          const key = event.currentTarget.value as SortKey;
          onOrder({ key, direction: key === 'name' ? 'asc' : 'desc' });
        }}
      >
        {(Object.keys(SORT_LABELS) as SortKey[]).map((key) => (
          <option key={key} value={key}>
            {SORT_LABELS[key]}
          </option>
        ))}
      </select>
      <button
        type="button"
        class="button"
        aria-label={`Order: ${directionLabel(order)}`}
        title="Reverse the order"
        onClick={() => onOrder({ ...order, direction: order.direction === 'asc' ? 'desc' : 'asc' })}
      >
        {directionLabel(order)}
      </button>
    </span>
  );
}

export function ListFrame({ title, base, list, search, onSearch, source, newButton, links, order, onOrder, count, children }: ListFrameProps) {
  const heading = useRef<HTMLHeadingElement>(null);
  usePageTitle(heading, LIST_LABELS[list], title);
  return (
    <main id="main" tabIndex={-1} class="page object-list">
      <header class="list-head">
        <h1 ref={heading} tabIndex={-1}>
          {title}
        </h1>
        <span class="spacer" />
        {links}
        {newButton && (
          <a class="button primary" href={newButton.href}>
            {newButton.label}
          </a>
        )}
        <button type="button" class="button icon" title="Refresh" aria-label="Refresh" onClick={source.refresh}>
          <Icon name="refresh" />
        </button>
      </header>
      <div class="list-tools">
        <nav class="tabs" aria-label={`${title} lists`}>
          {LIST_NAMES.map((name) => (
            <a key={name} href={`${base}/list/${name}`} class={name === list ? 'tab current' : 'tab'} aria-current={name === list ? 'page' : undefined}>
              {LIST_LABELS[name]}
            </a>
          ))}
        </nav>
        {source.value !== undefined && count && (
          <span class="list-count" role="status">
            {count}
          </span>
        )}
        {order && onOrder && <OrderControls title={title} order={order} onOrder={onOrder} />}
        <input
          class="search"
          type="search"
          placeholder="Search"
          aria-label={`Search ${title.toLowerCase()}`}
          value={search}
          onInput={(event: TargetedEvent<HTMLInputElement>) => onSearch(event.currentTarget.value)}
        />
      </div>
      {source.error ? <LoadError error={source.error} onRetry={source.refresh} /> : source.value === undefined ? <Loading /> : children}
    </main>
  );
}

/** "12 workbooks", or "3 of 12 workbooks" when a search or a tab leaves some out. */
export function countText(shown: number, total: number, one: string, many: string): string {
  const noun = total === 1 ? one : many;
  return shown === total ? `${total} ${noun}` : `${shown} of ${total} ${noun}`;
}

/** Rows whose name holds the search text, case-insensitive. */
export function filterByName<T extends { name?: string }>(rows: readonly T[], search: string): T[] {
  const text = search.trim().toLowerCase();
  if (!text) return [...rows];
  return rows.filter((row) => (row.name ?? '').toLowerCase().includes(text));
}

/** Height of one row in pixels; rows are drawn at this height exactly. */
export const ROW_HEIGHT = 64;
/** Rows drawn above and below the visible ones, so that scrolling shows no gap. */
const OVERSCAN = 8;

interface RowListProps<T> {
  rows: readonly T[];
  label: string;
  keyOf: (row: T) => string;
  render: (row: T) => ComponentChildren;
  /** Shown when there is no row: what to do next. */
  empty: ComponentChildren;
}

/**
 * A scrolling list of fixed-height rows. Only the rows in view (and a few
 * around them) are in the document; the list's full height is kept so that
 * the scroll bar tells the truth.
 */
export function RowList<T>({ rows, label, keyOf, render, empty }: RowListProps<T>) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => setView({ top: element.scrollTop, height: element.clientHeight || 800 });
    measure();
    const resize = new ResizeObserver(measure);
    resize.observe(element);
    return () => resize.disconnect();
  }, []);

  if (rows.length === 0) return <p class="empty">{empty}</p>;

  const first = Math.max(0, Math.floor(view.top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((view.top + view.height) / ROW_HEIGHT) + OVERSCAN);
  const shown = rows.slice(first, last);
  return (
    <div
      class="row-list"
      ref={box}
      role="list"
      aria-label={label}
      style={{ height: `min(${rows.length * ROW_HEIGHT + 2}px, calc(100vh - 240px))` }}
      onScroll={(event: TargetedEvent<HTMLDivElement>) => {
        const element = event.currentTarget;
        setView({ top: element.scrollTop, height: element.clientHeight });
      }}
    >
      <div class="row-space" style={{ height: `${rows.length * ROW_HEIGHT}px` }}>
        {shown.map((row, index) => (
          <div key={keyOf(row)} class="row" role="listitem" style={{ top: `${(first + index) * ROW_HEIGHT}px`, height: `${ROW_HEIGHT}px` }}>
            {render(row)}
          </div>
        ))}
      </div>
    </div>
  );
}
