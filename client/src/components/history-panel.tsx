// A workbook's "History" tab: the versions the service keeps (who saved each, when, its size,
// its label), each opened read-only in the viewer or compared with the current content, and,
// for those who may edit the workbook, a label and Restore, which makes a version the current
// content (the content it replaces joins the history) after saying what that changes.

import { useEffect, useState } from 'preact/hooks';
import { LoadError } from './load-error';
import { errorText, get, post } from '../lib/api';
import { ask, askText } from './question';
import { type HistoryEntry, LABEL_MAX, formatBytes, restoreQuestion } from '../lib/history';
import { notify } from '../lib/notify';
import { relativeTime, toDate } from '../lib/time';
import { endpoints } from '../lib/endpoints';
import { type DiffLine, type DocumentChanges, type PartChange, compareDocuments, lineDiff, restoreSummary } from '../lib/version-diff';
import { type WorkbookRecord, versionViewerPath } from '../lib/workbook-content';
import '../styles/history.css';

interface HistoryPanelProps {
  workbookId: string;
  workbookName: string;
  canRestore: boolean;
}

interface Comparison {
  version: number;
  changes: DocumentChanges;
  /** Undefined when either document is too long for a line diff. */
  lines?: DiffLine[];
}

const documentOf = (record: WorkbookRecord): unknown => {
  const content = (record as { content?: unknown }).content;
  return typeof content === 'string' ? (JSON.parse(content) as unknown) : content;
};

/** The version's document and the current one. */
async function bothDocuments(workbookId: string, version: number): Promise<[unknown, unknown]> {
  const [old, current] = await Promise.all([
    get<WorkbookRecord>(endpoints.workbookHistoryVersion(workbookId, version)),
    get<WorkbookRecord>(endpoints.workbookContent(workbookId)),
  ]);
  return [documentOf(old), documentOf(current)];
}

function sizeText(part: PartChange): string {
  if (part.before !== undefined && part.after !== undefined) return `${formatBytes(part.before)} → ${formatBytes(part.after)}`;
  return formatBytes(part.after ?? part.before ?? 0);
}

