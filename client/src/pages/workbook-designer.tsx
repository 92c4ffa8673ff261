// The workbook designer ("/workbook/<id>/editor"): loads the BI library and the designer
// bundle first (the content travels meanwhile), then takes the workbook's edit lock, and shows
// the library's designer full screen under a toolbar (Import, Export, Unlock, Cancel, Save).
// A library that does not load therefore leaves the workbook unlocked. When another user holds
// the lock it says who and since when, and offers a workbook admin the forced unlock.
// Without a workbook ("/wbdesigner", development) it shows the designer on an empty
// configuration, with Import and Export only. Saves name the content version they started
// from; any refused or failed save keeps the document in the page and offers it as a
// download: with a way on for each cause (overwrite or reload after someone else's save, a
// sign-in in place after the session ended, after which the save goes again, or trying
// again). Leaving with unsaved changes asks first.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { InPackage, LibraryLoading, useDesignerLibrary } from '../components/library';
import { LoadError } from '../components/load-error';
import { NotFound, Page } from '../components/page';
import { Presence } from '../components/presence';
import { type Question, ask } from '../components/question';
import { SaveRefusalDialog } from '../components/save-refusal';
import { ApiError, errorText } from '../lib/api';
import { currentUser } from '../lib/appdata';
import { configChanged } from '../lib/config-change';
import { type LockEvent, lockLostText, others, useWorkbookEvents } from '../lib/live';
import type { DesignerActions, DesignerPackage } from '../lib/ostrelle';
import { notify } from '../lib/notify';
import { type SaveRefusal, downloadText, saveFailureOf, unsavedFileName } from '../lib/save-refusal';
import { CONFIRM_LEAVE_UNSAVED, LEAVE_QUESTION, useUnsavedChangesGuard } from '../lib/unsaved';
import {
  ALREADY_LOCKED,
  EXPORT_FILE_NAME,
  WORKBOOK_FILE_EXTENSION,
  type WorkbookRecord,
  TEXT_NO_WORKBOOK,
  goBack,
  lockHolderText,
  parseWorkbookFile,
  saveContent,
} from '../lib/workbook-content';
import { type DesignerOpening, type LockHolder, forceLock, openForDesign, releaseLock, retakeLock, storedContentVersion } from '../lib/designer';
import '../styles/workbook.css';
import { Logo } from '../components/logo';

export const CONFIRM_LEAVE = CONFIRM_LEAVE_UNSAVED;
/** "Unlock" with unsaved changes: the lock goes and the changes with it. */
const UNLOCK_QUESTION: Question = { ...LEAVE_QUESTION, title: 'Unlock without saving?', confirm: 'Unlock without saving' };
export const ASK_FORCE_UNLOCK = 'Would you like to force unlock to edit?';
export const ASK_ADMIN = 'You can ask the workbook admin to unlock it if necessary.';
export const TEXT_TAKE_BACK = 'Take the lock back';
export const TEXT_DOWNLOAD_MINE = 'Download my version';

export const TEXT_KEPT_LOCKED =
  'The workbook stays locked by you, so that nobody else changes it meanwhile. Unlock it from the workbook page or the list when you are done.';

type Opening = { state: 'locking' } | DesignerOpening;

export function WorkbookDesigner({ id }: { id?: string }) {
  const load = useDesignerLibrary('dt');
  const title = 'Workbook designer';
  if (load.error) {
    return (
      <Page title={title} section="Designer" class="workbook-opening">
        <LoadError error={load.error} onRetry={load.retry} />
      </Page>
    );
  }
  if (!load.lib || !load.pkg) {
    return (
      <Page title={title} hideTitle section="Designer" class="workbook-opening">
        <LibraryLoading load={load} bundle="dt" />
      </Page>
    );
  }
  const pkg = load.pkg;
  const body = (workbook: WorkbookRecord | null, config: unknown, reload?: () => void) => (
    <InPackage pkg={pkg} lib={load.lib!}>
      <Designer id={id} workbook={workbook} config={config} pkg={pkg} onReload={reload} />
    </InPackage>
  );
  return id ? <LockedDesigner id={id} render={body} /> : body(null, {});
}

