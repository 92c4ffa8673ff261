// Workbook pages: the lists ("all", "admin", "member") with the "Viewer",
// "Designer" and "Unlock" tags and the lock state, a new workbook, and a
// workbook's page with its fields, unlock and delete, and its access list. The
// designer and the viewer have their own modules, loaded when first shown.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { Route, Router, useLocation, useRoute } from 'preact-iso';
import { CheckField, SelectField, ShowField, TextField, type Mode } from '../components/fields';
import { FormButtons, FormError, focusFirstInvalid, useForm } from '../components/form';
import { EntryTable } from '../components/entry-table';
import { ActivityList } from '../components/activity-list';
import { HistoryPanel } from '../components/history-panel';
import { lazyPage } from '../components/lazy-page';
import { LoadError } from '../components/load-error';
import { Lookup } from '../components/lookup';
import { ListFrame, RowList, countText } from '../components/object-list';
import { Breadcrumb, ID_LENGTH, RoleText, inList, isListName, listOfRole, searchTeams, searchUsers, type ListName } from '../components/object-page';
import { Loading, NotFound, Page, Redirect } from '../components/page';
import { ask } from '../components/question';
import { Tabs } from '../components/tabs';
import { StaleEdit, isVersionMismatch, type StaleField } from '../components/stale-edit';
import { WorkbookLinks } from '../components/workbook-links';
import { del, errorText, get, post } from '../lib/api';
import { currentUser, isEditor, roleLabel, type User } from '../lib/appdata';
import { listChanges, listShape, mergeIntoList, recordChanges, recordShape, removeElement, restoreElement, type Rec } from '../lib/changeset';
import { endpoints } from '../lib/endpoints';
import { type LockEvent, lockFieldText, useWorkbookEvents } from '../lib/live';
import {
  ADMIN,
  OBJECT_ROLES,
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
import { accessEntryError, workbookSchema } from '../lib/records';
import { KEY_WORKBOOKS, keyWorkbook, keyWorkbookAcl, loadList, setCached, updateCached, useCached } from '../lib/store';
import { orderOf, searchRows, setOrder, sortRows } from '../lib/list-order';
import { relativeTime } from '../lib/time';
import { useUnsavedChangesGuard } from '../lib/unsaved';
import { validate } from '../lib/validation';
import { TEXT_NO_WORKBOOK, isMissing, storeWorkbook } from '../lib/workbook-content';
import WorkbookTrash, { deleteQuestion, notifyDeleted } from './workbook-trash';

const WorkbookDesigner = lazyPage(() => import('./workbook-designer'));
const WorkbookViewer = lazyPage(() => import('./workbook-viewer'));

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

const STALE_FIELDS: readonly StaleField[] = [
  { key: 'name', label: 'Name' },
  { key: 'description', label: 'Description' },
  { key: 'isActive', label: 'Active', text: (value) => (value === false ? 'no' : 'yes') },
];

const accessShape = recordShape();
const workbookShape = recordShape({ acl: listShape(accessShape) });

/** Paths below "/workbook". A path segment is a workbook's id when it is 32 characters long. */
export default function WorkbookRoutes() {
  return (
    <Router>
      <Route path="/" component={ToList} />
      <Route path="/list/:list" component={ListRoute} />
      <Route path="/create" component={CreateRoute} />
      <Route path="/trash" component={WorkbookTrash} />
      <Route path="/:id" component={PageRoute} />
      <Route path="/:id/edit" component={PageRoute} />
      <Route path="/:id/editor" component={DesignerRoute} />
      <Route path="/:id/viewer" component={ViewerRoute} />
      <Route default component={WorkbookNotFound} />
    </Router>
  );
}

// Route components are defined once: a component made anew at each render would be a new
// page to the router, and lose its state.
const ToList = () => <Redirect to="/workbook/list/all" />;
const CreateRoute = () => <WorkbookPage id={null} edit />;
const DesignerRoute = () => <WithWorkbookId>{(id) => <WorkbookDesigner id={id} />}</WithWorkbookId>;
const ViewerRoute = () => <WithWorkbookId>{(id) => <WorkbookViewer id={id} />}</WithWorkbookId>;

function ListRoute() {
  const { params } = useRoute();
  return isListName(params.list) ? <WorkbookList list={params.list} /> : <WorkbookNotFound />;
}

/** children(id) for a path whose id segment is a stored workbook's id; "not found" otherwise. */
function WithWorkbookId({ children }: { children: (id: string) => preact.ComponentChildren }) {
  const { params } = useRoute();
  const id = params.id ?? '';
  return id.length === ID_LENGTH ? <>{children(id)}</> : <WorkbookNotFound />;
}

function PageRoute() {
  const { path } = useRoute();
  const edit = path.endsWith('/edit');
  return <WithWorkbookId>{(id) => <WorkbookPage key={`${id}/${edit}`} id={id} edit={edit} />}</WithWorkbookId>;
}

export function WorkbookNotFound({ text }: { text?: string }) {
  return <NotFound title="Workbook not found" text={text} back={{ href: '/workbook/list/all', label: 'Go to the workbooks' }} />;
}

/** Releases the lock: the caller's own with "unlock", another user's with "force-unlock". */
async function unlock(user: User, workbook: Workbook, body?: object): Promise<Workbook> {
  const own = workbook.lockedBy === user.id;
  const reply = await post<Workbook>(own ? endpoints.workbookUnlock(workbook.id) : endpoints.workbookForceUnlock(workbook.id), body);
  storeWorkbook(reply);
  notify('success', <>Workbook <b>{workbook.name}</b> successfully unlocked</>);
  return reply;
}

function WorkbookList({ list }: { list: ListName }) {
  const user = currentUser.value;
  const workbooks = useCached<Workbook[]>(KEY_WORKBOOKS, loadList<Workbook>(endpoints.workbookList));
  const [search, setSearch] = useState('');
  const order = orderOf('workbooks');
  const inTab = useMemo(() => (workbooks.value ?? []).filter((workbook) => inList(list, workbook.role)), [workbooks.value, list]);
  const sorted = useMemo(() => sortRows(inTab, order), [inTab, order]);
  const rows = useMemo(() => searchRows(sorted, search), [sorted, search]);

  const unlockRow = async (row: Workbook) => {
    try {
      // The list's tag sends no body.
      await unlock(user, row);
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
      order={order}
      onOrder={(next) => setOrder('workbooks', next)}
      count={countText(rows.length, inTab.length, 'workbook', 'workbooks')}
      source={workbooks}
      newButton={isEditor(user) ? { label: 'New Workbook', href: '/workbook/create' } : undefined}
      links={
        <a class="button" href="/workbook/trash">
          Deleted workbooks
        </a>
      }
    >
      <RowList
        rows={rows}
        label="Workbooks"
        keyOf={(workbook) => workbook.id}
        empty={
          <>
            {workbooks.value?.length ? 'No workbook matches.' : 'No workbook is shared with you yet.'}{' '}
            {isEditor(user) ? <a href="/workbook/create">Create a workbook</a> : 'Ask a colleague to share one with you.'}
          </>
        }
        render={(workbook) => {
          const tags = workbookTags(user, workbook);
          return (
            <>
              <div class="row-main">
                <a class={workbook.isActive === false ? 'row-name inactive' : 'row-name'} href={`/workbook/${workbook.id}`}>
                  {workbook.name}
                </a>
                <span class="row-meta">changed {relativeTime(workbook.updatedDate)}</span>
                <span class="row-meta">created {relativeTime(workbook.createdDate)}</span>
                <span class="row-meta">
                  role <RoleText role={workbook.role} />
                </span>
                <span class="tags">
                  <WorkbookLinks id={workbook.id} viewer={tags.viewer} designer={tags.designer} small />
                  {tags.unlock && (
                    <button type="button" class="button small" onClick={() => void unlockRow(workbook)}>
                      Unlock
                    </button>
                  )}
                  {workbook.lockedBy && !tags.unlock && (
                    <span class="badge" title="Another user is editing this workbook in the designer">
                      Locked
                    </span>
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

/** A workbook's page; id null is a new workbook. */
function WorkbookPage({ id, edit }: { id: string | null; edit: boolean }) {
  const creating = id === null;
  const workbook = useCached<Workbook>(creating ? null : keyWorkbook(id!), () => get<Workbook>(endpoints.workbook(id!)));
  const found = creating ? NEW_WORKBOOK : workbook.value;
  const hasRole = !!found?.role;
  const acl = useCached<AccessEntry[]>(!creating && hasRole ? keyWorkbookAcl(id!) : null, () =>
    get<AccessEntry[]>(endpoints.workbookAcl(id!)).then((list) => prepareAccess(list ?? [])),
  );
  const [generation, setGeneration] = useState(0);
  // The lock as it changes: the record is read again, and the holder is named.
  const live = useWorkbookEvents(creating || !hasRole ? null : id, 'viewing', {
    onLock: (event) => {
      if (event.change !== 'current') workbook.refresh();
    },
  });

  useEffect(() => {
    if (!creating && found) addRecent('workbook', found.id, found.name).catch(() => undefined);
  }, [found?.id]);

  const failed = (error: unknown, retry: () => void) => (
    <Page title="Workbook" section="Workbooks" class="object-page">
      <LoadError error={error} onRetry={retry} />
    </Page>
  );
  const loading = (
    <Page title="Workbook" hideTitle section="Workbooks" class="object-page">
      <Loading />
    </Page>
  );
  if (workbook.error) {
    return isMissing(workbook.error) ? <WorkbookNotFound text={TEXT_NO_WORKBOOK} /> : failed(workbook.error, workbook.refresh);
  }
  if (!found) return loading;
  if (acl.error) return failed(acl.error, acl.refresh);
  if (!creating && hasRole && acl.value === undefined) return loading;

  return (
    <WorkbookForm
      key={generation}
      workbook={{ ...found, acl: creating ? [] : acl.value ?? [] }}
      creating={creating}
      edit={edit}
      lockHolder={live.lock?.holder ?? null}
      onRefresh={
        creating
          ? undefined
          : () => {
              workbook.refresh();
              acl.refresh();
              setGeneration((n) => n + 1);
            }
      }
    />
  );
}

interface WorkbookFormProps {
  workbook: Workbook;
  creating: boolean;
  edit: boolean;
  /** The lock's holder as the workbook's live events last told. */
  lockHolder?: LockEvent['holder'];
  onRefresh?: () => void;
}

function WorkbookForm({ workbook, creating, edit, lockHolder, onRefresh }: WorkbookFormProps) {
  const user = currentUser.value;
  const { route } = useLocation();
  const form = useForm<Workbook>(workbook);
  const { values } = form;
  // A newer record (its version, its lock, its access list) replaces what the form shows
  // unless the person has changed something: typed values are never dropped under them.
  const recordKey = `${workbook.version}/${workbook.lockedBy}/${JSON.stringify(workbook.acl)}`;
  useEffect(() => {
    form.loadUnlessChanged(workbook);
  }, [recordKey]);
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
    const problem = aclEditable && (accessListError(entries, creating) || entries.some((entry) => accessEntryError(entryForChanges(entry)) !== undefined));
    if (!result.ok || problem) {
      focusFirstInvalid();
      return;
    }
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
      let stored: Workbook;
      try {
        stored = await post<Workbook>(creating ? endpoints.workbookCreate : endpoints.workbookUpdate, sent);
      } catch (err) {
        if (creating || !isVersionMismatch(err)) throw err;
        setStale({ theirs: await get<Workbook>(endpoints.workbook(workbook.id)), body: sent });
        return;
      }
      saved(stored);
    });
  };

  // The reply of a create or an update, into the caches and the form.
  const saved = (stored: Workbook) => {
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
    updateCached<Workbook[]>(KEY_WORKBOOKS, (list) => mergeIntoList(list, reply));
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
  };

  // An update refused because someone else saved the workbook meanwhile: theirs as stored now,
  // and the change set that was refused.
  const [stale, setStale] = useState<{ theirs: Workbook; body: Rec } | null>(null);
  const reloadTheirs = () => {
    if (!stale) return;
    const theirs = { ...stale.theirs, role: stale.theirs.role ?? workbook.role };
    setStale(null);
    setCached(keyWorkbook(workbook.id), theirs);
    updateCached<Workbook[]>(KEY_WORKBOOKS, (list) => mergeIntoList(list, theirs));
    form.load({ ...form.start, ...theirs, acl: form.start.acl });
    setChecked(false);
  };
  const overwrite = () => {
    if (!stale) return;
    const again = { ...stale.body, version: stale.theirs.version };
    void form.submit(async () => {
      let stored: Workbook;
      try {
        stored = await post<Workbook>(endpoints.workbookUpdate, again);
      } catch (err) {
        if (!isVersionMismatch(err)) throw err;
        setStale({ theirs: await get<Workbook>(endpoints.workbook(workbook.id)), body: stale.body });
        return;
      }
      setStale(null);
      saved(stored);
    });
  };

  const doUnlock = async () => {
    if (
      workbook.lockedBy !== user.id &&
      !(await ask({ title: `Unlock ${workbook.name}?`, text: CONFIRM_FOREIGN_UNLOCK, confirm: `Unlock ${workbook.name}`, danger: true }))
    )
      return;
    setBusy(true);
    try {
      await unlock(user, workbook, { id: workbook.id });
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const doDelete = async () => {
    setBusy(true);
    try {
      await del(endpoints.workbook(workbook.id));
    } catch (err) {
      notify('error', errorText(err));
      setBusy(false);
      return;
    }
    updateCached<Workbook[]>(KEY_WORKBOOKS, (list) => list.filter((item) => item.id !== workbook.id));
    removeRecent('workbook', workbook.id);
    route('/workbook/list/all');
    notifyDeleted(workbook.id, workbook.name, (restored) => route(`/workbook/${restored}`));
  };

  const doDuplicate = async () => {
    setBusy(true);
    try {
      const copy = await post<Workbook>(endpoints.workbookDuplicate(workbook.id));
      const { acl: _acl, ...fields } = copy;
      const stored: Workbook = { ...fields, role: ADMIN };
      setCached(keyWorkbook(copy.id), stored);
      updateCached<Workbook[]>(KEY_WORKBOOKS, (list) => mergeIntoList(list, stored));
      route(`/workbook/${copy.id}`);
      notify('success', <>Workbook <b>{copy.name}</b> created as a copy of <b>{workbook.name}</b></>);
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const addAccess = () => setAcl([{ role: 'editor', roleName: roleLabel('editor'), isActive: true, _key: newEntryKey() }, ...entries]);

  return (
    <Page
      title={creating ? 'New Workbook' : workbook.name}
      section="Workbooks"
      class="object-page"
      before={<Breadcrumb base="/workbook" title="Workbooks" list={creating ? 'all' : listOfRole(workbook.role)} name={creating ? 'New' : workbook.name} />}
    >
      <section class="panel object-form" aria-label="Workbook">
        <FormError text={form.errors.top} />
        {stale && (
          <StaleEdit
            what="workbook"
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
        {!creating && <ShowField label="Created" name="created">{relativeTime(workbook.createdDate)}</ShowField>}
        {workbookAdmin && <CheckField label="Active" name="isActive" mode={shown} checked={values.isActive !== false} onChecked={(v) => form.set('isActive', v)} />}
        {workbook.lockedBy && (
          <ShowField label="Lock" name="lock">
            {lockFieldText(workbook.lockedBy, user.id, lockHolder)}
          </ShowField>
        )}
        <div class="buttons page-buttons">
          {!creating && (
            <>
              {/* The ways into the content lead; the record's own actions follow, lighter. */}
              <span class="primary-actions">
                <WorkbookLinks id={workbook.id} viewer designer={designer} primary />
              </span>
              {shown === 'view' && canUnlock(user, workbook) && (
                <button type="button" class="button" disabled={busy} onClick={() => void doUnlock()}>
                  Unlock
                </button>
              )}
              {shown === 'view' && isEditor(user) && (
                <button type="button" class="button" disabled={busy} onClick={() => void doDuplicate()}>
                  Duplicate
                </button>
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
            deleteQuestion={deleteQuestion(workbook.name)}
          />
        </div>
      </section>
      {workbook.role && (
        <section class="panel object-tabs">
          <Tabs tabs={creating ? ['Access List'] : workbookAdmin ? ['Access List', 'History', 'Activity'] : ['Access List', 'History']} current={tab} onChoose={setTab} label="Workbook parts">
          {tab === 'History' && !creating && <HistoryPanel workbookId={workbook.id} workbookName={workbook.name} canRestore={designer} />}
          {tab === 'Activity' && !creating && workbookAdmin && <ActivityList url={endpoints.workbookActivity(workbook.id)} label="Workbook activity" />}
          {tab === 'Access List' && <EntryTable<AccessEntry>
            label="Access List"
            entries={entries}
            editable={aclEditable}
            addLabel="Add Access"
            onAdd={addAccess}
            removeLabel="Remove access to the workbook"
            onRemove={(index) => setAcl(removeElement(entries, index))}
            onUndo={(index) => setAcl(restoreElement(entries, index))}
            nameOf={(entry) => entry.userName || entry.teamName || ''}
            error={listError}
            rowError={(entry) => (checked && aclEditable ? accessEntryError(entryForChanges(entry)) : undefined)}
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
          </Tabs>
        </section>
      )}
    </Page>
  );
}
