// What differs between a kept version of a workbook and its current content: the top-level
// parts added, removed and changed (with their sizes), a line diff where both documents are
// small, and the sentence a restore's question carries.

/** One top-level part: a member of the document (or an element, for a list). */
export interface PartChange {
  name: string;
  /** Bytes of the part as JSON in the older document and in the newer (absent: not there). */
  before?: number;
  after?: number;
}

export interface DocumentChanges {
  added: PartChange[];
  removed: PartChange[];
  changed: PartChange[];
  unchanged: number;
}

const encoder = new TextEncoder();
const sizeOf = (value: unknown) => encoder.encode(JSON.stringify(value) ?? 'null').length;

function partsOf(doc: unknown): Map<string, unknown> {
  const parts = new Map<string, unknown>();
  if (Array.isArray(doc)) doc.forEach((value, index) => parts.set(`[${index}]`, value));
  else if (doc !== null && typeof doc === 'object') for (const [key, value] of Object.entries(doc)) parts.set(key, value);
  else parts.set('(the whole document)', doc);
  return parts;
}

/** The top-level changes from `older` to `newer`, each list in the newer (or older) order. */
export function compareDocuments(older: unknown, newer: unknown): DocumentChanges {
  const before = partsOf(older);
  const after = partsOf(newer);
  const out: DocumentChanges = { added: [], removed: [], changed: [], unchanged: 0 };
  for (const [name, value] of after) {
    if (!before.has(name)) {
      out.added.push({ name, after: sizeOf(value) });
    } else if (JSON.stringify(before.get(name)) !== JSON.stringify(value)) {
      out.changed.push({ name, before: sizeOf(before.get(name)), after: sizeOf(value) });
    } else {
      out.unchanged += 1;
    }
  }
  for (const [name, value] of before) if (!after.has(name)) out.removed.push({ name, before: sizeOf(value) });
  return out;
}

export interface DiffLine {
  kind: 'same' | 'added' | 'removed';
  text: string;
}

/** Documents longer than this many lines (either one) get no line diff. */
export const LINE_DIFF_MAX = 400;

/** The lines of `newer` against `older` (longest common subsequence), or undefined when either is too long. */
export function lineDiff(older: string, newer: string, max = LINE_DIFF_MAX): DiffLine[] | undefined {
  const a = older.split('\n');
  const b = newer.split('\n');
  if (a.length > max || b.length > max) return undefined;
  // common[i][j]: the longest common run of a[i..] and b[j..].
  const common = Array.from({ length: a.length + 1 }, () => new Uint16Array(b.length + 1));
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      common[i][j] = a[i] === b[j] ? common[i + 1][j + 1] + 1 : Math.max(common[i + 1][j], common[i][j + 1]);
    }
  }
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      out.push({ kind: 'same', text: a[i++] });
      j++;
    } else if (i < a.length && (j === b.length || common[i + 1][j] >= common[i][j + 1])) {
      // Removed lines before the added ones that replace them.
      out.push({ kind: 'removed', text: a[i++] });
    } else {
      out.push({ kind: 'added', text: b[j++] });
    }
  }
  return out;
}

const names = (parts: PartChange[]) => parts.map((part) => part.name).join(', ');
const count = (n: number) => `${n} part${n === 1 ? '' : 's'}`;

/**
 * What making `version` the current content does, from the changes between the current
 * content (older) and the version (newer): "It changes 1 part (charts) and removes 1 part
 * (notes)."; "It changes nothing: the version holds the current content."
 */
export function restoreSummary(changes: DocumentChanges): string {
  const said: string[] = [];
  if (changes.changed.length) said.push(`changes ${count(changes.changed.length)} (${names(changes.changed)})`);
  if (changes.added.length) said.push(`brings back ${count(changes.added.length)} (${names(changes.added)})`);
  if (changes.removed.length) said.push(`removes ${count(changes.removed.length)} (${names(changes.removed)})`);
  if (said.length === 0) return 'It changes nothing: the version holds the current content.';
  const last = said.pop()!;
  return `It ${said.length ? `${said.join(', ')} and ${last}` : last}.`;
}
