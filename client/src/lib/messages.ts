// Failures in words for people. The browser's and libraries' own texts ("Failed to fetch",
// "Unexpected token ...") say nothing to the people using the app: they go to the console,
// and the page shows what happened and what to do.

/**
 * A failure whose message is written for people: the service's refusals, the request
 * failures worded where they arose, and the app's own errors. It is recognised by its kind
 * (instanceof), never by its name, so a renamed or minified class still counts.
 */
export class WordedError extends Error {}

/** The app's own error with a text for people (and a detail for the console). */
export class PersonError extends WordedError {
  constructor(
    message: string,
    readonly detail?: unknown,
  ) {
    super(message);
    this.name = 'PersonError';
  }
}

export const TEXT_UNREACHABLE = 'The Tessarine service could not be reached. Check that it is running.';
export const TEXT_PAGE_NOT_LOADED = 'This page could not be loaded. Check that the Tessarine service is running, then try again.';
export const TEXT_SOMETHING_WRONG = 'Something went wrong.';
export const TEXT_SESSION_NOT_KEPT =
  'You were signed in, but this browser did not keep the session. Allow cookies for this site, or open it at its https:// address.';

/** The text to show a person for err; anything technical is logged to the console instead. */
export function personText(err: unknown): string {
  if (err instanceof Error) {
    if (err instanceof WordedError) return err.message;
    console.error(err);
    // The browser's texts for a request that got no answer, and for a script that did not load.
    if (/Failed to fetch|NetworkError|Load failed/i.test(err.message)) {
      if (/dynamically imported module|module script/i.test(err.message)) return TEXT_PAGE_NOT_LOADED;
      return TEXT_UNREACHABLE;
    }
    // A page's module, or the style sheet it needs, that did not load.
    if (/dynamically imported module|module script|Unable to preload CSS/i.test(err.message)) return TEXT_PAGE_NOT_LOADED;
    return TEXT_SOMETHING_WRONG;
  }
  console.error(err);
  return typeof err === 'string' && err ? err : TEXT_SOMETHING_WRONG;
}

/** The host a library address names, for messages. */
export function hostOf(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address;
  }
}

/**
 * Why `what` from `address` did not load, for a page served over `pageProtocol`. An http://
 * library on an https:// page is mixed content, which some engines block even on loopback.
 */
export function loadFailureText(what: string, address: string, pageProtocol: string): string {
  if (pageProtocol === 'https:' && /^http:/i.test(address)) {
    return `The ${what} could not be loaded from ${hostOf(address)}: this page is served over HTTPS, and this browser does not load an http:// library from it. Use an https:// library address.`;
  }
  return `The ${what} could not be loaded from ${hostOf(address)}. Check the network connection and the library address.`;
}
