// What a person sees when their update was refused because someone else saved the record
// after they opened it: which fields the other save changed, what they typed, and the two
// ways on: take the stored record ("Reload theirs") or send their own change again over it
// ("Overwrite with mine").

import { ApiError } from '../lib/api';
import { RefusalCode } from '../lib/refusal-codes';
import { relativeTime } from '../lib/time';

export const CODE_VERSION_MISMATCH = RefusalCode.versionMismatch;

/** Whether a failed update was refused for a stale version. */
export function isVersionMismatch(err: unknown): boolean {
  return err instanceof ApiError && err.code === CODE_VERSION_MISMATCH;
}

export interface StaleField {
  key: string;
  label: string;
  /** The value as the page shows it (the plain text of the value unless given). */
  text?: (value: unknown) => string;
}

interface StaleEditProps {
  /** "team", "workbook". */
  what: string;
  fields: readonly StaleField[];
  /** The record as the person opened it, as they edited it, and as it is stored now. */
  start: Record<string, unknown>;
  mine: Record<string, unknown>;
  theirs: Record<string, unknown>;
  busy?: boolean;
  onReloadTheirs: () => void;
  onOverwrite: () => void;
}

function plain(value: unknown): string {
  if (value === undefined || value === null || value === '') return '(empty)';
  if (value === true) return 'yes';
  if (value === false) return 'no';
  return String(value);
}

export function StaleEdit({ what, fields, start, mine, theirs, busy, onReloadTheirs, onOverwrite }: StaleEditProps) {
  const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
  const rows = fields.filter((field) => !same(theirs[field.key], start[field.key]) || !same(mine[field.key], start[field.key]));
  const show = (field: StaleField, value: unknown) => (field.text ? field.text(value) : plain(value));
  return (
    <div class="stale-edit" role="alert" aria-label="Changed by someone else">
      <p>
        <b>
          Someone else saved this {what} {relativeTime(theirs.updatedDate)}
        </b>
        , after you opened it. Your changes are not saved yet.
      </p>
      {rows.length > 0 ? (
        <table class="entry-table stale-table">
          <thead>
            <tr>
              <th>Field</th>
              <th>Theirs (saved)</th>
              <th>Yours</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((field) => (
              <tr key={field.key} class={same(theirs[field.key], start[field.key]) ? undefined : 'changed'}>
                <th scope="row">{field.label}</th>
                <td>{show(field, theirs[field.key])}</td>
                <td>{show(field, mine[field.key])}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        <p class="muted">None of the fields shown here differs; the other save changed something else about the {what}.</p>
      )}
      <div class="buttons">
        <button type="button" class="button" disabled={busy} onClick={onReloadTheirs}>
          Reload theirs
        </button>
        <button type="button" class="button primary" disabled={busy} onClick={onOverwrite}>
          Overwrite with mine
        </button>
      </div>
    </div>
  );
}
