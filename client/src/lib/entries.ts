// Member entries of a team and access entries of a workbook as the pages keep
// them: normalised when loaded, ordered admins first and then by name, checked
// as a whole list before a save; and the tags of a row in the workbook list.

import { roleLabel, type User, isEditor } from './appdata';
import { DELETE_ACTION, type Rec } from './changeset';

export const ADMIN = 'admin';

/** Roles of a team or a workbook, as choice lists offer them. */
export const OBJECT_ROLES = [
  { value: 'admin', label: 'Admin' },
  { value: 'editor', label: 'Editor' },
  { value: 'viewer', label: 'Viewer' },
] as const;

export interface MemberEntry extends Rec {
  id?: string;
  version?: number;
  member: string;
  name: string;
  role: string;
  roleName?: string;
  isActive?: boolean;
  createdDate?: string;
  sys_action?: string;
}

export interface AccessEntry extends Rec {
  id?: string;
  version?: number;
  user?: string | null;
  team?: string | null;
  userName?: string | null;
  teamName?: string | null;
  role: string;
  roleName?: string;
  isActive?: boolean;
  createdDate?: string;
  sys_action?: string;
}

export const TEXT_MEMBER_TWICE = 'Users cannot be added to the team more than once:';
export const TEXT_MEMBER_NO_ADMIN = 'Atleast one member should be the admin of the team';
export const TEXT_ACCESS_TWICE = 'Users and teams cannot be added to a workbook more than once:';
export const TEXT_ACCESS_NO_ADMIN = 'Atleast one user or team should be the admin of the workbook';
export const TEXT_USER_OR_TEAM = 'User or team is required';
export const TEXT_NOT_BOTH = 'Only a user or a team can be specified, not both';

/**
 * An entry as loaded from the service, ready for a page: "roleName" is the
 * role's label, "isActive" is true unless "is_active" came with a value other
 * than 1 or true, and "is_active" itself is gone.
 */
export function normaliseEntry<T extends Rec>(entry: T): T & { roleName: string; isActive: boolean } {
  const { is_active: flag, ...rest } = entry as Rec;
  const active = !('is_active' in entry) || flag === 1 || flag === true;
  return { ...(rest as T), roleName: roleLabel(String(entry.role ?? '')), isActive: active };
}

/** The name an access entry is known by: its user's, else its team's. */
export function accessName(entry: AccessEntry): string {
  return entry.userName || entry.teamName || '';
}

/** Admins first, then by name (case-insensitive); otherwise the order stays. */
export function orderEntries<T extends Rec>(entries: readonly T[], nameOf: (entry: T) => string): T[] {
  const rank = (entry: T) => (entry.role === ADMIN ? 0 : 1);
  return entries
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => {
      const byRole = rank(a.entry) - rank(b.entry);
      if (byRole !== 0) return byRole;
      const byName = nameOf(a.entry).localeCompare(nameOf(b.entry), undefined, { sensitivity: 'base' });
      return byName !== 0 ? byName : a.index - b.index;
    })
    .map(({ entry }) => entry);
}

/** Loaded members: normalised and ordered. */
export function prepareMembers(list: readonly MemberEntry[]): MemberEntry[] {
  return orderEntries(list.map(normaliseEntry), (entry) => entry.name ?? '');
}

/** Loaded access entries: normalised and ordered. */
export function prepareAccess(list: readonly AccessEntry[]): AccessEntry[] {
  return orderEntries(list.map(normaliseEntry), accessName);
}

const live = <T extends Rec>(entries: readonly T[]) => entries.filter((entry) => entry.sys_action !== DELETE_ACTION);

/** An admin entry may be removed only while another admin entry stays. */
export function isOnlyAdmin<T extends Rec>(entries: readonly T[], entry: T): boolean {
  return entry.role === ADMIN && live(entries).filter((item) => item.role === ADMIN).length === 1;
}

