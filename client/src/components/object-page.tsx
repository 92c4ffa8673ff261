// Pieces the team and workbook pages share: the three lists and their labels, the breadcrumb,
// a role as text, and the look-ups of users and teams.

import { get } from '../lib/api';
import { roleLabel } from '../lib/appdata';
import { endpoints } from '../lib/endpoints';
import { ADMIN } from '../lib/entries';
import type { LookupOption } from './lookup';

export type ListName = 'all' | 'admin' | 'member';
export const LIST_NAMES: readonly ListName[] = ['all', 'admin', 'member'];

/** Labels of the three lists, in tab order. */
export const LIST_LABELS: Record<ListName, string> = { all: 'All', admin: 'Admin of', member: 'Member of' };

export function isListName(name: string | undefined): name is ListName {
  return (LIST_NAMES as readonly (string | undefined)[]).includes(name);
}

/** Which of the three lists a team or workbook belongs to, by the caller's role on it. */
export function inList(list: ListName, role: string | undefined): boolean {
  if (list === 'admin') return role === ADMIN;
  if (list === 'member') return role === 'editor' || role === 'viewer';
  return true;
}

/** The list a record is found in first: "admin", "member", else "all". */
export function listOfRole(role: string | undefined): ListName {
  if (role === ADMIN) return 'admin';
  if (role === 'editor' || role === 'viewer') return 'member';
  return 'all';
}

/** Stored identifiers are 32 characters long. */
export const ID_LENGTH = 32;

export function RoleText({ role }: { role?: string }) {
  return role ? <span class="role">{roleLabel(role)}</span> : <span class="role none">None</span>;
}

export function Breadcrumb({ base, title, list, name }: { base: string; title: string; list: ListName; name: string }) {
  return (
    <nav class="breadcrumb" aria-label="Breadcrumb">
      <a href={`${base}/list/all`}>{title}</a>
      <span aria-hidden="true"> / </span>
      <a href={`${base}/list/${list}`}>{LIST_LABELS[list]}</a>
      <span aria-hidden="true"> / </span>
      <span aria-current="page">{name}</span>
    </nav>
  );
}

export interface UserOption {
  id: string;
  name: string;
  email: string;
}

/** Active users whose e-mail begins with text. */
export function searchUsers(text: string): Promise<LookupOption<UserOption>[]> {
  return get<UserOption[]>(endpoints.userLov, { q: text }).then((users) =>
    (users ?? []).map((user) => ({ value: user, label: `${user.name} <${user.email}>` })),
  );
}

/** Teams whose name begins with text (every team for no text). */
export function searchTeams(text: string): Promise<LookupOption<{ id: string; name: string }>[]> {
  return get<{ id: string; name: string }[]>(endpoints.teamLov, { q: text }).then((teams) => (teams ?? []).map((team) => ({ value: team, label: team.name })));
}
