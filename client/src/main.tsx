import { render } from 'preact';
// Before the router: its guard of the back and forward buttons must listen first.
import './lib/unsaved';
import { isSignedIn, startAppData } from './lib/appdata';
import { preloadLibraryEntries, publishLibrary } from './lib/library';
import { startTheme } from './lib/theme';
import { prefetchWorkbook } from './lib/content-prefetch';
import './styles/fonts.css';
import './styles/app.css';
import { App } from './app';

// Before anything else: every page waits for the app-init record, and a
// workbook's content is the page's longest wait. The page's modules are
// fetched meanwhile too, rather than after the start-up.
const appInit = startAppData();
// The theme before the first paint: a dark page never flashes light.
startTheme();
const opening = prefetchWorkbook();
// The workbook pages route the designer and the viewer: their module is on the way too.
if (opening) void import('./pages/workbooks').catch(() => undefined);
if (opening === 'editor') void import('./pages/workbook-designer').catch(() => undefined);
if (opening === 'viewer') void import('./pages/workbook-viewer').catch(() => undefined);
// The designer and the viewer wait for the BI library before anything else (the designer takes
// the lock only once it is ready): for a signed-in caller its load starts as soon as the
// app-init record names its host, not once the page is drawn. A failure shows on the page,
// which asks for the same load.
if (opening === 'editor' || opening === 'viewer') {
  const bundle = opening === 'editor' ? 'dt' : 'rt';
  // The entry modules are fetched as soon as their addresses are known, beside the page's own.
  void appInit
    .then((app) => {
      if (!isSignedIn(app.user)) return;
      publishLibrary(app.ostrelle);
      preloadLibraryEntries();
    })
    .catch(() => undefined);
  void Promise.all([appInit, import('./lib/ostrelle')])
    .then(([app, ostrelle]) => {
      if (!isSignedIn(app.user)) return;
      publishLibrary(app.ostrelle);
      // One after the other, as the page asks for them: a failure is then the one it names.
      ostrelle
        .loadLibrary()
        .then(() => ostrelle.loadDesignerPackage(bundle))
        .catch(() => undefined);
    })
    .catch(() => undefined);
}

/**
 * How long the first drawing waits for the app-init record. It is usually in by the time the
 * script runs (index.html preloads it), and the page is then drawn once, as it is, instead of
 * a loading text first and the page a frame later; a slow answer shows the loading text.
 */
const FIRST_DRAW_WAIT_MS = 100;

const root = document.getElementById('app');
if (!root) throw new Error('index.html has no #app element');
const moment = new Promise((resolve) => setTimeout(resolve, FIRST_DRAW_WAIT_MS));
void Promise.race([appInit.catch(() => undefined), moment]).then(() => render(<App />, root));
