// What the designer and the viewer share: the workbook routes of the service
// they call, the content as the library wants it, the merge of a lock change
// into the cached workbooks, and the way back.

import { type BodyCoding, JsonText, canCompressBodies, get, post } from './api';
import { cached, setCached } from './appdata';
import { takePrefetched } from './content-prefetch';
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

/**
 * The workbook of a lock or content route (url), taking over the reply the
 * page's start already asked for when there is one.
 */
export async function fetchWorkbook(url: string): Promise<WorkbookRecord> {
  const workbook = await get<WorkbookRecord>(url, undefined, { started: takePrefetched(url) });
  // For the page's timeline (the benchmarks read it): the reply is in and parsed.
  performance.mark('tessarine:workbook-parsed');
  return workbook;
}

/** Saves below this many bytes go as they are: compressing them saves too little. */
export const COMPRESS_MIN_BYTES = 64 * 1024;

/** Where a person may pin the coding of content saves: "gzip" or "identity"; anything else is automatic. */
export const UPLOAD_CODING_KEY = 'tessarine.uploadCoding';

const isLoopbackHost = (host: string) =>
  host === 'localhost' || host.endsWith('.localhost') || /^127\./.test(host) || host === '[::1]' || host === '::1';

/**
 * The coding of a content save of size characters. Compressing shrinks JSON
 * about tenfold but costs the browser time on every megabyte: on the same
 * machine as the service, where a megabyte travels in about a millisecond, it
 * does not pay; across a real network it does.
 */
export function uploadCoding(size: number, host: string = location.hostname): BodyCoding {
  let pinned: string | null = null;
  try {
    pinned = localStorage.getItem(UPLOAD_CODING_KEY);
  } catch {
    // Storage may be off; the automatic choice stands.
  }
  if (pinned === 'gzip' || pinned === 'identity') return pinned;
  if (size < COMPRESS_MIN_BYTES || !canCompressBodies()) return 'identity';
  return isLoopbackHost(host) ? 'identity' : 'gzip';
}

/**
 * Saves the content text (the document serialised once, by the caller) as
 * the workbook's content. The reply echoes the whole document: success is
 * all that is read.
 */
export async function saveContent(id: string, contentText: string, baseVersion?: number): Promise<void> {
  // With the version the document derives from, a save over someone else's newer one is refused.
  const base = baseVersion === undefined ? '' : `"baseVersion":${baseVersion},`;
  const body = `{"workbookId":${JSON.stringify(id)},${base}"content":${contentText}}`;
  await post(contentUrl(id), new JsonText(body, uploadCoding(body.length)), { discardData: true });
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
