// What the workbook pages, the designer and the viewer share: the content as the library
// wants it, the merge of a workbook the service sent back into every cached place that shows
// it, who holds a lock and since when, and the way back.

import { ApiError, type BodyCoding, JsonText, canCompressBodies, get, post } from './api';
import { mergeIntoList, type Rec } from './changeset';
import { takePrefetched } from './content-prefetch';
import { endpoints } from './endpoints';
import { PersonError } from './messages';
import { RefusalCode } from './refusal-codes';
import { relativeTime } from './time';
import { KEY_WORKBOOKS, keyWorkbook, updateCached } from './store';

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

/** A workbook as the service answers (list, record, lock, content and unlock routes). */
export interface WorkbookRecord extends Rec {
  id: string;
  name: string;
  version?: number;
  lockedBy?: string | null;
  role?: string;
  content?: unknown;
  /** The version of the content row (its count of saves) the reply's content is. */
  contentVersion?: number;
  updatedBy?: string;
  updatedDate?: string;
}

export const TEXT_NO_WORKBOOK = 'There is no workbook at this address, or it is not shared with you.';

/** The refusal of a workbook the caller may not see; the service answers an unknown id so too. */
export const WORKBOOK_NOT_VIEWER = RefusalCode.workbookNotViewer;

/** Whether a refusal means the workbook is not there for the caller (unknown, or not shared). */
export function isMissing(err: unknown): boolean {
  return err instanceof ApiError && (err.status === 404 || err.code === WORKBOOK_NOT_VIEWER);
}

/** The code of the lock refusal when another user holds the lock. */
export const ALREADY_LOCKED = RefusalCode.alreadyLocked;

/** The content as the library takes it: text content is parsed as JSON. */
export function workbookConfig(content: unknown): unknown {
  if (typeof content !== 'string') return content ?? {};
  try {
    return JSON.parse(content) as unknown;
  } catch (err) {
    throw new PersonError('The workbook content is damaged: it cannot be opened.', err);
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

const isLoopbackHost = (host: string) => host === 'localhost' || host.endsWith('.localhost') || /^127\./.test(host) || host === '[::1]' || host === '::1';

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
 * Saves the content text (the document serialised once, by the caller) as the workbook's
 * content; the body is sent from its pieces, never joined. The reply is asked for without the
 * document, which it would only echo. Resolves to the content version the save stored, as
 * the reply gives it (undefined when a reply carries none).
 */
export async function saveContent(id: string, contentText: string, baseVersion?: number): Promise<number | undefined> {
  // With the version the document derives from, a save over someone else's newer one is refused.
  const base = baseVersion === undefined ? '' : `"baseVersion":${baseVersion},`;
  // The document's text is one piece of the body: it is not copied into a body text first.
  const parts = [`{"workbookId":${JSON.stringify(id)},${base}"content":`, contentText, '}'];
  const size = parts.reduce((sum, part) => sum + part.length, 0);
  // A session that ended is the designer's to deal with: the page holds the person's work.
  const reply = await post<WorkbookRecord | undefined>(endpoints.workbookContent(id), new JsonText(parts, uploadCoding(size)), {
    discardData: true,
    minimalReply: true,
    keepPage: true,
  });
  return typeof reply?.contentVersion === 'number' ? reply.contentVersion : undefined;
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

/**
 * Who holds a lock, and since when where that is known, as a sentence: "Ana started editing
 * it 5 minutes ago.", "Ana started editing it just now.", "Another user is editing it."
 */
export function lockHolderText(holder: { name?: string; since?: string }, now: Date = new Date()): string {
  const who = holder.name || 'Another user';
  const when = relativeTime(holder.since, now);
  return when ? `${who} started editing it ${when}.` : `${who} is editing it.`;
}

/** Back to where the user came from; to fallback when the app has no page before this one. */
export function goBack(route: (path: string) => void, fallback: string): void {
  if (window.history.length > 1) window.history.back();
  else route(fallback);
}
