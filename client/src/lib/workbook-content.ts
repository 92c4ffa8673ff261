// What the designer and the viewer share: the workbook routes of the service
// they call, the content as the library wants it, the merge of a lock change
// into the cached workbooks, and the way back.

import { cached, setCached } from './appdata';
import { mergeIntoList, type Rec } from './changeset';
import { KEY_WORKBOOKS, keyWorkbook } from './store';

export const workbookApi = (id: string) => `/view/api/workbook/${encodeURIComponent(id)}`;
export const lockUrl = (id: string) => `${workbookApi(id)}/lock`;
export const unlockUrl = (id: string) => `${workbookApi(id)}/unlock`;
export const forceUnlockUrl = (id: string) => `${workbookApi(id)}/force-unlock`;
export const contentUrl = (id: string) => `${workbookApi(id)}/content`;
export const historyUrl = (id: string) => `${workbookApi(id)}/history`;
export const historyVersionUrl = (id: string, version: number | string) => `${historyUrl(id)}/${encodeURIComponent(String(version))}`;
export const restoreVersionUrl = (id: string, version: number | string) => `${historyVersionUrl(id, version)}/restore`;
/** The viewer showing one version of the workbook's history. */
export const versionViewerPath = (id: string, version: number) => `/workbook/${id}/viewer?version=${version}`;

/** The workbook id of a designer or viewer path ("/workbook/<id>/editor"). */
export function workbookIdOf(path: string): string {
  const match = /^\/workbook\/([^/]+)\//.exec(path);
  return match ? decodeURIComponent(match[1]!) : '';
}

/** Workbook files exchanged with the user's disk. */
export const WORKBOOK_FILE_EXTENSION = '.tswb';
export const EXPORT_FILE_NAME = 'workbook.tswb';

/** A workbook as the lock, content and unlock routes answer. */
export interface WorkbookRecord extends Rec {
  id: string;
  name: string;
  version?: number;
  lockedBy?: string | null;
  role?: string;
  content?: unknown;
  /** The version of the content row (its count of saves) the reply's content is. */
  contentVersion?: number;
}

/** The code of the lock refusal when another user holds the lock. */
export const ALREADY_LOCKED = 'wb_already_locked';

/** The content as the library takes it: text content is parsed as JSON. */
export function workbookConfig(content: unknown): unknown {
  if (typeof content !== 'string') return content ?? {};
  try {
    return JSON.parse(content) as unknown;
  } catch (err) {
    throw new Error(`The workbook content is not valid JSON: ${err instanceof Error ? err.message : String(err)}`);
  }
}

/** Parses the text of a workbook file; the error names the file. */
export function parseWorkbookFile(fileName: string, text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch (err) {
    throw new Error(`${fileName} is not a workbook file: ${err instanceof Error ? err.message : String(err)}`);
  }
}

/** The cached value of key, or undefined; never starts a load. */
async function peekCached<T>(key: string): Promise<T | undefined> {
  try {
    // A rejected load is not kept, so an absent key stays absent.
    return await cached<T>(key, () => Promise.reject(new Error('not cached')));
  } catch {
    return undefined;
  }
}

/**
 * Merges the workbook of an unlock or forced-unlock reply into the cached
 * workbook list and the cached workbook, where they are loaded. Only the
 * members the reply speaks for are taken: it carries no role, access list or
 * content of the caller.
 */
export async function mergeWorkbookReply(reply: WorkbookRecord | undefined): Promise<void> {
  if (!reply || typeof reply.id !== 'string') return;
  const { role: _role, acl: _acl, content: _content, ...fields } = reply;
  const list = await peekCached<Rec[]>(KEY_WORKBOOKS);
  if (Array.isArray(list) && list.some((item) => item.id === reply.id)) {
    setCached(KEY_WORKBOOKS, mergeIntoList(list, fields));
  }
  const one = await peekCached<Rec>(keyWorkbook(reply.id));
  if (one && Number(fields.version) > Number(one.version)) {
    setCached(keyWorkbook(reply.id), { ...one, ...fields });
  }
}

/** Back to where the user came from; to fallback when the app has no page before this one. */
export function goBack(route: (path: string) => void, fallback: string): void {
  if (window.history.length > 1) window.history.back();
  else route(fallback);
}
