// Workbook pages: the lists ("all", "admin", "member") with the "Viewer",
// "Designer" and "Unlock" tags, a new workbook, and a workbook's page with its
// fields, unlock and delete, and its access list. The designer and the viewer
// have their own modules, loaded when first shown.

import { useEffect, useState } from 'preact/hooks';
import { useLocation, lazy } from 'preact-iso';
import { CheckField, SelectField, ShowField, TextField, type Mode } from '../components/fields';
import { FormButtons, FormError, LoadError, useForm } from '../components/form';
import { EntryTable, Tabs } from '../components/entry-table';
import { HistoryPanel } from '../components/history-panel';
import { Lookup, type LookupOption } from '../components/lookup';
import { ListFrame, RowList, filterByName } from '../components/object-list';
import { del, errorText, get, post } from '../lib/api';
import { currentUser, isEditor, roleLabel, setCached, type User } from '../lib/appdata';
import { listChanges, listShape, mergeIntoList, recordChanges, recordShape, removeElement, type Rec } from '../lib/changeset';
import {
  ADMIN,
  OBJECT_ROLES,
  accessEntryError,
  accessListError,
  canDesign,
  canUnlock,
  entryForChanges,
  newEntryKey,
  normaliseEntry,
  prepareAccess,
  workbookTags,
  type AccessEntry,
  type WorkbookRow,
} from '../lib/entries';
import { notify } from '../lib/notify';
import { addRecent, removeRecent } from '../lib/recent';
import { workbookSchema } from '../lib/records';
import { workbookRoute, type ListName } from '../lib/routes';
import {
  KEY_WORKBOOKS,
  TEAM_LOV_URL,
  WORKBOOK_LIST_URL,
  keyWorkbook,
  keyWorkbookAcl,
  loadList,
  updateCachedIfLoaded,
  useCached,
  workbookAclUrl,
  workbookUrl,
} from '../lib/store';
import { relativeTime } from '../lib/time';
import { useUnsavedChangesGuard } from '../lib/unsaved';
import { validate } from '../lib/validation';
import { Breadcrumb, RoleText, inTeamList, searchUsers } from './teams';
import { Redirect, Todo } from './todo';

const WorkbookDesigner = lazy(() => import('./workbook-designer').then((m) => m.WorkbookDesigner));
const WorkbookViewer = lazy(() => import('./workbook-viewer').then((m) => m.WorkbookViewer));

export const WORKBOOK_CREATE_URL = '/view/api/workbook/create';
export const WORKBOOK_UPDATE_URL = '/view/api/workbook/update';
export const unlockUrl = (id: string) => `${workbookUrl(id)}/unlock`;
export const forceUnlockUrl = (id: string) => `${workbookUrl(id)}/force-unlock`;
export const CONFIRM_FOREIGN_UNLOCK = 'This workbook is not locked by you. Do you still want to unlock it?';

export interface Workbook extends WorkbookRow {
  version?: number;
  description: string;
  isActive?: boolean;
  createdDate?: string;
  updatedDate?: string;
  acl?: AccessEntry[];
}

const NEW_WORKBOOK: Workbook = { id: '', name: '', description: '', isActive: true, role: ADMIN, lockedBy: null };

const accessShape = recordShape();
const workbookShape = recordShape({ acl: listShape(accessShape) });

export default function WorkbookRoutes({ sub }: { sub?: string }) {
  const route = workbookRoute(sub);
  switch (route.kind) {
    case 'redirect':
      return <Redirect to={route.to} />;
    case 'list':
      return <WorkbookList list={route.list} />;
    case 'create':
      return <WorkbookPage id={null} edit />;
    case 'page':
      return <WorkbookPage key={`${route.id}/${route.edit}`} id={route.id} edit={route.edit} />;
    case 'editor':
      return <WorkbookDesigner id={route.id} />;
    case 'viewer':
      return <WorkbookViewer id={route.id} />;
    default:
      return <Todo text="TODO (Workbooks)" />;
  }
}

/** Puts a workbook the service sent back into every cached place that shows it. */
async function storeWorkbook(reply: Workbook): Promise<void> {
  const { acl: _acl, content: _content, ...fields } = reply;
  await updateCachedIfLoaded<Workbook[]>(KEY_WORKBOOKS, (list) => mergeIntoList(list, fields as Workbook));
  await updateCachedIfLoaded<Workbook>(keyWorkbook(reply.id), (old) =>
    Number(fields.version) > Number(old.version) ? { ...old, ...fields } : old,
  );
}

