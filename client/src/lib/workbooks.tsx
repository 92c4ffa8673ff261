// The workbook actions of the workbook pages: what a save sends, the requests (save, unlock,
// delete, duplicate), and the merge of the service's replies into every cached place that
// shows the workbook, with their notices; the pages only gather the values and show the outcome.

import { del, get, post } from './api';
import type { User } from './appdata';
import { listChanges, listShape, mergeIntoList, recordChanges, recordShape, type Rec } from './changeset';
import { endpoints } from './endpoints';
import { ADMIN, entryForChanges, normaliseEntry, prepareAccess, type AccessEntry, type WorkbookRow } from './entries';
import { notify } from './notify';
import { removeRecent } from './recent';
import { KEY_WORKBOOKS, keyWorkbook, keyWorkbookAcl, setCached, updateCached } from './store';
import { storeWorkbook } from './workbook-content';

export interface Workbook extends WorkbookRow {
  version?: number;
  description: string;
  isActive?: boolean;
  createdDate?: string;
  updatedDate?: string;
  acl?: AccessEntry[];
}

export const NEW_WORKBOOK: Workbook = { id: '', name: '', description: '', isActive: true, role: ADMIN, lockedBy: null };

const accessShape = recordShape();
const workbookShape = recordShape({ acl: listShape(accessShape) });

/** The workbook's record (its version, lock and the caller's role). */
export const readWorkbook = (id: string) => get<Workbook>(endpoints.workbook(id));

/** The workbook's access list, ordered and normalised for the page. */
export const readWorkbookAcl = (id: string) => get<AccessEntry[]>(endpoints.workbookAcl(id)).then((list) => prepareAccess(list ?? []));

/**
 * What a save sends: for a new workbook its fields and access list, for a stored one the
 * change set from start to edited; the access list only when the caller may change it
 * (`aclEditable`). Undefined when nothing changed.
 */
export function workbookChanges(creating: boolean, start: Workbook, edited: Workbook, aclEditable: boolean): Rec | undefined {
  const startAcl = (start.acl ?? []).map(entryForChanges);
  const editedAcl = aclEditable ? (edited.acl ?? []).map(entryForChanges) : startAcl;
  if (!creating) return recordChanges(workbookShape, { ...start, acl: startAcl }, { ...edited, acl: editedAcl });
  const { id: _id, role: _role, acl: _acl, lockedBy: _lockedBy, ...fields } = edited;
  const body: Rec = { ...fields };
  const list = listChanges(listShape(accessShape), [], editedAcl);
  if (list) body.acl = list;
  return body;
}

/** Sends a new workbook or a stored workbook's change set; resolves to the service's reply. */
export const sendWorkbook = (creating: boolean, body: Rec) => post<Workbook>(creating ? endpoints.workbookCreate : endpoints.workbookUpdate, body);

/**
 * The reply of a create or an update into the caches (the list, the workbook, its access list)
 * and the notice. `role` is the caller's role before the save (an update without access
 * entries keeps it; a creator is admin); `startAcl` the access list as the form opened it,
 * `entries` as it holds them now (names the reply leaves out come from them). Returns the
 * workbook as stored and the access list as the page shows it from now on (undefined when
 * the reply said nothing of it).
 */
export function storeSavedWorkbook(
  stored: Workbook,
  creating: boolean,
  role: string | undefined,
  startAcl: readonly AccessEntry[],
  entries: readonly AccessEntry[],
): { workbook: Workbook; acl: AccessEntry[] | undefined } {
  const { acl: replyAcl, ...fields } = stored;
  const workbook: Workbook = { ...fields, role: creating ? ADMIN : (fields.role ?? role) };
  const names = new Map(entries.map((entry) => [entry.user || entry.team || '', entry]));
  const named = (replyAcl ?? []).map((entry) => {
    if (entry.userName || entry.teamName || entry.sys_action === 'delete') return entry;
    const known = names.get(entry.user || entry.team || '');
    return known ? { ...entry, userName: known.userName, teamName: known.teamName } : entry;
  });
  const merged = prepareAccess(mergeIntoList(startAcl as AccessEntry[], named).map(normaliseEntry));
  const aclKnown = replyAcl !== undefined || creating;
  if (aclKnown) setCached(keyWorkbookAcl(stored.id), merged);
  updateCached<Workbook[]>(KEY_WORKBOOKS, (list) => mergeIntoList(list, workbook));
  notify(
    'success',
    <>
      Workbook <b>{stored.name}</b> {creating ? 'created' : 'updated'} successfully
    </>,
  );
  return { workbook, acl: replyAcl !== undefined ? merged : undefined };
}

/** The workbook as someone else stored it (after a refused update) into the caches, keeping the caller's role. */
export function storeTheirWorkbook(theirs: Workbook, role: string | undefined): Workbook {
  const workbook = { ...theirs, role: theirs.role ?? role };
  setCached(keyWorkbook(theirs.id), workbook);
  updateCached<Workbook[]>(KEY_WORKBOOKS, (list) => mergeIntoList(list, workbook));
  return workbook;
}

/** Releases the lock: the caller's own with "unlock", another user's with "force-unlock". */
export async function unlockWorkbook(user: User, workbook: Workbook, body?: object): Promise<Workbook> {
  const own = workbook.lockedBy === user.id;
  const reply = await post<Workbook>(own ? endpoints.workbookUnlock(workbook.id) : endpoints.workbookForceUnlock(workbook.id), body);
  storeWorkbook(reply);
  notify(
    'success',
    <>
      Workbook <b>{workbook.name}</b> successfully unlocked
    </>,
  );
  return reply;
}

/** Deletes the workbook and drops it from the cached list and from the recent items. */
export async function deleteWorkbook(workbook: Workbook): Promise<void> {
  await del(endpoints.workbook(workbook.id));
  updateCached<Workbook[]>(KEY_WORKBOOKS, (list) => list.filter((item) => item.id !== workbook.id));
  removeRecent('workbook', workbook.id);
}

/** Copies the workbook (the caller is the copy's admin) into the caches; resolves to the copy. */
export async function duplicateWorkbook(workbook: Workbook): Promise<Workbook> {
  const copy = await post<Workbook>(endpoints.workbookDuplicate(workbook.id));
  const { acl: _acl, ...fields } = copy;
  const stored: Workbook = { ...fields, role: ADMIN };
  setCached(keyWorkbook(copy.id), stored);
  updateCached<Workbook[]>(KEY_WORKBOOKS, (list) => mergeIntoList(list, stored));
  notify(
    'success',
    <>
      Workbook <b>{copy.name}</b> created as a copy of <b>{workbook.name}</b>
    </>,
  );
  return stored;
}
