// Data addresses of Google Sheets and Google Drive as people copy them from the
// browser, turned into addresses that return the data itself: a spreadsheet
// becomes its xlsx export, a Drive file's viewing page becomes the Drive API's
// download of its content. Both need the user's Google token (google-fetch.ts).

export const SHEETS_HOST = 'docs.google.com';
export const DRIVE_HOST = 'drive.google.com';
export const GOOGLE_API_HOST = 'www.googleapis.com';

/** Query parameters by which an address already names the format it exports. */
const FORMAT_PARAMS = ['format', 'exportFormat', 'output'];

// "/spreadsheets/d/<id>/..." with an optional account segment "/u/<n>"; "e" is
// the marker of a published copy, which has no export of its own.
const SHEET_PATH = /^\/spreadsheets\/(?:u\/\d+\/)?d\/([A-Za-z0-9_-]+)(?:\/|$)/;
const DRIVE_FILE_PATH = /^\/file\/(?:u\/\d+\/)?d\/([A-Za-z0-9_-]+)(?:\/|$)/;
const DRIVE_ID = /^[A-Za-z0-9_-]+$/;

export interface RewrittenAddress {
  url: string;
  /** The format the library must parse the answer as, when the rewriting decided it. */
  format?: string;
}

function parse(address: string): URL | undefined {
  try {
    const url = new URL(address);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url : undefined;
  } catch {
    return undefined;
  }
}

/** The address to fetch instead of address; unchanged when it is neither kind. */
export function rewriteGoogleAddress(address: string): RewrittenAddress {
  const url = parse(address);
  if (!url) return { url: address };

  if (url.hostname === SHEETS_HOST) {
    const sheet = SHEET_PATH.exec(url.pathname);
    if (!sheet || sheet[1] === 'e') return { url: address };
    if (FORMAT_PARAMS.some((name) => url.searchParams.has(name))) return { url: address };
    return { url: `https://${SHEETS_HOST}/spreadsheets/d/${sheet[1]}/export?format=xlsx`, format: 'excel' };
  }

  if (url.hostname === DRIVE_HOST) {
    let id = DRIVE_FILE_PATH.exec(url.pathname)?.[1];
    if (!id && url.pathname === '/open') id = url.searchParams.get('id') ?? undefined;
    if (!id || !DRIVE_ID.test(id)) return { url: address };
    return { url: `https://${GOOGLE_API_HOST}/drive/v3/files/${id}?alt=media` };
  }

  return { url: address };
}

/**
 * The library's address hook: returns the address to fetch and, for a
 * spreadsheet, sets the fetch options' "format" to "excel".
 */
export function googleURLTransformer(address: string, options?: Record<string, unknown>): string {
  const rewritten = rewriteGoogleAddress(address);
  if (rewritten.format !== undefined && options) options.format = rewritten.format;
  return rewritten.url;
}