/** Releases the lock: the caller's own with "unlock", another user's with "force-unlock". */
async function unlock(user: User, workbook: Workbook, body?: object): Promise<Workbook> {
  const own = workbook.lockedBy === user.id;
  const reply = await post<Workbook>(own ? unlockUrl(workbook.id) : forceUnlockUrl(workbook.id), body);
  await storeWorkbook(reply);
  notify('success', <>Workbook <b>{workbook.name}</b> successfully unlocked</>);
  return reply;
}

function WorkbookList({ list }: { list: ListName }) {
  const user = currentUser.value;
  const workbooks = useCached<Workbook[]>(KEY_WORKBOOKS, loadList<Workbook>(WORKBOOK_LIST_URL));
  const [search, setSearch] = useState('');
  const rows = filterByName(workbooks.value ?? [], search).filter((workbook) => inTeamList(list, workbook.role));

  const unlockRow = async (row: Workbook) => {
    try {
      // The list's tag sends no body.
      const reply = await unlock(user, row);
      workbooks.set(mergeIntoList(workbooks.value ?? [], reply));
    } catch (err) {
      notify('error', errorText(err));
    }
  };

  return (
    <ListFrame
      title="Workbooks"
      base="/workbook"
      list={list}
      search={search}
      onSearch={setSearch}
      source={workbooks}
      newButton={isEditor(user) ? { label: 'New Workbook', href: '/workbook/create' } : undefined}
    >
      <RowList
        rows={rows}
        label="Workbooks"
        keyOf={(workbook) => workbook.id}
        empty="No workbooks"
        render={(workbook) => {
          const tags = workbookTags(user, workbook);
          return (
            <>
              <div class="row-main">
                <a class={workbook.isActive === false ? 'row-name inactive' : 'row-name'} href={`/workbook/${workbook.id}`}>
                  {workbook.name}
                </a>
                <span class="row-meta">since {relativeTime(workbook.createdDate)}</span>
                <span class="row-meta">
                  role <RoleText role={workbook.role} />
                </span>
                <span class="tags">
                  {tags.viewer && (
                    <a class="tag" href={`/workbook/${workbook.id}/viewer`}>
                      Viewer
                    </a>
                  )}
                  {tags.designer && (
                    <a class="tag" href={`/workbook/${workbook.id}/editor`}>
                      Designer
                    </a>
                  )}
                  {tags.unlock && (
                    <button type="button" class="tag tag-unlock" onClick={() => void unlockRow(workbook)}>
                      Unlock
                    </button>
                  )}
                </span>
              </div>
              <div class="row-description">{workbook.description}</div>
            </>
          );
        }}
      />
    </ListFrame>
  );
}

function listOf(role: string | undefined): ListName {
  if (role === ADMIN) return 'admin';
  if (role === 'editor' || role === 'viewer') return 'member';
  return 'all';
}

function Page({ children }: { children: preact.ComponentChildren }) {
  return <main class="page object-page">{children}</main>;
}

/** A workbook's page; id null is a new workbook. */
function WorkbookPage({ id, edit }: { id: string | null; edit: boolean }) {
  const creating = id === null;
  const workbook = useCached<Workbook>(creating ? null : keyWorkbook(id!), () => get<Workbook>(workbookUrl(id!)));
  const found = creating ? NEW_WORKBOOK : workbook.value;
  const hasRole = !!found?.role;
  const acl = useCached<AccessEntry[]>(!creating && hasRole ? keyWorkbookAcl(id!) : null, () =>
    get<AccessEntry[]>(workbookAclUrl(id!)).then((list) => prepareAccess(list ?? [])),
  );
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    if (!creating && found) addRecent('workbook', found.id, found.name).catch(() => undefined);
  }, [found?.id]);

  if (workbook.error) return <Page><LoadError error={workbook.error} onRetry={workbook.refresh} /></Page>;
  if (!found) return <Page><p class="muted">Loading ...</p></Page>;
  if (acl.error) return <Page><LoadError error={acl.error} onRetry={acl.refresh} /></Page>;
  if (!creating && hasRole && acl.value === undefined) return <Page><p class="muted">Loading ...</p></Page>;

  return (
    <WorkbookForm
      key={`${generation}/${found.version}/${found.lockedBy}`}
      workbook={{ ...found, acl: creating ? [] : acl.value ?? [] }}
      creating={creating}
      edit={edit}
      onRefresh={
        creating
          ? undefined
          : () => {
              workbook.refresh();
              acl.refresh();
              setGeneration((n) => n + 1);
            }
      }
      onStored={(next) => workbook.set(next)}
    />
  );
}

