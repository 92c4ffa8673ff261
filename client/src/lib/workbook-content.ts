// What the workbook pages, the designer and the viewer share: the content as the library
// wants it, the merge of a workbook the service sent back into every cached place that shows
// it, who holds a lock and since when, and the way back.

import { ApiError } from './api';
import { mergeIntoList, type Rec } from './changeset';
import { PersonError } from './messages';
import { KEY_WORKBOOKS, keyWorkbook, updateCached } from './store';

/** Workbook files exchanged with the user's disk. */
export const WORKBOOK_FILE_EXTENSION = '.tswb';
export const EXPORT_FILE_NAME = 'workbook.tswb';

/** A workbook as the service answers (list, record, lock, content and unlock routes). */
export interface WorkbookRecord extends Rec {
  id: string;
  name: string;
  version?: number;
  lockedBy?: string | null;
  role?: string;
  content?: unknown;
  updatedBy?: string;
  updatedDate?: string;
}

export const TEXT_NO_WORKBOOK = 'There is no workbook at this address, or it is not shared with you.';

/** The refusal of a workbook the caller may not see; the service answers an unknown id so too. */
export const WORKBOOK_NOT_VIEWER = 'workbook_not_viewer';

/** Whether a refusal means the workbook is not there for the caller (unknown, or not shared). */
export function isMissing(err: unknown): boolean {
  return err instanceof ApiError && (err.status === 404 || err.code === WORKBOOK_NOT_VIEWER);
}

/** The code of the lock refusal when another user holds the lock. */
export const ALREADY_LOCKED = 'wb_already_locked';

/** The content as the library takes it: text content is parsed as JSON. */
export function workbookConfig(content: unknown): unknown {
  if (typeof content !== 'string') return content ?? {};
  try {
    return JSON.parse(content) as unknown;
  } catch (err) {
    throw new PersonError('The workbook content is damaged: it cannot be opened.', err);
  }
}

/** Parses the text of a workbook file; the message names the file, the details go to the console. */
export function parseWorkbookFile(fileName: string, text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch (err) {
    console.error(`${fileName}:`, err);
    throw new PersonError(`${fileName} is not a workbook file. Choose a file exported from a workbook (".tswb").`, err);
  }
}

/**
 * Puts a workbook the service sent back (an update, a lock, an unlock) into the cached list
 * of the caller's workbooks and the cached workbook, where they are loaded. Only the members
 * the reply speaks for are taken: a lock or unlock reply carries no role, access list or
 * content of the caller. The list takes the reply only when it is newer.
 */
export function storeWorkbook(reply: WorkbookRecord | undefined): void {
  if (!reply || typeof reply.id !== 'string') return;
  const { role, acl: _acl, content: _content, ...fields } = reply;
  const known = role ? { ...fields, role } : fields;
  updateCached<Rec[]>(KEY_WORKBOOKS, (list) => (list.some((item) => item.id === reply.id) ? mergeIntoList(list, known) : list));
  updateCached<Rec>(keyWorkbook(reply.id), (one) => (Number(fields.version) > Number(one.version) ? { ...one, ...known } : one));
}

/**
 * When the lock holder took the lock: taking it stamps the workbook's updater and update time,
 * so they tell while the holder is also the last updater.
 */
export function lockedSince(workbook: Pick<WorkbookRecord, 'lockedBy' | 'updatedBy' | 'updatedDate'>): string | undefined {
  if (!workbook.lockedBy || workbook.updatedBy !== workbook.lockedBy) return undefined;
  return workbook.updatedDate;
}

/** Back to where the user came from; to fallback when the app has no page before this one. */
export function goBack(route: (path: string) => void, fallback: string): void {
  if (window.history.length > 1) window.history.back();
  else route(fallback);
}
