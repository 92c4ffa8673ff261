// Home page of a signed-in user: the recently opened workbooks and teams.

import { useEffect, useState } from 'preact/hooks';
import { LoadError } from '../components/form';
import { currentUser, isEditor } from '../lib/appdata';
import { loadRecent, recentLists, type RecentItem, type RecentKind } from '../lib/recent';
import { relativeTime } from '../lib/time';

const NONE_WORKBOOKS =
  'You have no recently accessed workbooks at this time. Relevant information will be displayed here as you interact with the app.';
const NONE_TEAMS =
  'You have no recently accessed teams at this time. Relevant information will be displayed here as you interact with the app.';

function useRecent(kind: RecentKind) {
  const [error, setError] = useState<unknown>(null);
  const refresh = () => {
    setError(null);
    loadRecent(kind).catch(setError);
  };
  useEffect(() => {
    if (recentLists[kind].value === null) refresh();
  }, [kind]);
  return { list: recentLists[kind].value, error, refresh };
}

function Column({
  title,
  tooltip,
  state,
  empty,
  class: className,
  children,
}: {
  title: string;
  tooltip: string;
  state: { list: RecentItem[] | null; error: unknown; refresh: () => void };
  empty: string;
  class: string;
  children: (item: RecentItem) => preact.ComponentChildren;
}) {
  return (
    <section class={`home-column ${className}`} aria-label={title}>
      <header class="column-head">
        <h2 title={tooltip}>{title}</h2>
        <button type="button" class="link-button" title="Refresh" aria-label={`Refresh ${title}`} onClick={state.refresh}>
          ↻
        </button>
      </header>
      {state.error ? (
        <LoadError error={state.error} onRetry={state.refresh} />
      ) : state.list === null ? (
        <p class="muted">Loading ...</p>
      ) : state.list.length === 0 ? (
        <p class="empty">{empty}</p>
      ) : (
        <ul class="tiles">{state.list.map((item) => <li key={item.id} class="tile">{children(item)}</li>)}</ul>
      )}
    </section>
  );
}

export default function Home() {
  const editor = isEditor(currentUser.value);
  const workbooks = useRecent('workbook');
  const teams = useRecent('team');
  return (
    <main class="page home">
      <Column title="Recent Workbooks" tooltip="Workbooks you recently accessed" state={workbooks} empty={NONE_WORKBOOKS} class="wide">
        {(item) => (
          <>
            <a class="tile-name" href={`/workbook/${item.id}`}>
              {item.name}
            </a>
            <span class="tile-time">{relativeTime(item.accessedDate)}</span>
            <span class="tile-buttons">
              <a class="button small" href={`/workbook/${item.id}/viewer`}>
                Viewer
              </a>
              {editor && (
                <a class="button small" href={`/workbook/${item.id}/editor`}>
                  Designer
                </a>
              )}
            </span>
          </>
        )}
      </Column>
      <Column title="Recent Teams" tooltip="Teams you recently accessed" state={teams} empty={NONE_TEAMS} class="narrow">
        {(item) => (
          <>
            <a class="tile-name" href={`/team/${item.id}`}>
              {item.name}
            </a>
            <span class="tile-time">{relativeTime(item.accessedDate)}</span>
          </>
        )}
      </Column>
    </main>
  );
}
