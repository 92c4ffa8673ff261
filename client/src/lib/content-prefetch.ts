// The workbook a designer or viewer address opens, and the workbook list, are
// asked for as soon as the page's script runs, before the app's start-up (the
// app-init record, the page modules, the BI library): for a large document or
// list the reply is most of the wait, and nothing of the start-up is needed to
// ask for it. The page takes the reply over once; a reply nobody takes is
// dropped, and one refused for want of a session (asked before a sign-in) is
// asked again by the page. The designer's lock is not asked for here: the
// designer takes it only once the BI library is ready, so that a library that
// never loads leaves the workbook unlocked. Its document is: the content route
// reads without writing, and the designer shows it only once the lock is taken.

import { csrfToken } from './api';

const pending = new Map<string, Promise<Response>>();

export type PrefetchedPage = 'editor' | 'viewer' | 'list';

/** The page a path shows and the API address fetched ahead for it, or undefined for other paths. */
export function prefetchUrlOf(path: string): { page: PrefetchedPage; url?: string } | undefined {
  if (/^\/workbook(\/list\/(all|admin|member))?\/?$/.test(path)) return { page: 'list', url: '/view/api/workbook/list/my' };
  const match = /^\/workbook\/([^/]{32})\/(editor|viewer)\/?$/.exec(path);
  if (!match) return undefined;
  const api = `/view/api/workbook/${match[1]!}`;
  return { page: match[2] === 'editor' ? 'editor' : 'viewer', url: `${api}/content` };
}

/**
 * Sends the GET the page at path will need, with the cookies and CSRF header
 * of an ordinary request, and says which page that is. Only the designer,
 * viewer and workbook list addresses ask for anything.
 */
export function prefetchWorkbook(path: string = location.pathname): PrefetchedPage | undefined {
  const target = prefetchUrlOf(path);
  if (!target) return undefined;
  const { url, page } = target;
  if (url === undefined || pending.has(url)) return page;
  const headers: Record<string, string> = {};
  const token = csrfToken();
  if (token !== undefined) headers['X-CSRF-TOKEN'] = token;
  const started = fetch(url, { method: 'GET', headers, credentials: 'same-origin' });
  // A failure surfaces to the page that takes the reply, never as unhandled.
  started.catch(() => undefined);
  pending.set(url, started);
  return page;
}

/** The reply started for url, handed over once; undefined when none was started or it was taken. */
export function takePrefetched(url: string): Promise<Response> | undefined {
  const started = pending.get(url);
  pending.delete(url);
  return started;
}
