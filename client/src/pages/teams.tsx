// Team pages: the lists ("all", "admin", "member"), a new team, and a team's
// page with its fields, its members and the workbooks it reaches.

import { useEffect, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { CheckField, SelectField, ShowField, TextField, type Mode } from '../components/fields';
import { FormButtons, FormError, LoadError, useForm } from '../components/form';
import { EntryTable, Tabs } from '../components/entry-table';
import { Lookup, type LookupOption } from '../components/lookup';
import { ListFrame, RowList, filterByName } from '../components/object-list';
import { get, post } from '../lib/api';
import { currentUser, isManager, roleLabel, setCached } from '../lib/appdata';
import { listChanges, listShape, mergeIntoList, recordChanges, recordShape, removeElement, type Rec } from '../lib/changeset';
import {
  ADMIN,
  OBJECT_ROLES,
  entryForChanges,
  memberListError,
  newEntryKey,
  normaliseEntry,
  prepareMembers,
  type MemberEntry,
} from '../lib/entries';
import { notify } from '../lib/notify';
import { addRecent } from '../lib/recent';
import { memberSchema, teamSchema } from '../lib/records';
import { LIST_LABELS, teamRoute, type ListName } from '../lib/routes';
import {
  KEY_TEAMS,
  TEAM_LIST_URL,
  USER_LOV_URL,
  keyTeamMembers,
  keyTeamWorkbooks,
  loadList,
  teamMembersUrl,
  teamUrl,
  teamWorkbooksUrl,
  updateCachedIfLoaded,
  useCached,
} from '../lib/store';
import { relativeTime } from '../lib/time';
import { useUnsavedChangesGuard } from '../lib/unsaved';
import { validate } from '../lib/validation';
import { Redirect, Todo } from './todo';

export const TEAM_CREATE_URL = '/view/api/team/create';
export const TEAM_UPDATE_URL = '/view/api/team/update';
export const TEXT_TEAM_NOT_FOUND = 'Team not found (it may be inactive or inaccessible)';

export interface Team extends Rec {
  id: string;
  version?: number;
  name: string;
  description: string;
  isActive?: boolean;
  role?: string;
  createdDate?: string;
  members?: MemberEntry[];
}

const NEW_TEAM: Team = { id: '', name: '', description: '', isActive: true, role: ADMIN };

const memberShape = recordShape();
const teamShape = recordShape({ members: listShape(memberShape) });

/** Which of the three lists a team belongs to, by the caller's team role. */
export function inTeamList(list: ListName, role: string | undefined): boolean {
  if (list === 'admin') return role === ADMIN;
  if (list === 'member') return role === 'editor' || role === 'viewer';
  return true;
}

function listOf(role: string | undefined): ListName {
  if (role === ADMIN) return 'admin';
  if (role === 'editor' || role === 'viewer') return 'member';
  return 'all';
}

export function searchUsers(text: string): Promise<LookupOption<{ id: string; name: string; email: string }>[]> {
  return get<{ id: string; name: string; email: string }[]>(USER_LOV_URL, { q: text }).then((users) =>
    (users ?? []).map((user) => ({ value: user, label: `${user.name} <${user.email}>` })),
  );
}

export default function TeamRoutes({ sub }: { sub?: string }) {
  const route = teamRoute(sub);
  switch (route.kind) {
    case 'redirect':
      return <Redirect to={route.to} />;
    case 'list':
      return <TeamList list={route.list} />;
    case 'create':
      return <TeamPage id={null} edit />;
    case 'page':
      return <TeamPage key={`${route.id}/${route.edit}`} id={route.id} edit={route.edit} />;
    default:
      return <Todo text="TODO (Teams)" />;
  }
}

function TeamList({ list }: { list: ListName }) {
  const user = currentUser.value;
  const teams = useCached<Team[]>(KEY_TEAMS, loadList<Team>(TEAM_LIST_URL));
  const [search, setSearch] = useState('');
  const rows = filterByName(teams.value ?? [], search).filter((team) => inTeamList(list, team.role));
  return (
    <ListFrame
      title="Teams"
      base="/team"
      list={list}
      search={search}
      onSearch={setSearch}
      source={teams}
      newButton={isManager(user) ? { label: 'New Team', href: '/team/create' } : undefined}
    >
      <RowList
        rows={rows}
        label="Teams"
        keyOf={(team) => team.id}
        empty="No teams"
        render={(team) => (
          <>
            <div class="row-main">
              <a class={team.isActive === false ? 'row-name inactive' : 'row-name'} href={`/team/${team.id}`}>
                {team.name}
              </a>
              <span class="row-meta">since {relativeTime(team.createdDate)}</span>
              <span class="row-meta">
                role <RoleText role={team.role} />
              </span>
            </div>
            <div class="row-description">{team.description}</div>
          </>
        )}
      />
    </ListFrame>
  );
}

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

/** A team's page; id null is a new team. */
function TeamPage({ id, edit }: { id: string | null; edit: boolean }) {
  const teams = useCached<Team[]>(KEY_TEAMS, loadList<Team>(TEAM_LIST_URL));
  const creating = id === null;
  const found = creating ? NEW_TEAM : teams.value?.find((team) => team.id === id);
  const hasRole = !!found?.role;
  const members = useCached<MemberEntry[]>(!creating && hasRole ? keyTeamMembers(id!) : null, () =>
    get<MemberEntry[]>(teamMembersUrl(id!)).then((list) => prepareMembers(list ?? [])),
  );
  const [generation, setGeneration] = useState(0);

  // Opening a team records it as recently used.
  useEffect(() => {
    if (!creating && found) addRecent('team', found.id, found.name).catch(() => undefined);
  }, [found?.id]);

  if (teams.error) return <Page><LoadError error={teams.error} onRetry={teams.refresh} /></Page>;
  if (!found) {
    return <Page>{teams.value === undefined ? <p class="muted">Loading ...</p> : <p class="empty">{TEXT_TEAM_NOT_FOUND}</p>}</Page>;
  }
  if (members.error) return <Page><LoadError error={members.error} onRetry={members.refresh} /></Page>;
  if (!creating && hasRole && members.value === undefined) return <Page><p class="muted">Loading ...</p></Page>;

  const refresh = async () => {
    try {
      const fresh = await get<Team>(teamUrl(found.id));
      // The list knows the caller's team role; the single team does not carry it.
      teams.set((teams.value ?? []).map((team) => (team.id === fresh.id ? { ...team, ...fresh } : team)));
    } catch (err) {
      notify('error', err instanceof Error ? err.message : String(err));
    }
    members.refresh();
    setGeneration((n) => n + 1);
  };

  return (
    <TeamForm
      key={generation}
      team={{ ...found, members: creating ? [] : members.value ?? [] }}
      creating={creating}
      edit={edit}
      onRefresh={creating ? undefined : () => void refresh()}
    />
  );
}

function Page({ children }: { children: preact.ComponentChildren }) {
  return <main class="page object-page">{children}</main>;
}

function TeamForm({ team, creating, edit, onRefresh }: { team: Team; creating: boolean; edit: boolean; onRefresh?: () => void }) {
  const user = currentUser.value;
  const { route } = useLocation();
  const form = useForm<Team>(team);
  const { values } = form;
  const teamAdmin = team.role === ADMIN;
  const mayEdit = isManager(user) && teamAdmin;
  const mode: Mode = creating ? 'create' : edit && mayEdit ? 'edit' : 'view';
  const shown: Mode = form.sending ? 'view' : mode;
  const [tab, setTab] = useState('Members');
  const [checked, setChecked] = useState(false);
  const path = `/team/${team.id}`;
  const entries = values.members ?? [];
  const listError = checked ? memberListError(entries, creating) : undefined;
  useUnsavedChangesGuard(form.changed && mode !== 'view');

  const setMembers = (next: MemberEntry[]) => form.set('members', next);

  const entryErrors = (entry: MemberEntry): string | undefined => {
    if (!checked || entry.id) return undefined;
    const result = validate(memberSchema, entry);
    return result.ok ? undefined : Object.values(result.errors)[0];
  };

  const save = () => {
    setChecked(true);
    const result = validate(teamSchema, values);
    const listProblem = memberListError(entries, creating);
    const entryProblem = entries.some((entry) => !entry.id && !validate(memberSchema, entry).ok);
    if (!result.ok) form.setErrors({ fields: result.errors });
    if (!result.ok || listProblem || entryProblem) return;
    const start = { ...form.start, members: (form.start.members ?? []).map(entryForChanges) };
    const edited = { ...values, members: entries.map(entryForChanges) };
    let body: Rec | undefined;
    if (creating) {
      const { id: _id, role: _role, members: _members, ...fields } = edited;
      body = { ...fields };
      const list = listChanges(listShape(memberShape), [], edited.members);
      if (list) body.members = list;
    } else {
      body = recordChanges(teamShape, start, edited);
    }
    if (!body) return;
    const sent = body;
    void form.submit(async () => {
      const stored = await post<Team>(creating ? TEAM_CREATE_URL : TEAM_UPDATE_URL, sent);
      const { members: replyMembers, ...fields } = stored;
      const teamReply: Team = creating ? { ...fields, role: ADMIN } : fields;
      await updateCachedIfLoaded<Team[]>(KEY_TEAMS, (list) => mergeIntoList(list, teamReply));
      // Members of the reply, by the merge rule; names the reply leaves out come from the form.
      const names = new Map(entries.map((entry) => [entry.member, entry.name]));
      const named = (replyMembers ?? []).map((entry) =>
        entry.sys_action === 'delete' || entry.name || !names.has(entry.member) ? entry : { ...entry, name: names.get(entry.member)! },
      );
      const merged = prepareMembers(mergeIntoList((form.start.members ?? []) as MemberEntry[], named).map(normaliseEntry));
      setCached(keyTeamMembers(stored.id), merged);
      if (creating) {
        route(`/team/${stored.id}/edit`);
        notify('success', <>Team <b>{stored.name}</b> created successfully</>);
      } else {
        const next = { ...form.start, ...teamReply, members: merged };
        form.load(next);
        setChecked(false);
        notify('success', <>Team <b>{stored.name}</b> updated successfully</>);
      }
    });
  };

  const addMember = () => setMembers([{ member: '', name: '', role: 'editor', roleName: roleLabel('editor'), isActive: true, _key: newEntryKey() }, ...entries]);
  const setEntry = (index: number, change: Partial<MemberEntry>) =>
    setMembers(entries.map((entry, at) => (at === index ? { ...entry, ...change } : entry)));

  const editing = shown !== 'view';
  return (
    <Page>
      <Breadcrumb base="/team" title="Teams" list={creating ? 'all' : listOf(team.role)} name={creating ? 'New' : team.name} />
      <section class="panel object-form" aria-label="Team">
        <FormError text={form.errors.top} />
        <TextField label="Name" name="name" mode={shown} value={values.name} error={form.errors.fields.name} onValue={(v) => form.set('name', v)} />
        <TextField
          label="Description"
          name="description"
          mode={shown}
          value={values.description}
          error={form.errors.fields.description}
          onValue={(v) => form.set('description', v)}
        />
        {!creating && <ShowField label="Since" name="since">{relativeTime(team.createdDate)}</ShowField>}
        {teamAdmin && <CheckField label="Active" name="isActive" mode={shown} checked={values.isActive !== false} onChecked={(v) => form.set('isActive', v)} />}
        <FormButtons
          mode={mode}
          changed={form.changed}
          sending={form.sending}
          onRefresh={onRefresh}
          onCancel={() => route(mode === 'edit' ? path : '/team/list/all')}
          onSave={save}
          onUpdate={save}
          editPath={mayEdit ? path : undefined}
          onEdit={(to) => route(to)}
        />
      </section>
      {team.role && (
        <section class="panel object-tabs">
          <Tabs tabs={['Members', 'Workbook']} current={tab} onChoose={setTab} />
          {tab === 'Members' ? (
            <EntryTable<MemberEntry>
              label="Members"
              entries={entries}
              editable={editing}
              addLabel="Add Team Member"
              onAdd={addMember}
              removeLabel="Remove user from the team"
              onRemove={(index) => setMembers(removeElement(entries, index))}
              error={listError}
              rowError={entryErrors}
              rowClass={(entry) => (teamAdmin && entry.isActive === false ? 'inactive' : '')}
              empty="No members"
              columns={[
                {
                  title: 'Name',
                  cell: (entry, index) =>
                    editing && !entry.id ? (
                      <Lookup
                        key={entry._key as string}
                        label="Name"
                        hideLabel
                        partial
                        placeholder="Find a user"
                        search={searchUsers}
                        onSelect={(found) => setEntry(index, { member: found.id, name: found.name })}
                      />
                    ) : (
                      <span class="entry-name">{entry.name}</span>
                    ),
                },
                {
                  title: 'Role',
                  cell: (entry, index) =>
                    editing && entry.sys_action !== 'delete' ? (
                      <SelectField
                        label="Role"
                        hideLabel
                        name="role"
                        value={entry.role}
                        options={OBJECT_ROLES}
                        onValue={(role) => setEntry(index, { role, roleName: roleLabel(role) })}
                      />
                    ) : (
                      <span>{entry.roleName ?? roleLabel(entry.role)}</span>
                    ),
                },
                { title: 'Joined', cell: (entry) => <span class="muted">{relativeTime(entry.createdDate)}</span> },
              ]}
            />
          ) : (
            <TeamWorkbooks teamId={creating ? null : team.id} />
          )}
        </section>
      )}
    </Page>
  );
}

interface TeamWorkbook extends Rec {
  id: string;
  name: string;
  role?: string;
  updatedDate?: string;
}

function TeamWorkbooks({ teamId }: { teamId: string | null }) {
  const workbooks = useCached<TeamWorkbook[]>(teamId ? keyTeamWorkbooks(teamId) : null, loadList<TeamWorkbook>(teamWorkbooksUrl(teamId ?? '')));
  if (workbooks.error) return <LoadError error={workbooks.error} onRetry={workbooks.refresh} />;
  if (teamId && workbooks.value === undefined) return <p class="muted">Loading ...</p>;
  const list = workbooks.value ?? [];
  return (
    <table aria-label="Workbooks of the team">
      <thead>
        <tr>
          <th scope="col">Name</th>
          <th scope="col">Role</th>
          <th scope="col">Updated</th>
        </tr>
      </thead>
      <tbody>
        {list.length === 0 && (
          <tr>
            <td class="empty" colSpan={3}>
              No workbooks
            </td>
          </tr>
        )}
        {list.map((workbook) => (
          <tr key={workbook.id}>
            <td>
              <a href={`/workbook/${workbook.id}`}>{workbook.name}</a>
            </td>
            <td>
              <RoleText role={workbook.role} />
            </td>
            <td class="muted">{relativeTime(workbook.updatedDate)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
