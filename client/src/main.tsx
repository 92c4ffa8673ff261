import { render } from 'preact';
// Before the router: its guard of the back and forward buttons must listen first.
import './lib/unsaved';
import { prefetchWorkbook } from './lib/content-prefetch';
import './styles/fonts.css';
import './styles/app.css';
import { App } from './app';

// Before anything else: a workbook's content is the page's longest wait. The
// page's modules are fetched meanwhile too, rather than after the start-up.
const opening = prefetchWorkbook();
if (opening === 'editor') void import('./pages/workbook-designer').catch(() => undefined);
if (opening === 'viewer') void import('./pages/workbook-viewer').catch(() => undefined);
if (opening === 'list') void import('./pages/workbooks').catch(() => undefined);

const root = document.getElementById('app');
if (!root) throw new Error('index.html has no #app element');
render(<App />, root);
