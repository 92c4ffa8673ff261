// The team actions of the team pages: what a save sends (the change set against the team as
// the form opened it), the requests, and the merge of the service's reply into every cached
// place that shows the team; the pages only gather the values and show the outcome.

import { get, post } from './api';
import { listChanges, listShape, mergeIntoList, recordChanges, recordShape, type Rec } from './changeset';
import { endpoints } from './endpoints';
import { ADMIN, entryForChanges, normaliseEntry, prepareMembers, type MemberEntry } from './entries';
import { notify } from './notify';
import { KEY_TEAMS, keyTeam, keyTeamMembers, setCached, updateCached } from './store';

export const TEXT_TEAM_NOT_FOUND = 'Team not found (it may be inactive or inaccessible)';

export interface Team extends Rec {
  id: string;
  version?: number;
  name: string;
  description: string;
  isActive?: boolean;
  role?: string;
  createdDate?: string;
  updatedDate?: string;
  members?: MemberEntry[];
}

export const NEW_TEAM: Team = { id: '', name: '', description: '', isActive: true, role: ADMIN };

const memberShape = recordShape();
const teamShape = recordShape({ members: listShape(memberShape) });

/** The team's own record (its current version). */
export const readTeam = (id: string) => get<Team>(endpoints.team(id));

/** The team's members, ordered and normalised for the page. */
export const readTeamMembers = (id: string) => get<MemberEntry[]>(endpoints.teamMembers(id)).then((list) => prepareMembers(list ?? []));

/**
 * What a save sends: for a new team its fields and its members, for a stored one the change
 * set from start to edited; undefined when nothing changed.
 */
export function teamChanges(creating: boolean, start: Team, edited: Team): Rec | undefined {
  const from = { ...start, members: (start.members ?? []).map(entryForChanges) };
  const to = { ...edited, members: (edited.members ?? []).map(entryForChanges) };
  if (!creating) return recordChanges(teamShape, from, to);
  const { id: _id, role: _role, members: _members, ...fields } = to;
  const body: Rec = { ...fields };
  const list = listChanges(listShape(memberShape), [], to.members);
  if (list) body.members = list;
  return body;
}

/** Sends a new team or a stored team's change set; resolves to the service's reply. */
export const sendTeam = (creating: boolean, body: Rec) => post<Team>(creating ? endpoints.teamCreate : endpoints.teamUpdate, body);

/**
 * The reply of a create or an update into the caches (the list of teams, the team, its
 * members) and the notice. `startMembers` are the members as the form opened them, `entries`
 * as it holds them now: names the reply leaves out come from them. Returns the team and its
 * members as the page shows them from now on.
 */
export function storeSavedTeam(
  stored: Team,
  creating: boolean,
  startMembers: readonly MemberEntry[],
  entries: readonly MemberEntry[],
): { team: Team; members: MemberEntry[] } {
  const { members: replyMembers, ...fields } = stored;
  const team: Team = creating ? { ...fields, role: ADMIN } : fields;
  updateCached<Team[]>(KEY_TEAMS, (list) => mergeIntoList(list, team));
  updateCached<Team>(keyTeam(stored.id), (old) => ({ ...old, ...fields }));
  const names = new Map(entries.map((entry) => [entry.member, entry.name]));
  const named = (replyMembers ?? []).map((entry) =>
    entry.sys_action === 'delete' || entry.name || !names.has(entry.member) ? entry : { ...entry, name: names.get(entry.member)! },
  );
  const members = prepareMembers(mergeIntoList(startMembers as MemberEntry[], named).map(normaliseEntry));
  setCached(keyTeamMembers(stored.id), members);
  notify(
    'success',
    <>
      Team <b>{stored.name}</b> {creating ? 'created' : 'updated'} successfully
    </>,
  );
  return { team, members };
}

/**
 * The team as someone else stored it (after a refused update) into the caches, keeping the
 * caller's role; returns its fields without role and members.
 */
export function storeTheirTeam(theirs: Team, role: string | undefined): Team {
  const { members: _members, role: _role, ...fields } = theirs;
  updateCached<Team>(keyTeam(theirs.id), (old) => ({ ...old, ...fields }));
  updateCached<Team[]>(KEY_TEAMS, (list) => mergeIntoList(list, { ...fields, role }));
  return fields;
}
