// Team pages: the lists ("all", "admin", "member"), a new team, and a team's
// page with its fields, its members and the workbooks it reaches.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { Route, Router, useLocation, useRoute } from 'preact-iso';
import { CheckField, SelectField, ShowField, TextField, type Mode } from '../components/fields';
import { FormButtons, FormError, focusFirstInvalid, useForm } from '../components/form';
import { EntryTable } from '../components/entry-table';
import { LoadError } from '../components/load-error';
import { Lookup } from '../components/lookup';
import { ListFrame, OrderControls, RowList, countText } from '../components/object-list';
import { Breadcrumb, RoleText, inList, isListName, listOfRole, searchUsers, type ListName } from '../components/object-page';
import { Loading, NotFound, Page, Redirect } from '../components/page';
import { StaleEdit, isVersionMismatch, type StaleField } from '../components/stale-edit';
import { Tabs } from '../components/tabs';
import { get, post } from '../lib/api';
import { currentUser, isManager, roleLabel } from '../lib/appdata';
import { listChanges, listShape, mergeIntoList, recordChanges, recordShape, removeElement, restoreElement, type Rec } from '../lib/changeset';
import { endpoints } from '../lib/endpoints';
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
import { KEY_TEAMS, keyTeam, keyTeamMembers, keyTeamWorkbooks, loadList, setCached, updateCached, useCached } from '../lib/store';
import { orderOf, searchRows, setOrder, sortRows } from '../lib/list-order';
import { relativeTime } from '../lib/time';
import { useUnsavedChangesGuard } from '../lib/unsaved';
import { validate } from '../lib/validation';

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

const NEW_TEAM: Team = { id: '', name: '', description: '', isActive: true, role: ADMIN };

const STALE_FIELDS: readonly StaleField[] = [
  { key: 'name', label: 'Name' },
  { key: 'description', label: 'Description' },
  { key: 'isActive', label: 'Active', text: (value) => (value === false ? 'no' : 'yes') },
];

const memberShape = recordShape();
const teamShape = recordShape({ members: listShape(memberShape) });

/** Paths below "/team". */
export default function TeamRoutes() {
  return (
    <Router>
      <Route path="/" component={() => <Redirect to="/team/list/all" />} />
      <Route path="/list/:list" component={ListRoute} />
      <Route path="/create" component={() => <TeamPage id={null} edit />} />
      <Route path="/:id" component={PageRoute} />
      <Route path="/:id/edit" component={PageRoute} />
      <Route default component={TeamNotFound} />
    </Router>
  );
}

function ListRoute() {
  const { params } = useRoute();
  return isListName(params.list) ? <TeamList list={params.list} /> : <TeamNotFound />;
}

function PageRoute() {
  const { params, path } = useRoute();
  const edit = path.endsWith('/edit');
  return <TeamPage key={`${params.id}/${edit}`} id={params.id!} edit={edit} />;
}

function TeamNotFound({ text }: { text?: string }) {
  return <NotFound title="Team not found" text={text} back={{ href: '/team/list/all', label: 'Go to the teams' }} />;
}

