// The deleted workbooks the person may restore, each with who deleted it, when, and when it
// goes for good; and the restore, which the delete's own notification offers as "Undo" too.

import { useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { LoadError } from '../components/load-error';
import { Loading, Page } from '../components/page';
import type { Question } from '../components/question';
import { errorText, post } from '../lib/api';
import { endpoints } from '../lib/endpoints';
import { dismiss, notify } from '../lib/notify';
import { KEY_WORKBOOKS, dropCached, keyWorkbook, loadList, setCached, useCached } from '../lib/store';
import { relativeTime, toDate } from '../lib/time';

export const KEY_WORKBOOK_TRASH = 'workbooks/trash';
/** How long the delete's notification offers "Undo". */
const UNDO_MS = 10000;

export interface TrashEntry {
  id: string;
  name: string;
  deletedBy: { id: string; name: string };
  deletedDate: string;
  purgeDate: string;
}

/** The question of a workbook's "Delete". */
export function deleteQuestion(name: string): Question {
  return {
    title: `Delete the workbook ${name}?`,
    text: `"${name}" moves to the trash, where its admins can restore it for 30 days.`,
    confirm: `Delete ${name}`,
    danger: true,
  };
}

/** Puts a deleted workbook back; the lists load afresh to show it. Returns the workbook. */
export async function undeleteWorkbook(id: string): Promise<{ id: string; name: string; role?: string }> {
  const reply = await post<{ id: string; name: string; role?: string }>(endpoints.workbookUndelete(id));
  dropCached(KEY_WORKBOOKS);
  dropCached(KEY_WORKBOOK_TRASH);
  setCached(keyWorkbook(reply.id), reply);
  return reply;
}

/** The notification after a delete: the name, where it went, and "Undo". */
export function notifyDeleted(id: string, name: string, onRestored: (id: string) => void): void {
  let notice = 0;
  const undo = async () => {
    dismiss(notice);
    try {
      await undeleteWorkbook(id);
      notify(
        'success',
        <>
          Workbook <b>{name}</b> restored
        </>,
      );
      onRestored(id);
    } catch (err) {
      notify('error', errorText(err));
    }
  };
  notice = notify(
    'success',
    <>
      Workbook <b>{name}</b> moved to the trash.{' '}
      <button type="button" class="button small" onClick={() => void undo()}>
        Undo
      </button>
    </>,
    UNDO_MS,
  );
}

function dateText(value: string): string {
  const date = toDate(value);
  return date ? date.toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' }) : '';
}

export default function WorkbookTrash() {
  const { route } = useLocation();
  const trash = useCached<TrashEntry[]>(KEY_WORKBOOK_TRASH, loadList<TrashEntry>(endpoints.workbookTrash));
  const [busy, setBusy] = useState('');

  const restore = async (entry: TrashEntry) => {
    setBusy(entry.id);
    try {
      await undeleteWorkbook(entry.id);
      notify(
        'success',
        <>
          Workbook <b>{entry.name}</b> restored
        </>,
      );
      route(`/workbook/${entry.id}`);
    } catch (err) {
      notify('error', errorText(err));
      setBusy('');
    }
  };

  const entries = trash.value ?? [];
  return (
    <Page title="Deleted workbooks" class="object-list trash-page">
      <p class="muted">
        Deleted workbooks stay here with their content, history and access list until the date shown, then they are removed for good.{' '}
        <a href="/workbook/list/all">Back to the workbooks</a>
      </p>
      {trash.error ? (
        <LoadError error={trash.error} onRetry={trash.refresh} />
      ) : trash.value === undefined ? (
        <Loading />
      ) : entries.length === 0 ? (
        <p class="empty">The trash is empty: no deleted workbook that you can restore.</p>
      ) : (
        <table class="entry-table trash-table" aria-label="Deleted workbooks">
          <thead>
            <tr>
              <th>Name</th>
              <th>Deleted by</th>
              <th>Deleted</th>
              <th>Removed for good</th>
              <th>
                <span class="sr-only">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {entries.map((entry) => (
              <tr key={entry.id}>
                <td class="entry-name">{entry.name}</td>
                <td>{entry.deletedBy.name || 'a former user'}</td>
                <td title={entry.deletedDate}>{relativeTime(entry.deletedDate)}</td>
                <td>{dateText(entry.purgeDate)}</td>
                <td>
                  <button type="button" class="button small" disabled={busy !== ''} onClick={() => void restore(entry)}>
                    Restore
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Page>
  );
}
