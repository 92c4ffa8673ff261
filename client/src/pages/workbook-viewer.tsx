// The workbook viewer ("/workbook/<id>/viewer"): reads the workbook's content
// and shows it with the library's viewer, full screen, with "Cancel" to go
// back and a "Powered by" footer. With "?version=<n>" it shows that version of
// the workbook's history instead.

import { useEffect, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { LoadError } from '../components/form';
import { WithDesignerPackage, WithLibrary } from '../components/library';
import { clearGoogleTokenRequest, loadDesignerPackage, loadLibrary } from '../lib/ostrelle';
import { addRecent } from '../lib/recent';
import { type WorkbookRecord, contentUrl, fetchWorkbook, goBack, historyVersionUrl, workbookConfig, workbookIdOf } from '../lib/workbook-content';
import { LOGO_URL, PRODUCT_NAME, PRODUCT_URL } from '../constants';
import '../styles/workbook.css';
import '../styles/history.css';

type Opening =
  | { state: 'loading' }
  | { state: 'ready'; workbook: WorkbookRecord; config: unknown }
  | { state: 'failed'; error: unknown };

export function WorkbookViewer({ id: idProp }: { id?: string }) {
  const { path, route, query } = useLocation();
  const id = idProp ?? workbookIdOf(path);
  const version = query.version;
  const [opening, setOpening] = useState<Opening>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    setOpening({ state: 'loading' });
    // The library and the viewer load while the content travels; their
    // failures are shown (with a retry) where the viewer is drawn.
    loadLibrary().catch(() => undefined);
    loadDesignerPackage('rt').catch(() => undefined);
    fetchWorkbook(version ? historyVersionUrl(id, version) : contentUrl(id))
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

  return (
    <div class="workbook-fullscreen viewer">
      <header class="workbook-toolbar">
        <img src={LOGO_URL} width={24} height={24} alt="" />
        <h1 class="workbook-name">
          {opening.state === 'ready' ? opening.workbook.name : 'Workbook'}
          {version && <span class="workbook-version"> · version {version} (read only)</span>}
        </h1>
        <span class="spacer" />
        <button type="button" class="button" onClick={cancel}>
          Cancel
        </button>
      </header>
      <div class="workbook-body">
        {opening.state === 'loading' && <p class="loading-text">Opening the workbook ...</p>}
        {opening.state === 'failed' && <LoadError error={opening.error} onRetry={() => setAttempt((n) => n + 1)} />}
        {opening.state === 'ready' && (
          <WithLibrary>
            <WithDesignerPackage bundle="rt">
              {(pkg) => {
                const Component = pkg.internal.WorkbookViewer;
                if (!Component) return <p class="form-error">The designer package has no workbook viewer</p>;
                return <Component config={opening.config} onRefresh={clearGoogleTokenRequest} />;
              }}
            </WithDesignerPackage>
          </WithLibrary>
        )}
      </div>
      <footer class="workbook-footer">
        Powered by{' '}
        <a href={PRODUCT_URL} target="_blank" rel="noopener noreferrer">
          {PRODUCT_NAME}
        </a>
      </footer>
    </div>
  );
}

export default WorkbookViewer;
