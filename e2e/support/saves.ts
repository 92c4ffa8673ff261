// Content saves as the page hands them to fetch(): the browser does not show the tests a body
// it sends from a Blob, so the stories read the saves there.
import type { Page } from 'playwright-core';

/**
 * A content save's body as the page handed it to fetch(): its coding, and the text it stands
 * for (none for a gzip body of several members).
 */
export interface SentBody {
  encoding?: string;
  text?: string;
}

/**
 * Records, from the page's next navigation on, the body of every content save the page sends:
 * the browser does not show the tests a body it sends from a Blob. A gzip body is recorded
 * as the text it inflates to (when it is one gzip member). The returned function reads what that page has sent so far.
 */
export async function recordSaves(page: Page): Promise<() => Promise<SentBody[]>> {
  await page.addInitScript(() => {
    const sent: Promise<SentBody>[] = [];
    (window as unknown as { __sentSaves: Promise<SentBody>[] }).__sentSaves = sent;
    const original = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const body = init?.body;
      if (init?.method === 'POST' && String(input).endsWith('/content') && (body instanceof Blob || typeof body === 'string')) {
        const encoding = (init.headers as Record<string, string> | undefined)?.['Content-Encoding'];
        const blob = typeof body === 'string' ? new Blob([body]) : body;
        const stream = encoding === 'gzip' ? blob.stream().pipeThrough(new DecompressionStream('gzip')) : blob.stream();
        // The browser's decompressor reads one gzip member only: a body of several reads as none.
        sent.push(
          new Response(stream).text().then(
            (text) => ({ encoding, text }),
            () => ({ encoding, text: undefined }),
          ),
        );
      }
      return original(input, init);
    };
  });
  return () => page.evaluate(() => Promise.all((window as unknown as { __sentSaves: Promise<SentBody>[] }).__sentSaves));
}
