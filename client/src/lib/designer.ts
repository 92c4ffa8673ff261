// The designer's actions on its workbook: opening it under the lock (or telling who holds the
// lock), taking the lock back, releasing or forcing it, and reading the content version stored
// now; each merges the service's reply into the caches. The designer page shows the outcome.

import { ApiError, get, post } from './api';
import { endpoints } from './endpoints';
import type { AccessEntry } from './entries';
import { addRecent } from './recent';
import { ALREADY_LOCKED, type WorkbookRecord, fetchWorkbook, isMissing, lockedSince, storeWorkbook, workbookConfig } from './workbook-content';

export interface LockHolder {
  name?: string;
  since?: string;
}

/** What opening a workbook in the designer came to. */
export type DesignerOpening =
  | { state: 'ready'; workbook: WorkbookRecord; config: unknown }
  | { state: 'locked'; message: string; admin: boolean; name: string; holder: LockHolder }
  | { state: 'failed'; error: unknown }
  | { state: 'missing' };

/** Reports the workbook as recently used; the page works on whether or not that succeeds. */
function recordRecent(id: string, name: string): void {
  addRecent('workbook', id, name).catch(() => undefined);
}

/** Who holds the lock of a workbook and since when, as far as the caller may see. */
async function lockHolder(id: string, workbook: WorkbookRecord | undefined): Promise<LockHolder> {
  if (!workbook?.lockedBy) return {};
  const acl = await get<AccessEntry[]>(endpoints.workbookAcl(id)).catch(() => [] as AccessEntry[]);
  const grant = (acl ?? []).find((entry) => entry.user === workbook.lockedBy && entry.userName);
  return { name: grant?.userName ?? undefined, since: lockedSince(workbook) };
}

/**
 * Takes the lock of workbook id and reads its document; `live()` says whether the page still
 * wants the answer (nothing is merged into the caches once it does not). The workbook is
 * recorded as recently used whether or not the lock is had.
 */
export async function openForDesign(id: string, live: () => boolean): Promise<DesignerOpening> {
  // The document comes from the content route, asked for as the page started, while the
  // lock's reply carries the record only: the lock no longer waits for the document to
  // travel. A refused lock still wins: the document read is then never shown.
  const stored = fetchWorkbook(endpoints.workbookContent(id));
  stored.catch(() => undefined);
  try {
    const lock = await get<WorkbookRecord>(endpoints.workbookLock(id), undefined, { minimalReply: true });
    const { content, contentVersion } = await stored;
    // The base of later saves is the version of the document shown: a save someone made
    // between the read and the lock makes the first save here a conflict, not a loss.
    const workbook: WorkbookRecord = { ...lock, content, contentVersion };
    const config = workbookConfig(content);
    if (live()) {
      // Every list and page that shows the workbook shows it locked by the caller now.
      storeWorkbook({ ...workbook, content: undefined });
      recordRecent(id, workbook.name);
    }
    return { state: 'ready', workbook, config };
  } catch (err) {
    if (err instanceof ApiError && err.code === ALREADY_LOCKED) {
      // Whether the caller may force the lock depends on the workbook role.
      const workbook = await get<WorkbookRecord>(endpoints.workbook(id)).catch(() => undefined);
      const holder = await lockHolder(id, workbook);
      if (workbook && live()) recordRecent(id, workbook.name);
      return { state: 'locked', message: err.message, admin: workbook?.role === 'admin', name: workbook?.name ?? '', holder };
    }
    // An unknown id is refused as a lack of rights: the workbook's record tells which.
    const missing = await get(endpoints.workbook(id)).then(
      () => false,
      (readErr: unknown) => isMissing(readErr),
    );
    return missing ? { state: 'missing' } : { state: 'failed', error: err };
  }
}

/** Takes the lock again (after someone else held it); rejects with the refusal when they still do. */
export async function retakeLock(id: string): Promise<void> {
  storeWorkbook(await get<WorkbookRecord>(endpoints.workbookLock(id), undefined, { minimalReply: true }));
}

/** Releases the caller's own lock. */
export async function releaseLock(id: string): Promise<void> {
  storeWorkbook(await post<WorkbookRecord>(endpoints.workbookUnlock(id), { id }));
}

/** Forces another user's lock open (workbook admins). */
export async function forceLock(id: string): Promise<void> {
  storeWorkbook(await post<WorkbookRecord>(endpoints.workbookForceUnlock(id), { id }));
}

/** The content version stored now: the base a save over someone else's newer one derives from. */
export async function storedContentVersion(id: string): Promise<number | undefined> {
  return (await get<WorkbookRecord>(endpoints.workbookContent(id))).contentVersion;
}
