// Fetched lists and records, kept per signed-in user (my teams, my workbooks) or per object
// (one workbook, its access list, a team's members). Each cache entry is a pair of signals:
// every page that shows an entry reads the same signals, so a change merged in by one view
// (a save, an unlock, a lock taken by the designer) shows in every other at once. An entry is
// loaded once and reused until a refresh drops it or the user changes.

import { signal, type Signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { get } from './api';
import { takePrefetched } from './content-prefetch';

// Cache keys: per user (the cache is dropped when the user changes) or per object.
export const KEY_TEAMS = 'teams';
export const KEY_WORKBOOKS = 'workbooks';
export const keyTeam = (id: string) => `team/${id}`;
export const keyTeamMembers = (id: string) => `team/${id}/members`;
export const keyTeamWorkbooks = (id: string) => `team/${id}/workbooks`;
export const keyWorkbook = (id: string) => `workbook/${id}`;
export const keyWorkbookAcl = (id: string) => `workbook/${id}/acl`;

interface Entry {
  /** undefined until loaded. */
  value: Signal<unknown>;
  /** The failure of the last load (null when none). */
  error: Signal<unknown>;
  /** The load under way; it stores its result only while it is still the entry's load. */
  loading?: Promise<void>;
}

const entries = new Map<string, Entry>();

function entry(key: string): Entry {
  let found = entries.get(key);
  if (!found) {
    found = { value: signal(undefined), error: signal(null) };
    entries.set(key, found);
  }
  return found;
}

/** Starts loading key unless it is loaded or loading. */
function ensureLoaded(key: string, load: () => Promise<unknown>): void {
  const e = entry(key);
  if (e.value.peek() !== undefined || e.loading) return;
  e.error.value = null;
  const loading: Promise<void> = load().then(
    (value) => {
      if (e.loading !== loading) return;
      e.loading = undefined;
      e.value.value = value ?? null;
    },
    (err: unknown) => {
      if (e.loading !== loading) return;
      e.loading = undefined;
      e.error.value = err;
    },
  );
  e.loading = loading;
}

/** A loaded list from url (an absent list is an empty one), taken over from the page's start when it asked already. */
export const loadList =
  <T>(url: string) =>
  () =>
    get<T[]>(url, undefined, { started: takePrefetched(url) }).then((list) => list ?? []);

export interface Cached<T> {
  /** undefined while loading (and after a failure). */
  value: T | undefined;
  error: unknown;
  /** Drops the entry and loads it again. */
  refresh: () => void;
  /** Replaces the value for every page that shows it. */
  set: (value: T) => void;
}

/** The cache entry key, loaded with load when absent; key null loads nothing. */
export function useCached<T>(key: string | null, load: () => Promise<T>): Cached<T> {
  const e = key === null ? null : entry(key);
  // Read in render: the component follows the entry's signals.
  const value = e?.value.value as T | undefined;
  const error = e?.error.value ?? null;
  useEffect(() => {
    if (key !== null && value === undefined && !error) ensureLoaded(key, load);
  }, [key, value === undefined, error]);
  return {
    value,
    error,
    refresh: () => {
      if (key === null) return;
      dropCached(key);
      ensureLoaded(key, load);
    },
    set: (next) => {
      if (key !== null) setCached(key, next);
    },
  };
}

/** The value of key, or undefined when it is not loaded; never starts a load. */
export function peekCached<T>(key: string): T | undefined {
  return entries.get(key)?.value.peek() as T | undefined;
}

/** Replaces the value of key for every page. */
export function setCached<T>(key: string, value: T): void {
  const e = entry(key);
  e.loading = undefined;
  e.error.value = null;
  e.value.value = value;
}

/** Changes the value of key when it is loaded (a list another page will show). */
export function updateCached<T>(key: string, change: (value: T) => T): void {
  const value = peekCached<T>(key);
  if (value !== undefined && value !== null) setCached(key, change(value));
}

/** Forgets key: the next page to show it loads it anew. */
export function dropCached(key: string): void {
  const e = entries.get(key);
  if (!e) return;
  e.loading = undefined;
  e.error.value = null;
  e.value.value = undefined;
}

/** Forgets every entry (the user changed). */
export function dropAllCached(): void {
  for (const key of entries.keys()) dropCached(key);
}
