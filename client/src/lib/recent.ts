// The recent lists of teams and workbooks as the home page shows them, and the
// report a team or workbook page makes when it opens.

import { endpoints } from './endpoints';
import { effect, signal } from '@preact/signals';
import { get, post } from './api';
import { currentUser } from './appdata';

export type RecentKind = 'team' | 'workbook';

export interface RecentItem {
  id: string;
  name: string;
  accessedDate: string;
}

/** null until loaded for the current user. */
export const recentLists = {
  team: signal<RecentItem[] | null>(null),
  workbook: signal<RecentItem[] | null>(null),
};

// Another user, other lists.
effect(() => {
  void currentUser.value;
  recentLists.team.value = null;
  recentLists.workbook.value = null;
});

/** Loads the list of kind from the service (again, when it was loaded). */
export async function loadRecent(kind: RecentKind): Promise<RecentItem[]> {
  const list = (await get<RecentItem[]>(endpoints.recent(kind))) ?? [];
  recentLists[kind].value = list;
  return list;
}

/** Reports that a team or workbook was opened; on success it moves to the front of the local list. */
export async function addRecent(kind: RecentKind, id: string, name: string): Promise<void> {
  await post(endpoints.recentAdd, { entity: kind, id });
  const list = recentLists[kind].value;
  if (list === null) return;
  const entry = { id, name, accessedDate: new Date().toISOString() };
  recentLists[kind].value = [entry, ...list.filter((item) => item.id !== id)];
}

/** Drops a deleted workbook from the local list only. */
export function removeRecent(kind: RecentKind, id: string): void {
  const list = recentLists[kind].value;
  if (list) recentLists[kind].value = list.filter((item) => item.id !== id);
}
