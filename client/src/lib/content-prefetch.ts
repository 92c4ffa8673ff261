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
//
// A workbook document's body is taken in by a worker (reply-reader.worker.ts) as it arrives,
// off the page's main thread, which meanwhile loads the BI library; its bytes move to the page
// without a copy and are parsed once, when the page takes the reply over. Where no worker
// starts, the main thread takes the body in itself as soon as the reply is in.

import { type ApiReply, type StartedReply, asReply, csrfToken } from './api';
import { type ReaderAnswer, type ReaderAsk, readAtOnce } from './reply-reader';

const pending = new Map<string, Promise<StartedReply>>();

export type PrefetchedPage = 'editor' | 'viewer' | 'list';

/** The page a path shows and the API address fetched ahead for it, or undefined for other paths. */
export function prefetchUrlOf(path: string): { page: PrefetchedPage; url?: string } | undefined {
  if (/^\/workbook(\/list\/(all|admin|member))?\/?$/.test(path)) return { page: 'list', url: '/view/api/workbook/list/my' };
  const match = /^\/workbook\/([^/]{32})\/(editor|viewer)\/?$/.exec(path);
  if (!match) return undefined;
  const api = `/view/api/workbook/${match[1]!}`;
  return { page: match[2] === 'editor' ? 'editor' : 'viewer', url: `${api}/content` };
}

/** For the page's timeline (the benchmarks read it): when the reply's status and body were in. */
const mark = (name: string) => performance.mark(name);

/** The reply's bytes parsed as the page reads replies: an empty or malformed body reads as {}. */
function parseBytes(bytes: ArrayBuffer): ApiReply {
  try {
    return asReply(JSON.parse(new TextDecoder().decode(bytes)));
  } catch {
    return {};
  }
}

/** A reply whose body, once its bytes are in, is parsed the first time it is asked for. */
function parsedWhenTaken(bytes: Promise<ArrayBuffer>): PromiseLike<ApiReply> {
  bytes.then(
    () => mark('tessarine:reply-body'),
    () => undefined,
  );
  let parsed: Promise<ApiReply> | undefined;
  return { then: (ok, fail) => (parsed ??= bytes.then(parseBytes)).then(ok, fail) };
}

/** The GET on the page's main thread, its body taken in as soon as the reply is in. */
function readHere(url: string, headers: Record<string, string>): Promise<StartedReply> {
  return fetch(url, { method: 'GET', headers, credentials: 'same-origin' }).then((response): StartedReply => {
    mark('tessarine:reply-status');
    if (!readAtOnce(response.status)) return { response };
    return { response, reply: parsedWhenTaken(response.arrayBuffer().catch(() => new ArrayBuffer(0))) };
  });
}

/**
 * The GET in a worker of its own, which takes the body in; undefined where no worker can be
 * made. A worker that fails before it answers leaves the GET to the main thread.
 */
function readInWorker(url: string, headers: Record<string, string>): Promise<StartedReply> | undefined {
  if (typeof Worker !== 'function') return undefined;
  let worker: Worker;
  try {
    worker = new Worker(new URL('./reply-reader.worker.ts', import.meta.url), { type: 'module', name: 'reply-reader' });
  } catch {
    return undefined;
  }
  return new Promise<StartedReply>((resolve, reject) => {
    let answered = false;
    let bytesIn: (bytes: ArrayBuffer) => void = () => undefined;
    const bytes = new Promise<ArrayBuffer>((ok) => (bytesIn = ok));
    const lost = () => {
      worker.terminate();
      // A body lost on its way reads as an empty one, as on the main thread.
      if (answered) return bytesIn(new ArrayBuffer(0));
      answered = true;
      readHere(url, headers).then(resolve, reject);
    };
    worker.onmessage = (event: MessageEvent<ReaderAnswer>) => {
      const answer = event.data;
      if (answered) {
        worker.terminate();
        bytesIn('bytes' in answer ? answer.bytes : new ArrayBuffer(0));
        return;
      }
      answered = true;
      if ('failed' in answer) {
        worker.terminate();
        reject(new TypeError(answer.failed));
        return;
      }
      if (!('status' in answer)) return lost();
      mark('tessarine:reply-status');
      const response = new Response(null, { status: answer.status, statusText: answer.statusText });
      if (!answer.follows) worker.terminate();
      resolve(answer.follows ? { response, reply: parsedWhenTaken(bytes) } : { response });
    };
    worker.onerror = (event) => {
      event.preventDefault();
      lost();
    };
    worker.onmessageerror = lost;
    const ask: ReaderAsk = { url, headers };
    worker.postMessage(ask);
  });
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
  // The workbook list is a few megabytes at most and parses in milliseconds: a worker's start
  // would cost it more than it saves.
  const started = (page !== 'list' ? readInWorker(url, headers) : undefined) ?? readHere(url, headers);
  // A failure surfaces to the page that takes the reply, never as unhandled.
  started.catch(() => undefined);
  pending.set(url, started);
  return page;
}

/** The reply started for url, handed over once; undefined when none was started or it was taken. */
export function takePrefetched(url: string): Promise<StartedReply> | undefined {
  const started = pending.get(url);
  pending.delete(url);
  return started;
}
