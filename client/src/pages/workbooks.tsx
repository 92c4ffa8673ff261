// Workbook pages: the lists ("all", "admin", "member") with the "Viewer",
// "Designer" and "Unlock" tags and the lock state, a new workbook, and a
// workbook's page with its fields, unlock and delete, and its access list. The
// designer and the viewer have their own modules, loaded when first shown.

import { useEffect, useState } from 'preact/hooks';
import { Route, Router, useLocation, useRoute } from 'preact-iso';
import { ShowField, type Mode } from '../components/fields';
import { FormButtons, focusFirstInvalid, useForm } from '../components/form';
import { EntryTable, roleAndJoinedColumns } from '../components/entry-table';
import { ActivityList } from '../components/activity-list';
import { HistoryPanel } from '../components/history-panel';
import { lazyPage } from '../components/lazy-page';
import { Lookup } from '../components/lookup';
import { ListFrame, RowList, countText } from '../components/object-list';
import { ObjectFrame, ObjectLoadFailed, ObjectLoading, ObjectRow, useConflictSave, useObjectList } from '../components/object-form';
import { ID_LENGTH, isListName, searchTeams, searchUsers, type ListName } from '../components/object-page';
import { NotFound, Redirect } from '../components/page';
import { ask } from '../components/question';
import { Tabs } from '../components/tabs';
import { WorkbookLinks } from '../components/workbook-links';
import { errorText } from '../lib/api';
import { currentUser, isEditor, roleLabel } from '../lib/appdata';
import { removeElement, restoreElement } from '../lib/changeset';
import { endpoints } from '../lib/endpoints';
import { type LockEvent, lockFieldText, useWorkbookEvents } from '../lib/live';
import { ADMIN, accessListError, canDesign, canUnlock, entryForChanges, newEntryKey, workbookTags, type AccessEntry } from '../lib/entries';
import { notify } from '../lib/notify';
import { addRecent } from '../lib/recent';
import { accessEntryError, workbookSchema } from '../lib/records';
import { KEY_WORKBOOKS, keyWorkbook, keyWorkbookAcl, loadList, setCached, useCached } from '../lib/store';
import { useUnsavedChangesGuard } from '../lib/unsaved';
import { validate } from '../lib/validation';
import { TEXT_NO_WORKBOOK, isMissing } from '../lib/workbook-content';
import {
  NEW_WORKBOOK,
  deleteWorkbook,
  duplicateWorkbook,
  readWorkbook,
  readWorkbookAcl,
  sendWorkbook,
  storeSavedWorkbook,
  storeTheirWorkbook,
  unlockWorkbook,
  workbookChanges,
  type Workbook,
} from '../lib/workbooks';
import WorkbookTrash, { deleteQuestion, notifyDeleted } from './workbook-trash';

const WorkbookDesigner = lazyPage(() => import('./workbook-designer'));
const WorkbookViewer = lazyPage(() => import('./workbook-viewer'));

export const CONFIRM_FOREIGN_UNLOCK = 'This workbook is not locked by you. Do you still want to unlock it?';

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

function WorkbookList({ list }: { list: ListName }) {
  const user = currentUser.value;
  const workbooks = useCached<Workbook[]>(KEY_WORKBOOKS, loadList<Workbook>(endpoints.workbookList));
  const shown = useObjectList('workbooks', workbooks.value, list);

  const unlockRow = async (row: Workbook) => {
    try {
      // The list's tag sends no body.
      await unlockWorkbook(user, row);
    } catch (err) {
      notify('error', errorText(err));
    }
  };

  return (
    <ListFrame
      title="Workbooks"
      base="/workbook"
      list={list}
      search={shown.search}
      onSearch={shown.onSearch}
      order={shown.order}
      onOrder={shown.onOrder}
      count={countText(shown.rows.length, shown.inTab.length, 'workbook', 'workbooks')}
      source={workbooks}
      newButton={isEditor(user) ? { label: 'New Workbook', href: '/workbook/create' } : undefined}
      links={
        <a class="button" href="/workbook/trash">
          Deleted workbooks
        </a>
      }
    >
      <RowList
        rows={shown.rows}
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
            <ObjectRow
              record={workbook}
              href={`/workbook/${workbook.id}`}
              extra={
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
              }
            />
          );
        }}
      />
    </ListFrame>
  );
}

