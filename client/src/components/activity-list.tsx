// A list of audit events, newest first, a page at a time ("Show older" reads the next page):
// each a sentence, when it happened (relative, the exact time on hover) and from where.
// The Activity page and a workbook's "Activity" tab show it.

import { useEffect, useState } from 'preact/hooks';
import { LoadError } from './load-error';
import { get } from '../lib/api';
import { type AuditEvent, type AuditPage, sentence } from '../lib/activity';
import { relativeTime, toDate } from '../lib/time';
import '../styles/activity.css';

interface ActivityListProps {
  /** The route of the events. */
  url: string;
  /** Its filters as query parameters (a change starts the list again). */
  params?: Record<string, string>;
  /** Called with an event's object when its name is chosen (filters the page by it). */
  onObject?: (event: AuditEvent) => void;
  label: string;
}

function exactTime(at: string): string {
  const date = toDate(at);
  return date ? `${date.toLocaleString()} (${date.toISOString()})` : at;
}

export function ActivityList({ url, params = {}, onObject, label }: ActivityListProps) {
  const [events, setEvents] = useState<AuditEvent[] | undefined>(undefined);
  const [next, setNext] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [attempt, setAttempt] = useState(0);
  const [loadingMore, setLoadingMore] = useState(false);
  const key = `${url}?${new URLSearchParams(params).toString()}`;

  useEffect(() => {
    let live = true;
    setError(null);
    setEvents(undefined);
    get<AuditPage>(url, params).then(
      (page) => {
        if (!live) return;
        setEvents(page?.events ?? []);
        setNext(page?.next ?? null);
      },
      (err: unknown) => live && setError(err),
    );
    return () => {
      live = false;
    };
  }, [key, attempt]);

  const more = async () => {
    if (!next) return;
    setLoadingMore(true);
    try {
      const page = await get<AuditPage>(url, { ...params, cursor: next });
      setEvents((shown) => [...(shown ?? []), ...(page?.events ?? [])]);
      setNext(page?.next ?? null);
    } catch (err) {
      setError(err);
    } finally {
      setLoadingMore(false);
    }
  };

  if (error) return <LoadError error={error} onRetry={() => setAttempt((n) => n + 1)} />;
  if (!events)
    return (
      <p class="muted" role="status">
        Loading ...
      </p>
    );
  if (events.length === 0) return <p class="muted">No activity to show.</p>;
  return (
    <div class="activity">
      <ol class="activity-list" aria-label={label}>
        {events.map((e) => (
          <li key={e.id} class={e.outcome === 'ok' ? 'activity-item' : 'activity-item refused'} data-action={e.action}>
            <span class="activity-sentence">{sentence(e)}</span>
            <span class="activity-meta">
              <time dateTime={e.at} title={exactTime(e.at)}>
                {relativeTime(e.at)}
              </time>
              {e.clientAddress && <span class="activity-address"> from {e.clientAddress}</span>}
              {onObject && e.object.id && (
                <>
                  {' · '}
                  <button type="button" class="link-button" onClick={() => onObject(e)} title={`Show only the activity of ${e.object.name || e.object.id}`}>
                    only this {e.object.kind}
                  </button>
                </>
              )}
            </span>
          </li>
        ))}
      </ol>
      {next && (
        <button type="button" class="button" disabled={loadingMore} onClick={() => void more()}>
          {loadingMore ? 'Loading ...' : 'Show older'}
        </button>
      )}
    </div>
  );
}