/** Members of an entry the service does not read; left out of change sets (as is any "_" member). */
const DISPLAY_ONLY = ['roleName', 'isActive'];

let newKeys = 0;
/** A key that tells a new, unsaved entry apart from the others while it is edited. */
export function newEntryKey(): string {
  return `new-${++newKeys}`;
}

/** An entry as it goes into a change set: no display members, no empty user or team. */
export function entryForChanges<T extends Rec>(entry: T): Rec {
  const out: Rec = {};
  for (const [key, value] of Object.entries(entry)) {
    if (DISPLAY_ONLY.includes(key) || key.startsWith('_')) continue;
    if (!entry.id && (value === null || value === undefined || value === '')) continue;
    out[key] = value;
  }
  return out;
}

/**
 * The list message of a team's members, or undefined when the list may be
 * saved: a new entry naming a user who is a stored member (or named by an
 * earlier new entry) lists the names after the "more than once" text; outside
 * create mode a list with no admin left is refused.
 */
export function memberListError(entries: readonly MemberEntry[], creating: boolean): string | undefined {
  const current = live(entries);
  const seen = new Set(current.filter((entry) => entry.id).map((entry) => entry.member));
  const twice: string[] = [];
  for (const entry of current) {
    if (entry.id || !entry.member) continue;
    if (seen.has(entry.member)) {
      if (!twice.includes(entry.name)) twice.push(entry.name);
    } else {
      seen.add(entry.member);
    }
  }
  if (twice.length > 0) return `${TEXT_MEMBER_TWICE} ${twice.join(', ')}`;
  if (!creating && !current.some((entry) => entry.role === ADMIN)) return TEXT_MEMBER_NO_ADMIN;
  return undefined;
}

/**
 * The list message of a workbook's access entries: a user or team named more
 * than once lists the names after the "more than once" text; outside create
 * mode a list with no admin left is refused.
 */
export function accessListError(entries: readonly AccessEntry[], creating: boolean): string | undefined {
  const current = live(entries);
  const seen = new Set<string>();
  const twice: string[] = [];
  for (const entry of current) {
    const key = entry.user ? `u:${entry.user}` : entry.team ? `t:${entry.team}` : '';
    if (!key) continue;
    if (seen.has(key)) {
      const name = accessName(entry);
      if (!twice.includes(name)) twice.push(name);
    } else {
      seen.add(key);
    }
  }
  if (twice.length > 0) return `${TEXT_ACCESS_TWICE} ${twice.join(', ')}`;
  if (!creating && !current.some((entry) => entry.role === ADMIN)) return TEXT_ACCESS_NO_ADMIN;
  return undefined;
}

/** A row of the caller's workbook list. */
export interface WorkbookRow extends Rec {
  id: string;
  name: string;
  role?: string;
  lockedBy?: string | null;
}

/** May the caller change this workbook (edit its page, open the designer, delete it)? */
export function canDesign(user: User, role: string | undefined): boolean {
  return isEditor(user) && (role === 'editor' || role === ADMIN);
}

export interface WorkbookTags {
  viewer: boolean;
  designer: boolean;
  unlock: boolean;
}

/**
 * Tags of a workbook list row: "Viewer" with any workbook role, "Designer" for
 * system editors and above whose workbook role is editor or admin, "Unlock"
 * when the caller holds the workbook's lock.
 */
export function workbookTags(user: User, row: WorkbookRow): WorkbookTags {
  return {
    viewer: !!row.role,
    designer: canDesign(user, row.role),
    unlock: !!row.lockedBy && row.lockedBy === user.id,
  };
}

/**
 * The "Unlock" button of a workbook page: the workbook is locked, and the
 * caller holds the lock or may force it as a system editor with workbook role admin.
 */
export function canUnlock(user: User, workbook: { lockedBy?: string | null; role?: string }): boolean {
  if (!workbook.lockedBy) return false;
  return workbook.lockedBy === user.id || (isEditor(user) && workbook.role === ADMIN);
}
