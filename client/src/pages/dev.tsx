// Development page (admins, outside production): take over another account,
// create local accounts, look at and apply the database schema changes.

import { endpoints } from '../lib/endpoints';
import { useEffect, useState } from 'preact/hooks';
import type { TargetedEvent } from 'preact';
import { LoadError } from '../components/load-error';
import { Page } from '../components/page';
import { SignUpForm } from '../components/signup-form';
import { errorText, get, post } from '../lib/api';
import { setCurrentUser, type User } from '../lib/appdata';
import { notify } from '../lib/notify';

interface Output {
  failed: boolean;
  value: unknown;
}

function OutputPane({ output }: { output: Output | null }) {
  if (!output) return <div class="output empty" role="region" aria-label="Output" />;
  const { value, failed } = output;
  let body: preact.ComponentChildren;
  if (typeof value === 'string') body = <pre>{value}</pre>;
  else if (value && typeof value === 'object' && typeof (value as { result?: unknown }).result === 'string') {
    body = <p>{(value as { result: string }).result}</p>;
  } else body = <pre>{JSON.stringify(value, null, 2)}</pre>;
  return (
    <div class={failed ? 'output failed' : 'output'} aria-label="Output" role="region">
      {body}
    </div>
  );
}

function Impersonate() {
  const [users, setUsers] = useState<User[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const load = () => {
    setError(null);
    get<User[]>(endpoints.devUsers).then((list) => setUsers(list ?? []), setError);
  };
  useEffect(load, []);
  const choose = async (event: TargetedEvent<HTMLSelectElement>) => {
    const email = event.currentTarget.value;
    if (!email) return;
    try {
      const user = await post<User>(endpoints.devImpersonate, { email });
      setCurrentUser(user);
      notify('info', `You are now ${user.name || user.email}`);
    } catch (err) {
      notify('error', errorText(err));
    }
  };
  return (
    <section class="panel" aria-labelledby="impersonate-title">
      <h2 id="impersonate-title">Impersonate</h2>
      {error ? (
        <LoadError error={error} onRetry={load} />
      ) : (
        <div class="field">
          <label class="field-label" for="impersonate-user">
            User
          </label>
          <select id="impersonate-user" onChange={(event) => void choose(event)} value="">
            <option value="">{users === null ? 'Loading ...' : 'Choose a user'}</option>
            {(users ?? []).map((user) => (
              <option key={user.id} value={user.email}>
                {user.name} &lt;{user.email}&gt; ({user.role})
              </option>
            ))}
          </select>
        </div>
      )}
    </section>
  );
}

function SchemaActions() {
  const [output, setOutput] = useState<Output | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async (call: () => Promise<unknown>) => {
    setBusy(true);
    try {
      setOutput({ failed: false, value: await call() });
    } catch (err) {
      setOutput({ failed: true, value: errorText(err) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="panel wide" aria-labelledby="actions-title">
      <h2 id="actions-title">Actions</h2>
      <div class="buttons">
        <button type="button" class="button" disabled={busy} onClick={() => void run(() => get(endpoints.schema))}>
          View Schema
        </button>
        <button type="button" class="button" disabled={busy} onClick={() => void run(() => get(endpoints.schemaPreview))}>
          View Schema Changes
        </button>
        <button type="button" class="button danger" disabled={busy} onClick={() => void run(() => post(endpoints.schemaApply))}>
          Apply Schema Changes
        </button>
      </div>
      <OutputPane output={output} />
    </section>
  );
}

export default function Dev() {
  return (
    <Page title="Development" hideTitle class="dev">
      <div class="panels">
        <Impersonate />
        <SignUpForm title="Create Local User" />
      </div>
      <SchemaActions />
    </Page>
  );
}
