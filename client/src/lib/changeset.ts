// Change sets: the body of every update and create request of an editing page,
// computed from a record's shape, the values the form was loaded with and the
// edited values; and the merge of a reply into a cached list.
//
// Rules, in the order the code applies them:
//  1. A plain value is sent when the edited value is present and differs from
//     the starting value; a value cleared to empty is not sent.
//  2. A record is compared member by member; when any member changed, the
//     result holds the changed members plus the starting "id" and "version",
//     otherwise the record is not sent.
//  3. A record with no starting counterpart is sent whole.
//  4. In a list of records, element i of the edited list is matched by "id"
//     with a starting element and handled by rules 2 and 3; whatever yields
//     something gets "sys_index" = i; a list left empty is not sent.
//  5. A stored element removed from a list stays, marked "sys_action" "delete",
//     and is sent with "id", "version", "sys_action" and "sys_index"; an
//     element that was never stored is dropped (see removeElement).

export type Rec = Record<string, unknown>;

/** Members of a record that are records or lists of records; any other member is a plain value. */
export interface RecordShape {
  kind: 'record';
  members: Record<string, RecordShape | ListShape>;
}

export interface ListShape {
  kind: 'list';
  of: RecordShape;
}

export function recordShape(members: Record<string, RecordShape | ListShape> = {}): RecordShape {
  return { kind: 'record', members };
}

export function listShape(of: RecordShape = recordShape()): ListShape {
  return { kind: 'list', of };
}

export const DELETE_ACTION = 'delete';

/** Members that identify a stored record or steer the list protocol; never compared. */
const BOOKKEEPING = new Set(['id', 'version', 'sys_index', 'sys_action']);

function isRecord(value: unknown): value is Rec {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  return JSON.stringify(a) === JSON.stringify(b);
}

function isStored(element: Rec): boolean {
  return typeof element.id === 'string' && element.id !== '';
}

/** A record with no starting counterpart: every member, its lists through rule 4. */
function wholeRecord(shape: RecordShape, edited: Rec): Rec {
  const out: Rec = {};
  for (const [key, value] of Object.entries(edited)) {
    if (key === 'sys_index') continue;
    const member = shape.members[key];
    if (member?.kind === 'list' && Array.isArray(value)) {
      const list = listChanges(member, [], value as Rec[]);
      if (list) out[key] = list;
    } else {
      out[key] = value;
    }
  }
  return out;
}

/**
 * The change set of one record: undefined when nothing is to be sent.
 * start undefined means the record is new (sent whole).
 */
export function recordChanges(shape: RecordShape, start: Rec | undefined, edited: Rec): Rec | undefined {
  if (!start) return wholeRecord(shape, edited);
  if (edited.sys_action === DELETE_ACTION) {
    return { id: start.id, version: start.version, sys_action: DELETE_ACTION };
  }
  const changed: Rec = {};
  for (const [key, value] of Object.entries(edited)) {
    if (BOOKKEEPING.has(key)) continue;
    const member = shape.members[key];
    const before = start[key];
    if (member?.kind === 'list') {
      if (!Array.isArray(value)) continue;
      const list = listChanges(member, Array.isArray(before) ? (before as Rec[]) : [], value as Rec[]);
      if (list) changed[key] = list;
    } else if (member?.kind === 'record') {
      if (!isRecord(value)) continue;
      const sub = recordChanges(member, isRecord(before) ? before : undefined, value);
      if (sub) changed[key] = sub;
    } else if (isPresent(value) && !sameValue(value, before)) {
      changed[key] = value;
    }
  }
  if (Object.keys(changed).length === 0) return undefined;
  return { id: start.id, version: start.version, ...changed };
}

/** The change set of a list of records (rule 4): undefined when nothing is left. */
export function listChanges(shape: ListShape, start: readonly Rec[], edited: readonly Rec[]): Rec[] | undefined {
  const startById = new Map<unknown, Rec>();
  for (const element of start) if (isStored(element)) startById.set(element.id, element);
  const out: Rec[] = [];
  edited.forEach((element, index) => {
    const before = isStored(element) ? startById.get(element.id) : undefined;
    // A never-stored element marked for removal is simply gone.
    if (!before && element.sys_action === DELETE_ACTION) return;
    const change = recordChanges(shape.of, before, element);
    if (change) out.push({ ...change, sys_index: index });
  });
  return out.length > 0 ? out : undefined;
}

/**
 * Removes element index from a list as an editing page does: a stored element
 * is kept and marked for deletion, one that was never stored is dropped.
 */
export function removeElement<T extends Rec>(list: readonly T[], index: number): T[] {
  const element = list[index];
  if (!element) return [...list];
  if (isStored(element)) {
    return list.map((item, i) => (i === index ? { ...item, sys_action: DELETE_ACTION } : item));
  }
  return list.filter((_, i) => i !== index);
}

/** Takes back the removal of a stored element (removeElement): it is kept as it was. */
export function restoreElement<T extends Rec>(list: readonly T[], index: number): T[] {
  return list.map((item, i) => {
    if (i !== index || item.sys_action !== DELETE_ACTION) return item;
    const { sys_action: _removed, ...kept } = item;
    return kept as T;
  });
}

/**
 * Merges a reply (one record or a list) into a cached list: elements marked
 * "sys_action" "delete" are removed; an element whose "id" is cached is merged
 * member by member into the cached one when its "version" is higher; other
 * elements are put at the front, in the reply's order.
 */
export function mergeIntoList<T extends Rec>(cached: readonly T[], reply: T | readonly T[]): T[] {
  const incoming = Array.isArray(reply) ? (reply as readonly T[]) : [reply as T];
  let result = [...cached];
  const front: T[] = [];
  for (const element of incoming) {
    if (element.sys_action === DELETE_ACTION) {
      result = result.filter((item) => item.id !== element.id);
      continue;
    }
    const at = result.findIndex((item) => item.id !== undefined && item.id === element.id);
    if (at >= 0) {
      const current = result[at]!;
      if (Number(element.version) > Number(current.version)) result[at] = { ...current, ...element };
    } else {
      front.push(element);
    }
  }
  return [...front, ...result];
}