/** Takes the lock of workbook id, then renders the designer; says why when it cannot. */
function LockedDesigner({ id, render }: { id: string; render: (workbook: WorkbookRecord, config: unknown, reload: () => void) => preact.ComponentChildren }) {
  const [opening, setOpening] = useState<Opening>({ state: 'locking' });
  const [attempt, setAttempt] = useState(0);
  const [forcing, setForcing] = useState(false);

  useEffect(() => {
    let live = true;
    setOpening({ state: 'locking' });
    void openForDesign(id, () => live).then((opened) => {
      if (live) setOpening(opened);
    });
    return () => {
      live = false;
    };
  }, [id, attempt]);

  const forceUnlock = async (holder: LockHolder) => {
    const who = holder.name ?? 'the user who holds it';
    const yes = await ask({
      title: 'Force the lock open?',
      text: `Changes ${who} has not saved yet will be lost when they save later.`,
      confirm: `Take the lock from ${who}`,
      danger: true,
    });
    if (!yes) return;
    setForcing(true);
    try {
      await forceLock(id);
      setAttempt((n) => n + 1);
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setForcing(false);
    }
  };

  if (opening.state === 'ready') return <>{render(opening.workbook, opening.config, () => setAttempt((n) => n + 1))}</>;
  if (opening.state === 'missing') {
    return <NotFound title="Workbook not found" text={TEXT_NO_WORKBOOK} back={{ href: '/workbook/list/all', label: 'Go to the workbooks' }} />;
  }
  const back = `/workbook/${id}`;
  return (
    <Page title={opening.state === 'locked' && opening.name ? `${opening.name}: locked` : 'Workbook designer'} section="Designer" class="workbook-opening">
      {opening.state === 'locking' && (
        <p class="loading-text" role="status">
          Opening the workbook ...
        </p>
      )}
      {opening.state === 'failed' && <LoadError error={opening.error} onRetry={() => setAttempt((n) => n + 1)} />}
      {opening.state === 'locked' && (
        <div class="lock-message" role="alert">
          <p>{opening.message}</p>
          <p class="lock-holder">{lockHolderText(opening.holder)}</p>
          {opening.admin ? (
            <p>
              {ASK_FORCE_UNLOCK}{' '}
              <button type="button" class="button danger" disabled={forcing} onClick={() => void forceUnlock(opening.holder)}>
                Force Unlock
              </button>
            </p>
          ) : (
            <p>{ASK_ADMIN}</p>
          )}
        </div>
      )}
      {opening.state !== 'locking' && (
        <p class="buttons">
          <a class="button" href={`${back}/viewer`}>
            Open in the viewer
          </a>
          <a class="button" href={back}>
            Back to the workbook
          </a>
        </p>
      )}
    </Page>
  );
}

interface DesignerProps {
  /** The workbook's id; none for the development designer, which saves nothing. */
  id?: string;
  workbook: WorkbookRecord | null;
  config: unknown;
  pkg: DesignerPackage;
  /** Opens the workbook afresh (the stored content replaces the designer's). */
  onReload?: () => void;
}

/** A configuration and, once something needed it, its JSON text. */
interface Version {
  config: unknown;
  text?: string;
}

/** The text of a version, serialised the first time it is asked for. */
const textOf = (version: Version): string => (version.text ??= JSON.stringify(version.config));

