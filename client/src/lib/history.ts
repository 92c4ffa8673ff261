// A workbook's content history as its tab shows it: the versions the service
// keeps (each the content some save replaced), and their sizes for people.

/** One kept version, as GET .../history lists it (newest first). */
export interface HistoryEntry {
  version: number;
  savedBy: { id: string; name: string };
  savedAt: string;
  bytes: number;
  /** The name a person gave the version; a labelled version is never pruned. */
  label?: string;
}

/** The most characters a label holds. */
export const LABEL_MAX = 100;

const SIZE_UNITS = ['KB', 'MB', 'GB'];

/** "512 bytes", "1 byte", "1.5 KB", "12 MB": at most three digits before the unit. */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} byte${bytes === 1 ? '' : 's'}`;
  let value = bytes;
  let unit = '';
  for (const next of SIZE_UNITS) {
    value /= 1024;
    unit = next;
    if (value < 1024) break;
  }
  return `${value < 10 ? value.toFixed(1).replace(/\.0$/, '') : Math.round(value)} ${unit}`;
}

/** The question before a restore, with what the restore changes when that is known. */
export function restoreQuestion(version: number, summary?: string): string {
  const what = summary ? ` ${summary}` : '';
  return `Make version ${version} the current content of this workbook?${what} The current content stays in the history.`;
}
