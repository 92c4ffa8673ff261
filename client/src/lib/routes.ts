// Paths below "/team" and "/workbook": what each one shows.

export type ListName = 'all' | 'admin' | 'member';
export const LIST_NAMES: readonly ListName[] = ['all', 'admin', 'member'];

/** Labels of the three lists, in tab order. */
export const LIST_LABELS: Record<ListName, string> = { all: 'All', admin: 'Admin of', member: 'Member of' };

export type ObjectRoute =
  | { kind: 'redirect'; to: string }
  | { kind: 'list'; list: ListName }
  | { kind: 'create' }
  | { kind: 'page'; id: string; edit: boolean }
  | { kind: 'editor'; id: string }
  | { kind: 'viewer'; id: string }
  | { kind: 'todo' };

/** Stored identifiers are 32 characters long. */
export const ID_LENGTH = 32;

function segments(rest: string | undefined): string[] {
  return (rest ?? '').split('/').filter(Boolean).map((part) => decodeURIComponent(part));
}

function listOrCreate(base: string, parts: string[]): ObjectRoute | undefined {
  if (parts.length === 0) return { kind: 'redirect', to: `${base}/list/all` };
  if (parts[0] === 'list' && parts.length === 2 && (LIST_NAMES as readonly string[]).includes(parts[1]!)) {
    return { kind: 'list', list: parts[1] as ListName };
  }
  if (parts[0] === 'create' && parts.length === 1) return { kind: 'create' };
  return undefined;
}

/**
 * What a path below "/workbook" shows, given the part after "/workbook". A
 * segment is a workbook's id when it is 32 characters long; anything else
 * that is neither a list nor "create" is the placeholder.
 */
export function workbookRoute(rest: string | undefined): ObjectRoute {
  const parts = segments(rest);
  const fixed = listOrCreate('/workbook', parts);
  if (fixed) return fixed;
  const [id, action, ...more] = parts;
  if (id === undefined || id.length !== ID_LENGTH || more.length > 0) return { kind: 'todo' };
  if (action === undefined) return { kind: 'page', id, edit: false };
  if (action === 'edit') return { kind: 'page', id, edit: true };
  if (action === 'editor') return { kind: 'editor', id };
  if (action === 'viewer') return { kind: 'viewer', id };
  return { kind: 'todo' };
}

/**
 * What a path below "/team" shows. Any single segment other than "list" and
 * "create" names a team; the page says so when it does not know it.
 */
export function teamRoute(rest: string | undefined): ObjectRoute {
  const parts = segments(rest);
  const fixed = listOrCreate('/team', parts);
  if (fixed) return fixed;
  const [id, action, ...more] = parts;
  if (id === undefined || id === 'list' || id === 'create' || more.length > 0) return { kind: 'todo' };
  if (action === undefined) return { kind: 'page', id, edit: false };
  if (action === 'edit') return { kind: 'page', id, edit: true };
  return { kind: 'todo' };
}