interface WorkbookFormProps {
  workbook: Workbook;
  creating: boolean;
  edit: boolean;
  onRefresh?: () => void;
  onStored: (workbook: Workbook) => void;
}

function searchTeams(text: string): Promise<LookupOption<{ id: string; name: string }>[]> {
  // The list-of-values endpoint reads "q" and matches names that begin with it.
  return get<{ id: string; name: string }[]>(TEAM_LOV_URL, { q: text }).then((teams) =>
    (teams ?? []).map((team) => ({ value: team, label: team.name })),
  );
}

function WorkbookForm({ workbook, creating, edit, onRefresh, onStored }: WorkbookFormProps) {
  const user = currentUser.value;
  const { route } = useLocation();
  const form = useForm<Workbook>(workbook);
  const { values } = form;
  const workbookAdmin = workbook.role === ADMIN;
  const designer = canDesign(user, workbook.role);
  const mode: Mode = creating ? 'create' : edit && designer ? 'edit' : 'view';
  const shown: Mode = form.sending ? 'view' : mode;
  const [tab, setTab] = useState('Access List');
  const [checked, setChecked] = useState(false);
  const [busy, setBusy] = useState(false);
  const path = `/workbook/${workbook.id}`;
  const entries = values.acl ?? [];
  const aclEditable = shown !== 'view' && (creating || workbookAdmin);
  const listError = checked ? accessListError(entries, creating) : undefined;
  useUnsavedChangesGuard(form.changed && mode !== 'view');

  const setAcl = (next: AccessEntry[]) => form.set('acl', next);
  const setEntry = (index: number, change: Partial<AccessEntry>) => setAcl(entries.map((entry, at) => (at === index ? { ...entry, ...change } : entry)));

  const save = () => {
    setChecked(true);
    const result = validate(workbookSchema, values);
    if (!result.ok) form.setErrors({ fields: result.errors });
    const problem = aclEditable && (accessListError(entries, creating) || entries.some((entry) => accessEntryError(entry)));
    if (!result.ok || problem) return;
    const startAcl = (form.start.acl ?? []).map(entryForChanges);
    const editedAcl = aclEditable ? entries.map(entryForChanges) : startAcl;
    let body: Rec | undefined;
    if (creating) {
      const { id: _id, role: _role, acl: _acl, lockedBy: _lockedBy, ...fields } = values;
      body = { ...fields };
      const list = listChanges(listShape(accessShape), [], editedAcl);
      if (list) body.acl = list;
    } else {
      body = recordChanges(workbookShape, { ...form.start, acl: startAcl }, { ...values, acl: editedAcl });
    }
    if (!body) return;
    const sent = body;
    void form.submit(async () => {
      const stored = await post<Workbook>(creating ? WORKBOOK_CREATE_URL : WORKBOOK_UPDATE_URL, sent);
      const { acl: replyAcl, ...fields } = stored;
      // A new workbook's creator is its admin; an update without access entries keeps the role.
      const reply: Workbook = { ...fields, role: creating ? ADMIN : fields.role ?? workbook.role };
      const names = new Map(entries.map((entry) => [entry.user || entry.team || '', entry]));
      const named = (replyAcl ?? []).map((entry) => {
        if (entry.userName || entry.teamName || entry.sys_action === 'delete') return entry;
        const known = names.get(entry.user || entry.team || '');
        return known ? { ...entry, userName: known.userName, teamName: known.teamName } : entry;
      });
      const merged = prepareAccess(mergeIntoList((form.start.acl ?? []) as AccessEntry[], named).map(normaliseEntry));
      if (replyAcl !== undefined || creating) setCached(keyWorkbookAcl(stored.id), merged);
      await updateCachedIfLoaded<Workbook[]>(KEY_WORKBOOKS, (list) => mergeIntoList(list, reply));
      if (creating) {
        setCached(keyWorkbook(stored.id), reply);
        route(`/workbook/${stored.id}/edit`);
        notify('success', <>Workbook <b>{stored.name}</b> created successfully</>);
      } else {
        const next = { ...form.start, ...reply };
        setCached(keyWorkbook(stored.id), next);
        form.load({ ...next, acl: replyAcl !== undefined ? merged : form.start.acl });
        setChecked(false);
        notify('success', <>Workbook <b>{stored.name}</b> updated successfully</>);
      }
    });
  };

  const doUnlock = async () => {
    if (workbook.lockedBy !== user.id && !window.confirm(CONFIRM_FOREIGN_UNLOCK)) return;
    setBusy(true);
    try {
      const reply = await unlock(user, workbook, { id: workbook.id });
      onStored({ ...workbook, ...reply, acl: undefined });
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const doDelete = async () => {
    setBusy(true);
    try {
      await del(workbookUrl(workbook.id));
    } catch (err) {
      notify('error', errorText(err));
      setBusy(false);
      return;
    }
    await updateCachedIfLoaded<Workbook[]>(KEY_WORKBOOKS, (list) => list.filter((item) => item.id !== workbook.id));
    removeRecent('workbook', workbook.id);
    route('/workbook/list/all');
  };

  const addAccess = () => setAcl([{ role: 'editor', roleName: roleLabel('editor'), isActive: true, _key: newEntryKey() }, ...entries]);

  return (
    <Page>
      <Breadcrumb base="/workbook" title="Workbooks" list={creating ? 'all' : listOf(workbook.role)} name={creating ? 'New' : workbook.name} />
      <section class="panel object-form" aria-label="Workbook">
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
        {!creating && <ShowField label="Since" name="since">{relativeTime(workbook.createdDate)}</ShowField>}
        {workbookAdmin && <CheckField label="Active" name="isActive" mode={shown} checked={values.isActive !== false} onChecked={(v) => form.set('isActive', v)} />}
        <div class="buttons page-buttons">
          {shown === 'view' && !creating && (
            <>
              {canUnlock(user, workbook) && (
                <button type="button" class="button" disabled={busy} onClick={() => void doUnlock()}>
                  Unlock
                </button>
              )}
              <a class="button" href={`${path}/viewer`}>
                Viewer
              </a>
              {designer && (
                <a class="button" href={`${path}/editor`}>
                  Designer
                </a>
              )}
            </>
          )}
          <FormButtons
            mode={mode}
            changed={form.changed}
            sending={form.sending || busy}
            onRefresh={onRefresh}
            onCancel={() => route(mode === 'edit' ? path : '/workbook/list/all')}
            onSave={save}
            onUpdate={save}
            editPath={designer ? path : undefined}
            onEdit={(to) => route(to)}
            onDelete={designer && !creating ? () => void doDelete() : undefined}
          />
        </div>
      </section>
      {workbook.role && (
        <section class="panel object-tabs">
          <Tabs tabs={creating ? ['Access List'] : ['Access List', 'History']} current={tab} onChoose={setTab} />
          {tab === 'History' && !creating && <HistoryPanel workbookId={workbook.id} workbookName={workbook.name} canRestore={designer} />}
          {tab === 'Access List' && <EntryTable<AccessEntry>
            label="Access List"
            entries={entries}
            editable={aclEditable}
            addLabel="Add Access"
            onAdd={addAccess}
            removeLabel="Remove access to the workbook"
            onRemove={(index) => setAcl(removeElement(entries, index))}
            error={listError}
            rowError={(entry) => (checked && aclEditable ? accessEntryError(entry) : undefined)}
            empty="No access entries"
            columns={[
              {
                title: 'User',
                cell: (entry, index) =>
                  aclEditable && !entry.id ? (
                    <Lookup
                      key={`${entry._key as string}-user`}
                      label="User"
                      hideLabel
                      partial
                      placeholder="Find a user"
                      search={searchUsers}
                      onSelect={(found) => setEntry(index, { user: found.id, userName: found.name })}
                    />
                  ) : (
                    <span class="entry-name">{entry.userName ?? ''}</span>
                  ),
              },
              {
                title: 'Team',
                cell: (entry, index) =>
                  aclEditable && !entry.id ? (
                    <Lookup
                      key={`${entry._key as string}-team`}
                      label="Team"
                      hideLabel
                      placeholder="Find a team"
                      search={searchTeams}
                      onSelect={(found) => setEntry(index, { team: found.id, teamName: found.name })}
                    />
                  ) : (
                    <span class="entry-name">{entry.teamName ?? ''}</span>
                  ),
              },
              {
                title: 'Role',
                cell: (entry, index) =>
                  aclEditable && entry.sys_action !== 'delete' ? (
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
          />}
        </section>
      )}
    </Page>
  );
}