/** A workbook's page; id null is a new workbook. */
function WorkbookPage({ id, edit }: { id: string | null; edit: boolean }) {
  const creating = id === null;
  const workbook = useCached<Workbook>(creating ? null : keyWorkbook(id!), () => readWorkbook(id!));
  const found = creating ? NEW_WORKBOOK : workbook.value;
  const hasRole = !!found?.role;
  const acl = useCached<AccessEntry[]>(!creating && hasRole ? keyWorkbookAcl(id!) : null, () => readWorkbookAcl(id!));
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

  const failed = (error: unknown, retry: () => void) => <ObjectLoadFailed title="Workbook" section="Workbooks" error={error} onRetry={retry} />;
  const loading = <ObjectLoading title="Workbook" section="Workbooks" />;
  if (workbook.error) {
    return isMissing(workbook.error) ? <WorkbookNotFound text={TEXT_NO_WORKBOOK} /> : failed(workbook.error, workbook.refresh);
  }
  if (!found) return loading;
  if (acl.error) return failed(acl.error, acl.refresh);
  if (!creating && hasRole && acl.value === undefined) return loading;

  return (
    <WorkbookForm
      key={generation}
      workbook={{ ...found, acl: creating ? [] : (acl.value ?? []) }}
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

  const conflict = useConflictSave(form, {
    send: sendWorkbook,
    reread: () => readWorkbook(workbook.id),
    onSaved: (stored: Workbook) => {
      const saved = storeSavedWorkbook(stored, creating, workbook.role, (form.start.acl ?? []) as AccessEntry[], entries);
      if (creating) {
        setCached(keyWorkbook(stored.id), saved.workbook);
        route(`/workbook/${stored.id}/edit`);
      } else {
        const next = { ...form.start, ...saved.workbook };
        setCached(keyWorkbook(stored.id), next);
        form.load({ ...next, acl: saved.acl ?? form.start.acl });
        setChecked(false);
      }
    },
  });

  const save = () => {
    setChecked(true);
    const result = validate(workbookSchema, values);
    if (!result.ok) form.setErrors({ fields: result.errors });
    const problem = aclEditable && (accessListError(entries, creating) || entries.some((entry) => accessEntryError(entryForChanges(entry)) !== undefined));
    if (!result.ok || problem) {
      focusFirstInvalid();
      return;
    }
    const body = workbookChanges(creating, form.start, values, aclEditable);
    if (body) conflict.save(creating, body);
  };

  // The workbook as someone else saved it meanwhile replaces what the form shows.
  const reloadTheirs = () => {
    const theirs = conflict.takeTheirs();
    if (!theirs) return;
    form.load({ ...form.start, ...storeTheirWorkbook(theirs, workbook.role), acl: form.start.acl });
    setChecked(false);
  };

  const doUnlock = async () => {
    if (
      workbook.lockedBy !== user.id &&
      !(await ask({ title: `Unlock ${workbook.name}?`, text: CONFIRM_FOREIGN_UNLOCK, confirm: `Unlock ${workbook.name}`, danger: true }))
    )
      return;
    setBusy(true);
    try {
      await unlockWorkbook(user, workbook, { id: workbook.id });
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const doDelete = async () => {
    setBusy(true);
    try {
      await deleteWorkbook(workbook);
    } catch (err) {
      notify('error', errorText(err));
      setBusy(false);
      return;
    }
    route('/workbook/list/all');
    notifyDeleted(workbook.id, workbook.name, (restored) => route(`/workbook/${restored}`));
  };

  const doDuplicate = async () => {
    setBusy(true);
    try {
      const copy = await duplicateWorkbook(workbook);
      route(`/workbook/${copy.id}`);
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const addAccess = () => setAcl([{ role: 'editor', roleName: roleLabel('editor'), isActive: true, _key: newEntryKey() }, ...entries]);

  return (
    <ObjectFrame
      what="workbook"
      section="Workbooks"
      base="/workbook"
      newTitle="New Workbook"
      record={workbook}
      creating={creating}
      form={form}
      shown={shown}
      stale={conflict.stale}
      onReloadTheirs={reloadTheirs}
      onOverwrite={conflict.overwrite}
      withActive={workbookAdmin}
      fields={
        workbook.lockedBy && (
          <ShowField label="Lock" name="lock">
            {lockFieldText(workbook.lockedBy, user.id, lockHolder)}
          </ShowField>
        )
      }
      buttons={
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
      }
      tabs={
        workbook.role && (
          <Tabs
            tabs={creating ? ['Access List'] : workbookAdmin ? ['Access List', 'History', 'Activity'] : ['Access List', 'History']}
            current={tab}
            onChoose={setTab}
            label="Workbook parts"
          >
            {tab === 'History' && !creating && <HistoryPanel workbookId={workbook.id} workbookName={workbook.name} canRestore={designer} />}
            {tab === 'Activity' && !creating && workbookAdmin && <ActivityList url={endpoints.workbookActivity(workbook.id)} label="Workbook activity" />}
            {tab === 'Access List' && (
              <EntryTable<AccessEntry>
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
                      ) : entry.userName ? (
                        <span class="entry-name">{entry.userName}</span>
                      ) : null,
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
                      ) : entry.teamName ? (
                        <span class="entry-name">{entry.teamName}</span>
                      ) : null,
                  },
                  ...roleAndJoinedColumns(aclEditable, setEntry),
                ]}
              />
            )}
          </Tabs>
        )
      }
    />
  );
}
