// What the designer makes of a refused save: the two refusals that mean
// someone else's work stands between the person and the stored content, a
// session that ended, any other failure, and the file the person's unsaved
// work is downloaded to.

import { ApiError, errorText } from './api';
import { RefusalCode } from './refusal-codes';
import { relativeTime } from './time';
import { WORKBOOK_FILE_EXTENSION } from './workbook-content';

/** Another user holds the edit lock: the save was refused, nothing written. */
export const LOCKED_BY_ANOTHER = RefusalCode.lockedByAnother;
/** The content was saved by someone after the version the save started from. */
export const CONTENT_CONFLICT = RefusalCode.contentConflict;

export interface SaveRefusal {
  /**
   * locked, conflict: someone else's work is in the way; signed-out: the session ended (sign
   * in again and the save goes again); failed: any other refusal or failure (no right to
   * edit any more, the service out of reach, no answer in time).
   */
  kind: 'locked' | 'conflict' | 'signed-out' | 'failed';
  /** The service's text: who holds the lock, or who saved last and when. */
  message: string;
}

/** The refusal a failed save means, or undefined for any other failure. */
export function saveRefusalOf(err: unknown): SaveRefusal | undefined {
  if (!(err instanceof ApiError)) return undefined;
  if (err.code === LOCKED_BY_ANOTHER) return { kind: 'locked', message: err.message };
  if (err.code === CONTENT_CONFLICT) return { kind: 'conflict', message: withRelativeTimes(err.message) };
  return undefined;
}

/**
 * `message` with each "at <date> <time> UTC" of the service said as the rest of the page says
 * times ("just now", "5 minutes ago").
 */
export function withRelativeTimes(message: string, now: Date = new Date()): string {
  return message.replace(/ at (\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d) UTC\b/g, (whole, day: string, time: string) => {
    const said = relativeTime(`${day}T${time}Z`, now);
    return said ? ` ${said}` : whole;
  });
}

/** What any failed save means: one of the refusals above, the session's end, or a failure. */
export function saveFailureOf(err: unknown): SaveRefusal {
  const refusal = saveRefusalOf(err);
  if (refusal) return refusal;
  if (err instanceof ApiError && err.status === 401) {
    return { kind: 'signed-out', message: 'Your session has ended, so the workbook could not be saved.' };
  }
  return { kind: 'failed', message: errorText(err) };
}

/** A file name for the unsaved work of the workbook `name`. */
export function unsavedFileName(name: string): string {
  // Characters that file systems refuse in names, and control characters.
  // eslint-disable-next-line no-control-regex
  const safe = name.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, '_').trim() || 'workbook';
  return `${safe} (unsaved)${WORKBOOK_FILE_EXTENSION}`;
}

/** Offers `text` to the person as a download named `fileName`. */
export function downloadText(fileName: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has started by the next turn; the address is no longer needed.
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