function PartList({ title, parts }: { title: string; parts: PartChange[] }) {
  if (parts.length === 0) return null;
  return (
    <div class="compare-parts">
      <h3>{title}</h3>
      <ul>
        {parts.map((part) => (
          <li key={part.name}>
            <code>{part.name}</code> <span class="muted">{sizeText(part)}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

function ComparisonView({ comparison, onClose }: { comparison: Comparison; onClose: () => void }) {
  const { version, changes, lines } = comparison;
  const none = changes.added.length + changes.removed.length + changes.changed.length === 0;
  return (
    <section class="version-compare" aria-label={`Version ${version} compared with the current content`}>
      <h2>Version {version} compared with the current content</h2>
      {none ? (
        <p>The current content is the same as version {version}.</p>
      ) : (
        <>
          <PartList title={`Added since version ${version}`} parts={changes.added} />
          <PartList title={`Removed since version ${version}`} parts={changes.removed} />
          <PartList title="Changed" parts={changes.changed} />
          <p class="muted">
            {changes.unchanged} part{changes.unchanged === 1 ? '' : 's'} unchanged.
          </p>
          {lines ? (
            <pre class="line-diff" aria-label="Line by line">
              {lines.map((line, index) => (
                <div key={index} class={`diff-${line.kind}`}>
                  {line.kind === 'added' ? '+ ' : line.kind === 'removed' ? '- ' : '  '}
                  {line.text}
                </div>
              ))}
            </pre>
          ) : (
            <p class="muted">The documents are too long to compare line by line.</p>
          )}
        </>
      )}
      <button type="button" class="button" onClick={onClose}>
        Close the comparison
      </button>
    </section>
  );
}

export function HistoryPanel({ workbookId, workbookName, canRestore }: HistoryPanelProps) {
  const [entries, setEntries] = useState<HistoryEntry[] | undefined>(undefined);
  const [error, setError] = useState<unknown>(null);
  const [attempt, setAttempt] = useState(0);
  const [busy, setBusy] = useState<number | null>(null);
  const [comparison, setComparison] = useState<Comparison | null>(null);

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
    setBusy(version);
    try {
      // What the restore changes, said in its question: from the current content to the version.
      let summary: string | undefined;
      try {
        const [old, current] = await bothDocuments(workbookId, version);
        summary = restoreSummary(compareDocuments(current, old));
      } catch {
        // The question is asked without it.
      }
      const yes = await ask({
        title: `Restore version ${version}?`,
        text: restoreQuestion(version, summary),
        confirm: `Restore version ${version}`,
      });
      if (!yes) return;
      await post<WorkbookRecord>(endpoints.workbookRestoreVersion(workbookId, version), {});
      notify(
        'success',
        <>
          Workbook <b>{workbookName}</b>: version {version} restored
        </>,
      );
      setComparison(null);
      setAttempt((n) => n + 1);
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setBusy(null);
    }
  };

  const compare = async (version: number) => {
    setBusy(version);
    try {
      const [old, current] = await bothDocuments(workbookId, version);
      const lines = lineDiff(JSON.stringify(old, null, 2) ?? '', JSON.stringify(current, null, 2) ?? '');
      setComparison({ version, changes: compareDocuments(old, current), lines });
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setBusy(null);
    }
  };

  const label = async (entry: HistoryEntry) => {
    const text = await askText({
      title: `Label version ${entry.version}`,
      text: `Up to ${LABEL_MAX} characters; empty takes the label off. A labelled version is never removed from the history.`,
      confirm: `Label version ${entry.version}`,
      label: 'Label',
      value: entry.label ?? '',
    });
    if (text === null) return;
    if ([...text.trim()].length > LABEL_MAX) {
      notify('error', `A label holds at most ${LABEL_MAX} characters.`);
      return;
    }
    setBusy(entry.version);
    try {
      const stored = await post<HistoryEntry>(endpoints.workbookLabelVersion(workbookId, entry.version), { label: text });
      setEntries((list) => list?.map((item) => (item.version === entry.version ? { ...item, label: stored.label } : item)));
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setBusy(null);
    }
  };

  if (error) return <LoadError error={error} onRetry={() => setAttempt((n) => n + 1)} />;
  if (!entries) return <p class="muted">Loading ...</p>;
  if (entries.length === 0) return <p class="muted">No earlier versions: every save keeps the content it replaces here.</p>;
  return (
    <>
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
              <td data-label="Version">
                {entry.version}
                {entry.label && <span class="version-label">{entry.label}</span>}
              </td>
              <td data-label="Saved by">{entry.savedBy.name || entry.savedBy.id}</td>
              <td data-label="Saved" title={toDate(entry.savedAt)?.toLocaleString()}>
                {relativeTime(entry.savedAt)}
              </td>
              <td class="number" data-label="Size">
                {formatBytes(entry.bytes)}
              </td>
              <td>
                <div class="actions">
                  <a class="button" href={versionViewerPath(workbookId, entry.version)} aria-label={`View version ${entry.version}`}>
                    View
                  </a>
                  <button
                    type="button"
                    class="button"
                    disabled={busy !== null}
                    aria-label={`Compare version ${entry.version} with the current content`}
                    onClick={() => void compare(entry.version)}
                  >
                    Compare
                  </button>
                  {canRestore && (
                    <>
                      <button
                        type="button"
                        class="button"
                        disabled={busy !== null}
                        aria-label={`Label version ${entry.version}`}
                        onClick={() => void label(entry)}
                      >
                        Label
                      </button>
                      <button
                        type="button"
                        class="button"
                        disabled={busy !== null}
                        aria-label={`Restore version ${entry.version}`}
                        onClick={() => void restore(entry.version)}
                      >
                        Restore
                      </button>
                    </>
                  )}
                </div>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {comparison && <ComparisonView comparison={comparison} onClose={() => setComparison(null)} />}
    </>
  );
}
