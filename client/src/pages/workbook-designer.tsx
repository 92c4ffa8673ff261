// The workbook designer ("/workbook/<id>/editor"): takes the workbook's edit
// lock, which also brings the content, and shows the library's designer full
// screen under a toolbar (Import, Export, Unlock, Cancel, Save). When another
// user holds the lock it says so, and offers a workbook admin the forced
// unlock. Saves name the content version they started from; a save refused
// because someone else holds the lock or saved meanwhile offers the person's
// work as a download (and, for the latter, to overwrite or reload). Leaving
// with unsaved changes asks first.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { LoadError } from '../components/form';
import { SaveRefusalDialog } from '../components/save-refusal';
import { WithDesignerPackage, WithLibrary } from '../components/library';
import { ApiError, errorText, get, post } from '../lib/api';
import { type DesignerActions, loadDesignerPackage, loadLibrary } from '../lib/ostrelle';
import { notify } from '../lib/notify';
import { addRecent } from '../lib/recent';
import { type SaveRefusal, downloadText, saveRefusalOf, unsavedFileName } from '../lib/save-refusal';
import { useUnsavedChangesGuard } from '../lib/unsaved';
import {
  ALREADY_LOCKED,
  EXPORT_FILE_NAME,
  WORKBOOK_FILE_EXTENSION,
  type WorkbookRecord,
  contentUrl,
  fetchWorkbook,
  forceUnlockUrl,
  goBack,
  lockUrl,
  mergeWorkbookReply,
  parseWorkbookFile,
  saveContent,
  unlockUrl,
  workbookApi,
  workbookConfig,
  workbookIdOf,
} from '../lib/workbook-content';
import { LOGO_URL } from '../constants';
import '../styles/workbook.css';
import '../styles/history.css';

export const CONFIRM_LEAVE = 'Pending changes will be lost, do you want to proceed?';
export const ASK_FORCE_UNLOCK = 'Would you like to force unlock to edit?';
export const ASK_ADMIN = 'You can ask the workbook admin to unlock it if necessary.';

type Opening =
  | { state: 'locking' }
  | { state: 'ready'; workbook: WorkbookRecord; config: unknown }
  | { state: 'locked'; message: string; admin: boolean }
  | { state: 'failed'; error: unknown };

/** Reports the workbook as recently used; the page works on whether or not that succeeds. */
function recordRecent(id: string, name: string): void {
  addRecent('workbook', id, name).catch(() => undefined);
}

export function WorkbookDesigner({ id: idProp }: { id?: string }) {
  const { path, route } = useLocation();
  const id = idProp ?? workbookIdOf(path);
  const [opening, setOpening] = useState<Opening>({ state: 'locking' });
  const [attempt, setAttempt] = useState(0);
  const [forcing, setForcing] = useState(false);

  useEffect(() => {
    let live = true;
    setOpening({ state: 'locking' });
    // The library and the designer load while the lock reply travels; their
    // failures are shown (with a retry) where the designer is drawn.
    loadLibrary().catch(() => undefined);
    loadDesignerPackage('dt').catch(() => undefined);
    (async () => {
      try {
        const workbook = await fetchWorkbook(lockUrl(id));
        const config = workbookConfig(workbook.content);
        if (!live) return;
        recordRecent(id, workbook.name);
        setOpening({ state: 'ready', workbook, config });
      } catch (err) {
        if (!live) return;
        if (err instanceof ApiError && err.code === ALREADY_LOCKED) {
          // Whether the caller may force the lock depends on the workbook role.
          const workbook = await get<WorkbookRecord>(workbookApi(id)).catch(() => undefined);
          if (!live) return;
          if (workbook) recordRecent(id, workbook.name);
          setOpening({ state: 'locked', message: err.message, admin: workbook?.role === 'admin' });
        } else {
          setOpening({ state: 'failed', error: err });
        }
      }
    })();
    return () => {
      live = false;
    };
  }, [id, attempt]);

  const forceUnlock = async () => {
    setForcing(true);
    try {
      const reply = await post<WorkbookRecord>(forceUnlockUrl(id), { id });
      await mergeWorkbookReply(reply);
      setAttempt((n) => n + 1);
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setForcing(false);
    }
  };

  if (opening.state === 'ready') {
    return (
      <Designer id={id} workbook={opening.workbook} config={opening.config} route={route} onReload={() => setAttempt((n) => n + 1)} />
    );
  }
  return (
    <main class="page workbook-opening">
      {opening.state === 'locking' && <p class="loading-text">Opening the workbook ...</p>}
      {opening.state === 'failed' && <LoadError error={opening.error} onRetry={() => setAttempt((n) => n + 1)} />}
      {opening.state === 'locked' && (
        <div class="lock-message" role="alert">
          <p>{opening.message}</p>
          {opening.admin ? (
            <p>
              {ASK_FORCE_UNLOCK}{' '}
              <button type="button" class="link-button" disabled={forcing} onClick={() => void forceUnlock()}>
                Force Unlock
              </button>
            </p>
          ) : (
            <p>{ASK_ADMIN}</p>
          )}
        </div>
      )}
    </main>
  );
}

interface DesignerProps {
  id: string;
  workbook: WorkbookRecord;
  config: unknown;
  route: (path: string) => void;
  /** Opens the workbook afresh (the stored content replaces the designer's). */
  onReload: () => void;
}

/** A configuration and, once something needed it, its JSON text. */
interface Version {
  config: unknown;
  text?: string;
}

/** The text of a version, serialised the first time it is asked for. */
const textOf = (version: Version): string => (version.text ??= JSON.stringify(version.config));

