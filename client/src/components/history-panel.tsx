// A workbook's "History" tab: the versions the service keeps (who saved each,
// when, its size), each opened read-only in the viewer, and, for those who may
// edit the workbook, Restore, which makes a version the current content (the
// content it replaces joins the history).

import { useEffect, useState } from 'preact/hooks';
import { LoadError } from './load-error';
import { errorText, get, post } from '../lib/api';
import { type HistoryEntry, formatBytes, restoreQuestion } from '../lib/history';
import { notify } from '../lib/notify';
import { relativeTime, toDate } from '../lib/time';
import { endpoints } from '../lib/endpoints';
import { type WorkbookRecord, versionViewerPath } from '../lib/workbook-content';
import '../styles/history.css';

interface HistoryPanelProps {
  workbookId: string;
  workbookName: string;
  canRestore: boolean;
}

export function HistoryPanel({ workbookId, workbookName, canRestore }: HistoryPanelProps) {
  const [entries, setEntries] = useState<HistoryEntry[] | undefined>(undefined);
  const [error, setError] = useState<unknown>(null);
  const [attempt, setAttempt] = useState(0);
  const [restoring, setRestoring] = useState<number | null>(null);

  useEffect(() => {
    let live = true;
    setError(null);
    get<HistoryEntry[]>(endpoints.workbookHistory(workbookId)).then(
      (list) => live && setEntries(list ?? []),
      (err: unknown) => live && setError(err),
    );
    return () => {
      live = false;
    };
  }, [workbookId, attempt]);

  const restore = async (version: number) => {
    if (!window.confirm(restoreQuestion(version))) return;
    setRestoring(version);
    try {
      await post<WorkbookRecord>(endpoints.workbookRestoreVersion(workbookId, version), {});
      notify(
        'success',
        <>
          Workbook <b>{workbookName}</b>: version {version} restored
        </>,
      );
      setAttempt((n) => n + 1);
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setRestoring(null);
    }
  };

  if (error) return <LoadError error={error} onRetry={() => setAttempt((n) => n + 1)} />;
  if (!entries) return <p class="muted">Loading ...</p>;
  if (entries.length === 0) return <p class="muted">No earlier versions: every save keeps the content it replaces here.</p>;
  return (
    <table class="history-table" aria-label="History">
      <thead>
        <tr>
          <th scope="col">Version</th>
          <th scope="col">Saved by</th>
          <th scope="col">Saved</th>
          <th scope="col" class="number">
            Size
          </th>
          <th scope="col">
            <span class="sr-only">Actions</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {entries.map((entry) => (
          <tr key={entry.version} data-version={entry.version}>
            <td>{entry.version}</td>
            <td>{entry.savedBy.name || entry.savedBy.id}</td>
            <td title={toDate(entry.savedAt)?.toLocaleString()}>{relativeTime(entry.savedAt)}</td>
            <td class="number">{formatBytes(entry.bytes)}</td>
            <td>
              <div class="actions">
                <a class="button" href={versionViewerPath(workbookId, entry.version)} aria-label={`View version ${entry.version}`}>
                  View
                </a>
                {canRestore && (
                  <button
                    type="button"
                    class="button"
                    disabled={restoring !== null}
                    aria-label={`Restore version ${entry.version}`}
                    onClick={() => void restore(entry.version)}
                  >
                    Restore
                  </button>
                )}
              </div>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
