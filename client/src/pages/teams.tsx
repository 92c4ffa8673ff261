// Team pages: the lists ("all", "admin", "member"), a new team, and a team's
// page with its fields, its members and the workbooks it reaches.

import { useEffect, useState } from 'preact/hooks';
import { Route, Router, useLocation, useRoute } from 'preact-iso';
import { type Mode } from '../components/fields';
import { FormButtons, focusFirstInvalid, useForm } from '../components/form';
import { EntryTable, roleAndJoinedColumns } from '../components/entry-table';
import { LoadError } from '../components/load-error';
import { Lookup } from '../components/lookup';
import { ListFrame, OrderControls, RowList, countText } from '../components/object-list';
import { ObjectFrame, ObjectLoadFailed, ObjectLoading, ObjectRow, useConflictSave, useObjectList } from '../components/object-form';
import { RoleText, isListName, searchUsers, type ListName } from '../components/object-page';
import { Loading, NotFound, Redirect } from '../components/page';
import { Tabs } from '../components/tabs';
import { currentUser, isManager, roleLabel } from '../lib/appdata';
import { removeElement, restoreElement, type Rec } from '../lib/changeset';
import { endpoints } from '../lib/endpoints';
import { ADMIN, memberListError, newEntryKey, type MemberEntry } from '../lib/entries';
import { addRecent } from '../lib/recent';
import { memberSchema, teamSchema } from '../lib/records';
import { KEY_TEAMS, keyTeam, keyTeamMembers, keyTeamWorkbooks, loadList, useCached } from '../lib/store';
import { orderOf, setOrder, sortRows } from '../lib/list-order';
import { NEW_TEAM, TEXT_TEAM_NOT_FOUND, readTeam, readTeamMembers, sendTeam, storeSavedTeam, storeTheirTeam, teamChanges, type Team } from '../lib/teams';
import { relativeTime } from '../lib/time';
import { useUnsavedChangesGuard } from '../lib/unsaved';
import { validate } from '../lib/validation';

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
  const shown = useObjectList('teams', teams.value, list);
  return (
    <ListFrame
      title="Teams"
      base="/team"
      list={list}
      search={shown.search}
      onSearch={shown.onSearch}
      order={shown.order}
      onOrder={shown.onOrder}
      count={countText(shown.rows.length, shown.inTab.length, 'team', 'teams')}
      source={teams}
      newButton={isManager(user) ? { label: 'New Team', href: '/team/create' } : undefined}
    >
      <RowList
        rows={shown.rows}
        label="Teams"
        keyOf={(team) => team.id}
        empty={
          <>
            {teams.value?.length ? 'No team matches.' : 'You are in no team yet.'}{' '}
            {isManager(user) ? <a href="/team/create">Create a team</a> : 'A team admin can add you to a team.'}
          </>
        }
        render={(team) => <ObjectRow record={team} href={`/team/${team.id}`} />}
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
  const record = useCached<Team>(!creating && listed ? keyTeam(id!) : null, () => readTeam(id!));
  const hasRole = !!listed?.role;
  const members = useCached<MemberEntry[]>(!creating && hasRole ? keyTeamMembers(id!) : null, () => readTeamMembers(id!));
  const [generation, setGeneration] = useState(0);

  // Opening a team records it as recently used.
  useEffect(() => {
    if (!creating && listed) addRecent('team', listed.id, listed.name).catch(() => undefined);
  }, [listed?.id]);

  const loading = <ObjectLoading title="Team" section="Teams" />;
  const failed = (error: unknown, retry: () => void) => <ObjectLoadFailed title="Team" section="Teams" error={error} onRetry={retry} />;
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
      team={{ ...team, members: creating ? [] : (members.value ?? []) }}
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

  const conflict = useConflictSave(form, {
    send: sendTeam,
    reread: () => readTeam(team.id),
    onSaved: (stored: Team) => {
      const saved = storeSavedTeam(stored, creating, (form.start.members ?? []) as MemberEntry[], entries);
      if (creating) {
        route(`/team/${stored.id}/edit`);
      } else {
        form.load({ ...form.start, ...saved.team, members: saved.members });
        setChecked(false);
      }
    },
  });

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
    const body = teamChanges(creating, form.start, values);
    if (body) conflict.save(creating, body);
  };

  // The team as someone else saved it meanwhile replaces what the form shows.
  const reloadTheirs = () => {
    const theirs = conflict.takeTheirs();
    if (!theirs) return;
    const fields = storeTheirTeam(theirs, team.role);
    form.load({ ...form.start, ...fields, role: form.start.role, members: form.start.members });
    setChecked(false);
  };

  const addMember = () =>
    setMembers([{ member: '', name: '', role: 'editor', roleName: roleLabel('editor'), isActive: true, _key: newEntryKey() }, ...entries]);
  const setEntry = (index: number, change: Partial<MemberEntry>) => setMembers(entries.map((entry, at) => (at === index ? { ...entry, ...change } : entry)));

  const editing = shown !== 'view';
  return (
    <ObjectFrame
      what="team"
      section="Teams"
      base="/team"
      newTitle="New Team"
      record={team}
      creating={creating}
      form={form}
      shown={shown}
      stale={conflict.stale}
      onReloadTheirs={reloadTheirs}
      onOverwrite={conflict.overwrite}
      withActive={teamAdmin}
      buttons={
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
      }
      tabs={
        team.role && (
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
                  ...roleAndJoinedColumns(editing, setEntry),
                ]}
              />
            ) : (
              <TeamWorkbooks teamId={creating ? null : team.id} />
            )}
          </Tabs>
        )
      }
    />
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