/** The toolbar and the library's designer, full screen, for a locked workbook. */
function Designer({ id, workbook, config, route, onReload }: DesignerProps) {
  // The configuration last loaded or saved: Save is offered while the
  // designer's latest configuration differs from it. Texts are made only when
  // a comparison or a save needs them, each at most once: a large document is
  // not serialised to be opened, and a save sends the text the comparison made.
  const baseline = useRef<Version>({ config });
  const latest = useRef<Version>({ config });
  const [changed, setChanged] = useState(false);
  const [saving, setSaving] = useState(false);
  const [busy, setBusy] = useState(false);
  const actions = useRef<DesignerActions | null>(null);
  const [hasActions, setHasActions] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const back = `/workbook/${id}`;
  // The stored content version the designer's document derives from: sent
  // with every save, so that a save over someone else's newer one is refused.
  const baseVersion = useRef(workbook.contentVersion);
  const [refusal, setRefusal] = useState<SaveRefusal | null>(null);
  const [resolving, setResolving] = useState(false);
  const guard = useUnsavedChangesGuard(changed);

  // The designer keeps the callbacks it was given first: they read refs only.
  const { onChange, onActions } = useMemo(
    () => ({
      onChange: (next: unknown) => {
        const version: Version = { config: next };
        latest.current = version;
        setChanged(next !== baseline.current.config && textOf(version) !== textOf(baseline.current));
      },
      onActions: (table: DesignerActions) => {
        actions.current = table;
        setHasActions(true);
      },
    }),
    [],
  );

  // The same element on every render: the toolbar's state (saving, changed)
  // never re-renders the designer, whose document may be large.
  const body = useMemo(
    () => (
      <WithLibrary>
        <WithDesignerPackage bundle="dt">
          {(pkg) => {
            const Component = pkg.internal.WorkbookDesigner;
            if (!Component) return <p class="form-error">The designer package has no workbook designer</p>;
            return <Component config={config} onChange={onChange} onActions={onActions} />;
          }}
        </WithDesignerPackage>
      </WithLibrary>
    ),
    [config, onChange, onActions],
  );

  const leaveAllowed = () => {
    if (changed && !window.confirm(CONFIRM_LEAVE)) return false;
    guard.release();
    return true;
  };

  const save = async () => {
    const saved = latest.current;
    setSaving(true);
    try {
      await saveContent(id, textOf(saved), baseVersion.current);
      // A save on the stored version raises it by exactly one.
      if (baseVersion.current !== undefined) baseVersion.current += 1;
      baseline.current = saved;
      const now = latest.current;
      setChanged(now !== saved && now.config !== saved.config && textOf(now) !== textOf(saved));
      notify(
        'success',
        <>
          Workbook <b>{workbook.name}</b> saved successfully
        </>,
      );
    } catch (err) {
      const refused = saveRefusalOf(err);
      if (refused) setRefusal(refused);
      else notify('error', errorText(err));
    } finally {
      setSaving(false);
    }
  };

  const downloadMine = () => downloadText(unsavedFileName(workbook.name), JSON.stringify(latest.current.config, null, 2));

  // Saves again on the version stored now: the other person's save stays in
  // the workbook's history.
  const overwrite = async () => {
    setResolving(true);
    try {
      const stored = await get<WorkbookRecord>(contentUrl(id));
      baseVersion.current = stored.contentVersion;
      setRefusal(null);
      await save();
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setResolving(false);
    }
  };

  const unlock = async () => {
    if (!leaveAllowed()) return;
    setBusy(true);
    try {
      const reply = await post<WorkbookRecord>(unlockUrl(id), { id });
      await mergeWorkbookReply(reply);
      goBack(route, back);
    } catch (err) {
      notify('error', errorText(err));
      setBusy(false);
    }
  };

  const cancel = () => {
    if (leaveAllowed()) goBack(route, back);
  };

  const importFile = async (event: Event) => {
    const input = event.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (!file || !actions.current) return;
    try {
      const config = parseWorkbookFile(file.name, await file.text());
      actions.current['app.config.open'](event, { fileName: file.name, config });
    } catch (err) {
      notify('error', errorText(err));
    }
  };

  return (
    <div class="workbook-fullscreen designer">
      <header class="workbook-toolbar">
        <img src={LOGO_URL} width={24} height={24} alt="" />
        <h1 class="workbook-name">{workbook.name}</h1>
        <span class="spacer" />
        <input
          ref={fileInput}
          type="file"
          accept={WORKBOOK_FILE_EXTENSION}
          class="hidden-file"
          aria-label="Workbook file to import"
          tabIndex={-1}
          onChange={(event) => void importFile(event)}
        />
        <button type="button" class="button" disabled={!hasActions} onClick={() => fileInput.current?.click()}>
          Import
        </button>
        <button
          type="button"
          class="button"
          disabled={!hasActions}
          onClick={(event) => actions.current?.['app.config.export'](event, EXPORT_FILE_NAME)}
        >
          Export
        </button>
        <button type="button" class="button" disabled={busy} onClick={() => void unlock()}>
          Unlock
        </button>
        <button type="button" class="button" disabled={busy} onClick={cancel}>
          Cancel
        </button>
        <button type="button" class="button primary" disabled={!changed || saving} onClick={() => void save()}>
          Save
        </button>
      </header>
      <div class="workbook-body">{body}</div>
      {refusal && (
        <SaveRefusalDialog
          refusal={refusal}
          busy={resolving}
          onDownload={downloadMine}
          onOverwrite={() => void overwrite()}
          onReload={onReload}
          onClose={() => setRefusal(null)}
        />
      )}
    </div>
  );
}

export default WorkbookDesigner;
