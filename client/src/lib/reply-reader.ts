// What the page and the reply reader (reply-reader.worker.ts) say to each other, and which
// replies are read at once.

/** The page asks for one GET. */
export interface ReaderAsk {
  url: string;
  headers: Record<string, string>;
}

/**
 * The reader's answers: the status (with `follows` when the body's bytes come in an answer of
 * their own), the bytes; or why the reply or its body did not come.
 */
export type ReaderAnswer = { status: number; statusText: string; follows?: boolean } | { bytes: ArrayBuffer } | { failed: string };

/**
 * Whether a reply's body is taken in as soon as it comes in: a success or a
 * refusal, which the page will read in any case. A refusal for want of a
 * session or of a fresh CSRF token is asked again by the page instead.
 */
export const readAtOnce = (status: number) => status >= 200 && status < 500 && status !== 401 && status !== 403;
