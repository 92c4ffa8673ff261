// Cached loads as pages use them: the value of a cache entry (fetched once per
// signed-in user), its failure, a refresh that drops it, and a setter for the
// value after a reply was merged in.

import { useEffect, useState } from 'preact/hooks';
import { get } from './api';
import { takePrefetched } from './content-prefetch';
import { cached, dropCached, hasCached, setCached } from './appdata';

export const TEAM_LIST_URL = '/view/api/team/list';
export const TEAM_LOV_URL = '/view/api/team/lov';
export const USER_LOV_URL = '/view/api/user/lov';
export const WORKBOOK_LIST_URL = '/view/api/workbook/list/my';
export const teamUrl = (id: string) => `/view/api/team/${encodeURIComponent(id)}`;
export const teamMembersUrl = (id: string) => `${teamUrl(id)}/member/list`;
export const teamWorkbooksUrl = (id: string) => `/view/api/workbook/list/team/${encodeURIComponent(id)}`;
export const workbookUrl = (id: string) => `/view/api/workbook/${encodeURIComponent(id)}`;
export const workbookAclUrl = (id: string) => `${workbookUrl(id)}/acl/list`;

// Cache keys: per user (the cache is dropped when the user changes) or per object.
export const KEY_TEAMS = 'teams';
export const KEY_WORKBOOKS = 'workbooks';
export const keyTeamMembers = (id: string) => `team/${id}/members`;
export const keyTeamWorkbooks = (id: string) => `team/${id}/workbooks`;
export const keyWorkbook = (id: string) => `workbook/${id}`;
export const keyWorkbookAcl = (id: string) => `workbook/${id}/acl`;

/** The cached lists a page may need, fetched from their URL (or taken over from the page's start). */
export const loadList = <T>(url: string) => () => get<T[]>(url, undefined, { started: takePrefetched(url) }).then((list) => list ?? []);

export interface Cached<T> {
  /** undefined while loading (and after a failure). */
  value: T | undefined;
  error: unknown;
  /** Drops the entry and loads it again. */
  refresh: () => void;
  /** Replaces the cached value (after a merge) for every page. */
  set: (value: T) => void;
}

/** The cache entry key, loaded with load when absent; key null loads nothing. */
export function useCached<T>(key: string | null, load: () => Promise<T>): Cached<T> {
  const [value, setValue] = useState<T | undefined>(undefined);
  const [error, setError] = useState<unknown>(null);
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    if (key === null) return;
    let live = true;
    setError(null);
    cached(key, load).then(
      (loaded) => live && setValue(loaded),
      (err: unknown) => live && setError(err),
    );
    return () => {
      live = false;
    };
  }, [key, generation]);

  return {
    value,
    error,
    refresh: () => {
      if (key === null) return;
      dropCached(key);
      setValue(undefined);
      setGeneration((n) => n + 1);
    },
    set: (next) => {
      if (key !== null) setCached(key, next);
      setValue(next);
    },
  };
}

/** Replaces a cache entry only when it is loaded already (a list another page will show). */
export async function updateCachedIfLoaded<T>(key: string, change: (value: T) => T): Promise<void> {
  const entry = peek<T>(key);
  if (!entry) return;
  try {
    setCached(key, change(await entry));
  } catch {
    // A failed load is dropped by the cache itself.
  }
}

function peek<T>(key: string): Promise<T> | undefined {
  // cached() starts a load when the key is absent: look first.
  return hasCached(key) ? cached<T>(key, () => Promise.reject(new Error('absent'))) : undefined;
}