function TeamList({ list }: { list: ListName }) {
  const user = currentUser.value;
  const teams = useCached<Team[]>(KEY_TEAMS, loadList<Team>(endpoints.teamList));
  const [search, setSearch] = useState('');
  const order = orderOf('teams');
  const inTab = useMemo(() => (teams.value ?? []).filter((team) => inList(list, team.role)), [teams.value, list]);
  const sorted = useMemo(() => sortRows(inTab, order), [inTab, order]);
  const rows = useMemo(() => searchRows(sorted, search), [sorted, search]);
  return (
    <ListFrame
      title="Teams"
      base="/team"
      list={list}
      search={search}
      onSearch={setSearch}
      order={order}
      onOrder={(next) => setOrder('teams', next)}
      count={countText(rows.length, inTab.length, 'team', 'teams')}
      source={teams}
      newButton={isManager(user) ? { label: 'New Team', href: '/team/create' } : undefined}
    >
      <RowList
        rows={rows}
        label="Teams"
        keyOf={(team) => team.id}
        empty={
          <>
            {teams.value?.length ? 'No team matches.' : 'You are in no team yet.'}{' '}
            {isManager(user) ? <a href="/team/create">Create a team</a> : 'A team admin can add you to a team.'}
          </>
        }
        render={(team) => (
          <>
            <div class="row-main">
              <a class={team.isActive === false ? 'row-name inactive' : 'row-name'} href={`/team/${team.id}`}>
                {team.name}
              </a>
              <span class="row-meta">changed {relativeTime(team.updatedDate)}</span>
              <span class="row-meta">created {relativeTime(team.createdDate)}</span>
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

/**
 * A team's page; id null is a new team. The list of the caller's teams says whether the team
 * is there and the caller's role on it; the team's own record brings its current version.
 */
function TeamPage({ id, edit }: { id: string | null; edit: boolean }) {
  const teams = useCached<Team[]>(KEY_TEAMS, loadList<Team>(endpoints.teamList));
  const creating = id === null;
  const listed = creating ? NEW_TEAM : teams.value?.find((team) => team.id === id);
  const record = useCached<Team>(!creating && listed ? keyTeam(id!) : null, () => get<Team>(endpoints.team(id!)));
  const hasRole = !!listed?.role;
  const members = useCached<MemberEntry[]>(!creating && hasRole ? keyTeamMembers(id!) : null, () =>
    get<MemberEntry[]>(endpoints.teamMembers(id!)).then((list) => prepareMembers(list ?? [])),
  );
  const [generation, setGeneration] = useState(0);

  // Opening a team records it as recently used.
  useEffect(() => {
    if (!creating && listed) addRecent('team', listed.id, listed.name).catch(() => undefined);
  }, [listed?.id]);

  const loading = (
    <Page title="Team" hideTitle section="Teams" class="object-page">
      <Loading />
    </Page>
  );
  const failed = (error: unknown, retry: () => void) => (
    <Page title="Team" section="Teams" class="object-page">
      <LoadError error={error} onRetry={retry} />
    </Page>
  );
  if (teams.error) return failed(teams.error, teams.refresh);
  if (!creating && teams.value === undefined) return loading;
  if (!listed) return <TeamNotFound text={TEXT_TEAM_NOT_FOUND} />;
  if (record.error) return failed(record.error, record.refresh);
  if (members.error) return failed(members.error, members.refresh);
  if (!creating && (record.value === undefined || (hasRole && members.value === undefined))) return loading;

  // The list knows the caller's team role; the record the team's own fields and version.
  const team: Team = creating ? NEW_TEAM : { ...listed, ...record.value!, role: listed.role };
  const refresh = () => {
    record.refresh();
    members.refresh();
    setGeneration((n) => n + 1);
  };

  return (
    <TeamForm
      key={generation}
      team={{ ...team, members: creating ? [] : members.value ?? [] }}
      creating={creating}
      edit={edit}
      onRefresh={creating ? undefined : refresh}
    />
  );
}

function TeamForm({ team, creating, edit, onRefresh }: { team: Team; creating: boolean; edit: boolean; onRefresh?: () => void }) {
  const user = currentUser.value;
  const { route } = useLocation();
  const form = useForm<Team>(team);
  const { values } = form;
  // A newer record (its version, its members) replaces what the form shows unless the person
  // has changed something: typed values are never dropped under them.
  const recordKey = `${team.version}/${JSON.stringify(team.members)}`;
  useEffect(() => {
    form.loadUnlessChanged(team);
  }, [recordKey]);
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
    if (!result.ok || listProblem || entryProblem) {
      focusFirstInvalid();
      return;
    }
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
      let stored: Team;
      try {
        stored = await post<Team>(creating ? endpoints.teamCreate : endpoints.teamUpdate, sent);
      } catch (err) {
        if (creating || !isVersionMismatch(err)) throw err;
        setStale({ theirs: await get<Team>(endpoints.team(team.id)), body: sent });
        return;
      }
      saved(stored);
    });
  };

  // The reply of a create or an update, into the caches and the form.
  const saved = (stored: Team) => {
    const { members: replyMembers, ...fields } = stored;
    const teamReply: Team = creating ? { ...fields, role: ADMIN } : fields;
    updateCached<Team[]>(KEY_TEAMS, (list) => mergeIntoList(list, teamReply));
    updateCached<Team>(keyTeam(stored.id), (old) => ({ ...old, ...fields }));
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
  };

  // An update refused because someone else saved the team meanwhile: theirs as stored now, and
  // the change set that was refused.
  const [stale, setStale] = useState<{ theirs: Team; body: Rec } | null>(null);
  const reloadTheirs = () => {
    if (!stale) return;
    const { members: _members, role: _role, ...theirs } = stale.theirs;
    setStale(null);
    updateCached<Team>(keyTeam(team.id), (old) => ({ ...old, ...theirs }));
    updateCached<Team[]>(KEY_TEAMS, (list) => mergeIntoList(list, { ...theirs, role: team.role }));
    form.load({ ...form.start, ...theirs, role: form.start.role, members: form.start.members });
    setChecked(false);
  };
  const overwrite = () => {
    if (!stale) return;
    const again = { ...stale.body, version: stale.theirs.version };
    void form.submit(async () => {
      let stored: Team;
      try {
        stored = await post<Team>(endpoints.teamUpdate, again);
      } catch (err) {
        if (!isVersionMismatch(err)) throw err;
        setStale({ theirs: await get<Team>(endpoints.team(team.id)), body: stale.body });
        return;
      }
      setStale(null);
      saved(stored);
    });
  };

  const addMember = () => setMembers([{ member: '', name: '', role: 'editor', roleName: roleLabel('editor'), isActive: true, _key: newEntryKey() }, ...entries]);
  const setEntry = (index: number, change: Partial<MemberEntry>) =>
    setMembers(entries.map((entry, at) => (at === index ? { ...entry, ...change } : entry)));

  const editing = shown !== 'view';
  return (
    <Page
      title={creating ? 'New Team' : team.name}
      section="Teams"
      class="object-page"
      before={<Breadcrumb base="/team" title="Teams" list={creating ? 'all' : listOfRole(team.role)} name={creating ? 'New' : team.name} />}
    >
      <section class="panel object-form" aria-label="Team">
        <FormError text={form.errors.top} />
        {stale && (
          <StaleEdit
            what="team"
            fields={STALE_FIELDS}
            start={form.start}
            mine={values}
            theirs={stale.theirs}
            busy={form.sending}
            onReloadTheirs={reloadTheirs}
            onOverwrite={overwrite}
          />
        )}
        <TextField label="Name" name="name" mode={shown} value={values.name} error={form.errors.fields.name} onValue={(v) => form.set('name', v)} />
        <TextField
          label="Description"
          name="description"
          mode={shown}
          value={values.description}
          error={form.errors.fields.description}
          onValue={(v) => form.set('description', v)}
        />
        {!creating && <ShowField label="Created" name="created">{relativeTime(team.createdDate)}</ShowField>}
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
          <Tabs tabs={['Members', 'Workbook']} current={tab} onChoose={setTab} label="Team parts">
          {tab === 'Members' ? (
            <EntryTable<MemberEntry>
              label="Members"
              entries={entries}
              editable={editing}
              addLabel="Add Team Member"
              onAdd={addMember}
              removeLabel="Remove user from the team"
              onRemove={(index) => setMembers(removeElement(entries, index))}
              onUndo={(index) => setMembers(restoreElement(entries, index))}
              nameOf={(entry) => entry.name}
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
          </Tabs>
        </section>
      )}
    </Page>
  );
}

interface TeamWorkbook extends Rec {
  id: string;
  name: string;
  role?: string;
  createdDate?: string;
  updatedDate?: string;
}

function TeamWorkbooks({ teamId }: { teamId: string | null }) {
  const workbooks = useCached<TeamWorkbook[]>(teamId ? keyTeamWorkbooks(teamId) : null, loadList<TeamWorkbook>(endpoints.teamWorkbooks(teamId ?? '')));
  if (workbooks.error) return <LoadError error={workbooks.error} onRetry={workbooks.refresh} />;
  if (teamId && workbooks.value === undefined) return <Loading />;
  const order = orderOf('team-workbooks');
  const list = sortRows(workbooks.value ?? [], order);
  return (
    <div class="table-scroll">
    <div class="list-tools">
      <span class="list-count" role="status">
        {countText(list.length, list.length, 'workbook', 'workbooks')}
      </span>
      <OrderControls title="Workbooks of the team" order={order} onOrder={(next) => setOrder('team-workbooks', next)} />
    </div>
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
              No workbook is shared with this team yet.
            </td>
          </tr>
        )}
        {list.map((workbook) => (
          <tr key={workbook.id}>
            <td data-label="Name">
              <a href={`/workbook/${workbook.id}`}>{workbook.name}</a>
            </td>
            <td data-label="Role">
              <RoleText role={workbook.role} />
            </td>
            <td class="muted" data-label="Updated">
              {relativeTime(workbook.updatedDate)}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
    </div>
  );
}