/** The toolbar and the library's designer, full screen. */
function Designer({ id, workbook, config, pkg, onReload }: DesignerProps) {
  const { route } = useLocation();
  // The configuration last loaded or saved: Save is offered while the
  // designer's latest configuration differs from it (a walk of bounded cost,
  // never a serialisation on an edit). Texts are made only when a save needs
  // them: a large document is not serialised to be opened or edited.
  const baseline = useRef<Version>({ config });
  const latest = useRef<Version>({ config });
  const [changed, setChanged] = useState(false);
  const [saving, setSaving] = useState(false);
  const [savedHere, setSavedHere] = useState(false);
  const [busy, setBusy] = useState(false);
  const actions = useRef<DesignerActions | null>(null);
  const [hasActions, setHasActions] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const back = id ? `/workbook/${id}` : '/';
  // The stored content version the designer's document derives from: sent
  // with every save, so that a save over someone else's newer one is refused.
  const baseVersion = useRef(workbook?.contentVersion);
  const [refusal, setRefusal] = useState<SaveRefusal | null>(null);
  const [resolving, setResolving] = useState(false);
  const guard = useUnsavedChangesGuard(changed);
  const self = currentUser.value.id;
  // The lock's change that took it away from this designer, while it is away.
  const [lost, setLost] = useState<LockEvent | null>(null);
  const [retaking, setRetaking] = useState(false);
  const live = useWorkbookEvents(id, 'editing', {
    onLock: (event) => {
      if (event.holder?.id === self) setLost(null);
      // Its own unlock (leaving the designer) is no loss.
      else if (event.change !== 'released' || event.by?.id !== self) {
        // The first change tells who took the lock away; later ones who holds it now.
        setLost((was) => (was ? { ...was, holder: event.holder } : event));
      }
    },
  });

  // The designer keeps the callbacks it was given first: they read refs only.
  const { onChange, onActions } = useMemo(
    () => ({
      onChange: (next: unknown) => {
        const version: Version = { config: next };
        latest.current = version;
        setChanged(configChanged(baseline.current.config, next));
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
  const body = useMemo(() => {
    const Component = pkg.internal.WorkbookDesigner;
    if (!Component) return <p class="form-error">This version of the workbook designer cannot be used: it has no workbook designer.</p>;
    return <Component config={config} onChange={onChange} onActions={onActions} />;
  }, [config, onChange, onActions, pkg]);

  const leaveAllowed = async (question: Question) => {
    if (changed && !(await ask(question))) return false;
    guard.release();
    return true;
  };

  const save = async () => {
    if (!id || !workbook) return;
    const saved = latest.current;
    setSaving(true);
    try {
      const stored = await saveContent(id, textOf(saved), baseVersion.current);
      // The next save derives from the version this one stored, as the service numbered it.
      // A reply without one keeps the old base: a later save is then refused as a conflict
      // rather than written over a version nobody here has seen.
      if (stored !== undefined) baseVersion.current = stored;
      baseline.current = saved;
      setSavedHere(true);
      const now = latest.current;
      setChanged(now !== saved && configChanged(saved.config, now.config));
      notify(
        'success',
        <>
          Workbook <b>{workbook.name}</b> saved successfully
        </>,
      );
    } catch (err) {
      // Whatever the failure, the document stays in the page and the dialog offers it.
      setRefusal(saveFailureOf(err));
    } finally {
      setSaving(false);
    }
  };

  const downloadMine = () => downloadText(unsavedFileName(workbook?.name ?? 'workbook'), JSON.stringify(latest.current.config, null, 2));

  // Saves again on the version stored now: the other person's save stays in
  // the workbook's history. The lock is taken again first (the other save may
  // have come after it was forced open): when someone else holds it now, the
  // dialog says so and nothing is written.
  const overwrite = async () => {
    if (!id) return;
    setResolving(true);
    try {
      try {
        await retakeLock(id);
      } catch (err) {
        setRefusal(err instanceof ApiError && err.code === ALREADY_LOCKED ? { kind: 'locked', message: err.message } : saveFailureOf(err));
        return;
      }
      baseVersion.current = await storedContentVersion(id);
      setRefusal(null);
      await save();
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setResolving(false);
    }
  };

  const takeBack = async () => {
    if (!id) return;
    setRetaking(true);
    try {
      await retakeLock(id);
      setLost(null);
      notify('success', 'You hold the lock again.');
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setRetaking(false);
    }
  };

  const unlock = async () => {
    if (!id || !(await leaveAllowed(UNLOCK_QUESTION))) return;
    setBusy(true);
    try {
      await releaseLock(id);
      goBack(route, back);
    } catch (err) {
      notify('error', errorText(err));
      setBusy(false);
    }
  };

  const cancel = async () => {
    if (!(await leaveAllowed(LEAVE_QUESTION))) return;
    if (id) notify('info', TEXT_KEPT_LOCKED);
    goBack(route, back);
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
        <Logo size={24} />
        <h1 class="workbook-name">{workbook?.name ?? 'Designer (nothing is saved)'}</h1>
        <span class="spacer" />
        {id && <Presence people={others(live.people, self)} paused={live.paused} />}
        {id && (
          <span class="save-state" role="status">
            {saving ? 'Saving …' : changed ? 'Unsaved changes' : savedHere ? 'All changes saved' : ''}
          </span>
        )}
        <div class="toolbar-buttons">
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
          <button type="button" class="button" disabled={!hasActions} onClick={(event) => actions.current?.['app.config.export'](event, EXPORT_FILE_NAME)}>
            Export
          </button>
          {id && (
            <button type="button" class="button" disabled={busy} onClick={() => void unlock()}>
              Unlock
            </button>
          )}
          <button type="button" class="button" disabled={busy} onClick={() => void cancel()}>
            {id ? 'Cancel' : 'Close'}
          </button>
          {id && (
            <button type="button" class="button primary" disabled={!changed || saving} onClick={() => void save()}>
              Save
            </button>
          )}
        </div>
      </header>
      {lost && (
        <div class="live-banner lock-lost" role="alert">
          <p>{lockLostText(lost)}</p>
          <button type="button" class="button" onClick={downloadMine}>
            {TEXT_DOWNLOAD_MINE}
          </button>
          {!live.lock?.holder && (
            <button type="button" class="button primary" disabled={retaking} onClick={() => void takeBack()}>
              {TEXT_TAKE_BACK}
            </button>
          )}
        </div>
      )}
      <main id="main" tabIndex={-1} class="workbook-body">
        {body}
      </main>
      {refusal && (
        <SaveRefusalDialog
          refusal={refusal}
          busy={resolving}
          onDownload={downloadMine}
          onOverwrite={() => void overwrite()}
          onReload={() => {
            setRefusal(null);
            guard.release();
            onReload?.();
          }}
          onRetry={() => {
            setRefusal(null);
            void save();
          }}
          onClose={() => setRefusal(null)}
        />
      )}
    </div>
  );
}

export default WorkbookDesigner;
