// Imported first by main.tsx, so that it runs before the rest of the app's modules are
// evaluated: a workbook page's content request leaves (and its reader worker starts) a few
// tens of milliseconds sooner than from main.tsx's own body, which runs after all of them.

import { prefetchWorkbook } from './content-prefetch';

/** The page the address opens, when it is one whose data was asked for ahead. */
export const opening = prefetchWorkbook();
