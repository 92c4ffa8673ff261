// The workbook viewer ("/workbook/<id>/viewer"): reads the workbook's content and shows it with
// the library's viewer, full screen, with the ways on (the workbook's page, the designer for
// those who may change it, back) and a "Powered by" line. With "?version=<n>" it shows that
// version of the workbook's history instead, read only.

import { useEffect, useRef, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { WithDesignerPackage } from '../components/library';
import { LoadError } from '../components/load-error';
import { usePageTitle } from '../components/page';
import { WorkbookLinks } from '../components/workbook-links';
import { Presence } from '../components/presence';
import { currentUser } from '../lib/appdata';
import { type SavedEvent, newerVersionText, others, useWorkbookEvents } from '../lib/live';
import { endpoints } from '../lib/endpoints';
import { canDesign } from '../lib/entries';
import { clearGoogleTokenRequest, loadDesignerPackage, loadLibrary } from '../lib/ostrelle';
import { addRecent } from '../lib/recent';
import { type WorkbookRecord, fetchWorkbook, goBack, workbookConfig } from '../lib/workbook-content';
import { PRODUCT_NAME, PRODUCT_URL } from '../constants';
import '../styles/workbook.css';
import '../styles/history.css';
import { Logo } from '../components/logo';

type Opening = { state: 'loading' } | { state: 'ready'; workbook: WorkbookRecord; config: unknown } | { state: 'failed'; error: unknown };

export function WorkbookViewer({ id }: { id: string }) {
  const { route, query } = useLocation();
  const version = query.version;
  const [opening, setOpening] = useState<Opening>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);
  const heading = useRef<HTMLHeadingElement>(null);
  // A version stored after the one shown.
  const [newer, setNewer] = useState<SavedEvent | null>(null);
  const shownVersion = opening.state === 'ready' ? opening.workbook.contentVersion : undefined;
  const live = useWorkbookEvents(id, 'viewing', {
    onSaved: (event) => {
      if (version || (shownVersion !== undefined && event.contentVersion <= shownVersion)) return;
      setNewer(event);
    },
  });

  useEffect(() => {
    let live = true;
    setOpening({ state: 'loading' });
    setNewer(null);
    // The library and the viewer load while the content travels; their
    // failures are shown (with a retry) where the viewer is drawn.
    loadLibrary().catch(() => undefined);
    loadDesignerPackage('rt').catch(() => undefined);
    fetchWorkbook(version ? endpoints.workbookHistoryVersion(id, version) : endpoints.workbookContent(id))
      .then((workbook) => {
        const config = workbookConfig(workbook.content);
        if (!live) return;
        addRecent('workbook', id, workbook.name).catch(() => undefined);
        setOpening({ state: 'ready', workbook, config });
      })
      .catch((error: unknown) => live && setOpening({ state: 'failed', error }));
    return () => {
      live = false;
    };
  }, [id, version, attempt]);

  const cancel = () => goBack(route, `/workbook/${id}`);
  const ready = opening.state === 'ready' ? opening : null;
  usePageTitle(heading, ready ? ready.workbook.name : 'Workbook', 'Viewer');

  return (
    <div class="workbook-fullscreen viewer">
      <header class="workbook-toolbar">
        <Logo size={24} />
        <h1 ref={heading} tabIndex={-1} class="workbook-name">
          {ready ? ready.workbook.name : 'Workbook'}
          {version && <span class="workbook-version"> · version {version} (read only)</span>}
        </h1>
        <span class="spacer" />
        <Presence people={others(live.people, currentUser.value.id)} paused={live.paused} />
        <div class="toolbar-buttons">
          <a class="button" href={`/workbook/${id}`}>
            Details
          </a>
          {ready && <WorkbookLinks id={id} viewer={false} designer={canDesign(currentUser.value, ready.workbook.role)} />}
          <button type="button" class="button" onClick={cancel}>
            Cancel
          </button>
        </div>
      </header>
      {newer && (
        <div class="live-banner newer-version" role="status">
          <p>{newerVersionText(newer)}</p>
          <button type="button" class="button primary" onClick={() => setAttempt((n) => n + 1)}>
            Reload
          </button>
        </div>
      )}
      <main id="main" tabIndex={-1} class="workbook-main">
        <div class="workbook-body">
          {opening.state === 'loading' && (
            <p class="loading-text" role="status">
              Opening the workbook ...
            </p>
          )}
          {opening.state === 'failed' && <LoadError error={opening.error} onRetry={() => setAttempt((n) => n + 1)} />}
          {ready && (
            <WithDesignerPackage bundle="rt">
              {(pkg) => {
                const Component = pkg.internal.WorkbookViewer;
                if (!Component) return <p class="form-error">This version of the workbook viewer cannot be used: it has no workbook viewer.</p>;
                return <Component config={ready.config} onRefresh={clearGoogleTokenRequest} />;
              }}
            </WithDesignerPackage>
          )}
        </div>
        {/* Inside the main landmark: the shell's footer is the page's one content-info. */}
        <div class="workbook-footer">
          Powered by{' '}
          <a href={PRODUCT_URL} target="_blank" rel="noopener noreferrer">
            {PRODUCT_NAME}
          </a>
        </div>
      </main>
    </div>
  );
}

export default WorkbookViewer;
