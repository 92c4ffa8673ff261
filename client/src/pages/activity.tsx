// The Activity page (system administrators): the audit trail newest first, filtered by who
// acted (an account chosen by e-mail), what was done, on what (chosen from a row) and between
// which days, with the same selection exported as JSON lines.

import { useState } from 'preact/hooks';
import { ActivityList } from '../components/activity-list';
import { SelectField, TextField } from '../components/fields';
import { Lookup, type LookupOption } from '../components/lookup';
import { Page } from '../components/page';
import { ACTION_CHOICES, type ActivityFilters, filterParams } from '../lib/activity';
import { get } from '../lib/api';
import { endpoints } from '../lib/endpoints';

interface Account {
  id: string;
  name: string;
  email: string;
}

function searchAccounts(text: string): Promise<LookupOption<Account>[]> {
  return get<Account[]>(endpoints.userLovAll, { q: text }).then((users) =>
    (users ?? []).map((user) => ({ value: user, label: `${user.name} <${user.email}>` })),
  );
}

export default function ActivityPage() {
  const [filters, setFilters] = useState<ActivityFilters>({});
  const [actorName, setActorName] = useState('');
  const [objectName, setObjectName] = useState('');
  const set = (change: Partial<ActivityFilters>) => setFilters((current) => ({ ...current, ...change }));
  const params = filterParams(filters);
  const exportURL = `${endpoints.audit}/export${Object.keys(params).length ? `?${new URLSearchParams(params).toString()}` : ''}`;

  return (
    <Page title="Activity" class="activity-page">
      <section class="panel" aria-label="Filters">
        <div class="activity-filters">
          {filters.actor ? (
            <div class="field">
              <span class="field-label">Who</span>
              <span class="chosen">
                {actorName}{' '}
                <button type="button" class="link-button" onClick={() => set({ actor: '' })}>
                  (anyone)
                </button>
              </span>
            </div>
          ) : (
            <Lookup<Account>
              label="Who"
              placeholder="E-mail address"
              search={searchAccounts}
              onSelect={(account) => {
                setActorName(account.name);
                set({ actor: account.id });
              }}
            />
          )}
          <SelectField label="What" value={filters.action ?? ''} onValue={(action) => set({ action })} options={ACTION_CHOICES} />
          <TextField label="From" type="date" value={filters.fromDay ?? ''} onValue={(fromDay) => set({ fromDay })} />
          <TextField label="To" type="date" value={filters.toDay ?? ''} onValue={(toDay) => set({ toDay })} />
          {filters.object && (
            <div class="field">
              <span class="field-label">On</span>
              <span class="chosen">
                {objectName}{' '}
                <button type="button" class="link-button" onClick={() => set({ object: '' })}>
                  (anything)
                </button>
              </span>
            </div>
          )}
          <div class="field">
            <a class="button" href={exportURL} download="activity.jsonl">
              Export (JSON lines)
            </a>
          </div>
        </div>
      </section>
      <section class="panel">
        <ActivityList
          url={endpoints.audit}
          params={params}
          label="Activity"
          onObject={(e) => {
            setObjectName(e.object.name || e.object.id);
            set({ object: e.object.id });
          }}
        />
      </section>
    </Page>
  );
}
