// Takes one API reply in off the page's main thread: fetches the address it is sent (with the
// cookies of the page's origin and the CSRF header it is given) and hands back the status and
// the body's bytes, whose buffer moves to the page without a copy. A large workbook document
// thus travels into memory while the page's own thread loads the BI library; the page parses
// it when it takes the reply over. Bodies the page would not read are not read here either.
// One reader serves one reply.

import { type ReaderAnswer, type ReaderAsk, readAtOnce } from './reply-reader';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ReaderAsk>) => void) | null;
  postMessage: (answer: ReaderAnswer, transfer?: Transferable[]) => void;
};

scope.onmessage = (event) => {
  const { url, headers } = event.data;
  void (async () => {
    let response: Response;
    try {
      response = await fetch(url, { method: 'GET', headers, credentials: 'same-origin' });
    } catch (err) {
      scope.postMessage({ failed: String(err) });
      return;
    }
    const { status, statusText } = response;
    if (!readAtOnce(status)) {
      await response.body?.cancel().catch(() => undefined);
      scope.postMessage({ status, statusText });
      return;
    }
    // The status at once, the body once it is all in.
    scope.postMessage({ status, statusText, follows: true });
    let bytes: ArrayBuffer;
    try {
      bytes = await response.arrayBuffer();
    } catch (err) {
      scope.postMessage({ failed: String(err) });
      return;
    }
    scope.postMessage({ bytes }, [bytes]);
  })();
};
