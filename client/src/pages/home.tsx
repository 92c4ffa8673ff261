// Home page of a signed-in user: the recently opened workbooks and teams. Someone who has
// opened nothing yet sees what is shared with them instead, and where to go next.

import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { LoadError } from '../components/load-error';
import { Icon } from '../components/icon';
import { Loading, Page } from '../components/page';
import { WorkbookLinks } from '../components/workbook-links';
import { appData, currentUser, isAdmin, isEditor, isManager } from '../lib/appdata';
import { GoogleSetupGuide } from '../components/google-setup';
import { endpoints } from '../lib/endpoints';
import { canDesign } from '../lib/entries';
import { loadRecent, recentLists, type RecentItem, type RecentKind } from '../lib/recent';
import { KEY_TEAMS, KEY_WORKBOOKS, loadList, useCached } from '../lib/store';
import { DEFAULT_ORDER, sortRows } from '../lib/list-order';
import { relativeTime } from '../lib/time';

const NONE_WORKBOOKS = 'You have no recently accessed workbooks at this time. Relevant information will be displayed here as you interact with the app.';
const NONE_TEAMS = 'You have no recently accessed teams at this time. Relevant information will be displayed here as you interact with the app.';

/** Entries shown of what is shared with someone who has opened nothing yet. */
const SHARED_SHOWN = 6;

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
  more,
  class: className,
  children,
}: {
  title: string;
  tooltip: string;
  state: { list: RecentItem[] | null; error: unknown; refresh: () => void };
  empty: ComponentChildren;
  /** The ways on below the recent items (the whole list, a new one). */
  more: ComponentChildren;
  class: string;
  children: (item: RecentItem) => ComponentChildren;
}) {
  return (
    <section class={`home-column ${className}`} aria-label={title}>
      <header class="column-head">
        <h2 title={tooltip}>{title}</h2>
        <button type="button" class="button icon quiet small" title="Refresh" aria-label={`Refresh ${title}`} onClick={state.refresh}>
          <Icon name="refresh" />
          <span>Refresh</span>
        </button>
      </header>
      {state.error ? (
        <LoadError error={state.error} onRetry={state.refresh} />
      ) : state.list === null ? (
        <Loading />
      ) : state.list.length === 0 ? (
        empty
      ) : (
        <>
          <ul class="tiles">
            {state.list.map((item) => (
              <li key={item.id} class="tile">
                {children(item)}
              </li>
            ))}
          </ul>
          {more}
        </>
      )}
    </section>
  );
}

interface SharedWorkbook {
  id: string;
  name: string;
  role?: string;
}

/** The whole list of workbooks and a new one: below the recent ones, or in their place. */
function WorkbookWays() {
  return (
    <p class="buttons home-ways">
      <a class="button" href="/workbook/list/all">
        All workbooks
      </a>
      {isEditor(currentUser.value) && (
        <a class="button primary" href="/workbook/create">
          New Workbook
        </a>
      )}
    </p>
  );
}

function TeamWays() {
  return (
    <p class="buttons home-ways">
      <a class="button" href="/team/list/all">
        All teams
      </a>
      {isManager(currentUser.value) && (
        <a class="button" href="/team/create">
          New Team
        </a>
      )}
    </p>
  );
}

/** What the caller's workbooks hold, for someone with no recent workbook. */
function SharedWorkbooks() {
  const user = currentUser.value;
  const workbooks = useCached<SharedWorkbook[]>(KEY_WORKBOOKS, loadList<SharedWorkbook>(endpoints.workbookList));
  // The most recently changed first, as the lists open.
  const list = sortRows(workbooks.value ?? [], DEFAULT_ORDER);
  return (
    <div class="home-empty">
      <p class="empty">{NONE_WORKBOOKS}</p>
      {list.length > 0 && (
        <>
          <h3>Shared with you</h3>
          <ul class="tiles">
            {list.slice(0, SHARED_SHOWN).map((workbook) => (
              <li key={workbook.id} class="tile">
                <a class="tile-name" href={`/workbook/${workbook.id}`}>
                  {workbook.name}
                </a>
                <span class="tile-buttons">
                  <WorkbookLinks id={workbook.id} viewer designer={canDesign(user, workbook.role)} small />
                </span>
              </li>
            ))}
          </ul>
        </>
      )}
      <WorkbookWays />
    </div>
  );
}

/** The caller's teams, for someone with no recent team. */
function YourTeams() {
  const teams = useCached<{ id: string; name: string }[]>(KEY_TEAMS, loadList(endpoints.teamList));
  const list = sortRows(teams.value ?? [], DEFAULT_ORDER);
  return (
    <div class="home-empty">
      <p class="empty">{NONE_TEAMS}</p>
      {list.length > 0 && (
        <>
          <h3>Your teams</h3>
          <ul class="tiles">
            {list.slice(0, SHARED_SHOWN).map((team) => (
              <li key={team.id} class="tile">
                <a class="tile-name" href={`/team/${team.id}`}>
                  {team.name}
                </a>
              </li>
            ))}
          </ul>
        </>
      )}
      <TeamWays />
    </div>
  );
}

export default function Home() {
  const editor = isEditor(currentUser.value);
  const workbooks = useRecent('workbook');
  const teams = useRecent('team');
  // Both columns come at once, when both lists are in: one drawn before the other would be
  // pushed down (on a phone) as the first fills.
  const settled = (state: { list: RecentItem[] | null; error: unknown }) => state.list !== null || !!state.error;
  if (!settled(workbooks) || !settled(teams)) {
    return (
      <Page title="Home" hideTitle class="home">
        <Loading />
      </Page>
    );
  }
  return (
    <Page title="Home" hideTitle class="home">
      <Column
        title="Recent Workbooks"
        tooltip="Workbooks you recently accessed"
        state={workbooks}
        empty={<SharedWorkbooks />}
        more={<WorkbookWays />}
        class="wide"
      >
        {(item) => (
          <>
            <a class="tile-name" href={`/workbook/${item.id}`}>
              {item.name}
            </a>
            <span class="tile-time">{relativeTime(item.accessedDate)}</span>
            <span class="tile-buttons">
              <WorkbookLinks id={item.id} viewer designer={editor} small />
            </span>
          </>
        )}
      </Column>
      <Column title="Recent Teams" tooltip="Teams you recently accessed" state={teams} empty={<YourTeams />} more={<TeamWays />} class="narrow">
        {(item) => (
          <>
            <a class="tile-name" href={`/team/${item.id}`}>
              {item.name}
            </a>
            <span class="tile-time">{relativeTime(item.accessedDate)}</span>
          </>
        )}
      </Column>
      {/* The set-up of Sign-in with Google is the administrators' business, not every visitor's. */}
      {isAdmin(currentUser.value) && !appData.value?.gloptions?.client_id && <GoogleSetupGuide />}
    </Page>
  );
}
