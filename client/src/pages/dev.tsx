// Development page (admins, outside production): take over another account,
// create local accounts, look at and apply the database schema changes. Taking
// over and applying each act on their own button, after a question.

export const NOTHING_TO_CHANGE = 'Nothing to change';

import { endpoints } from '../lib/endpoints';
import { useEffect, useState } from 'preact/hooks';
import { LoadError } from '../components/load-error';
import { Page } from '../components/page';
import { ask } from '../components/question';
import { SignUpForm } from '../components/signup-form';
import { errorText, get, post } from '../lib/api';
import { currentUser, roleLabel, setCurrentUser, type User } from '../lib/appdata';
import { notify } from '../lib/notify';

interface Output {
  failed: boolean;
  value: unknown;
}

function OutputPane({ output }: { output: Output | null }) {
  if (!output) return <div class="output empty" role="region" aria-label="Output" />;
  // The pane scrolls: it takes the focus, so that keyboard users can scroll it too.
  const { value, failed } = output;
  let body: preact.ComponentChildren;
  if (typeof value === 'string') body = <pre>{value}</pre>;
  else if (value && typeof value === 'object' && typeof (value as { result?: unknown }).result === 'string') {
    body = <p>{(value as { result: string }).result}</p>;
  } else body = <pre>{JSON.stringify(value, null, 2)}</pre>;
  return (
    <div class={failed ? 'output failed' : 'output'} aria-label="Output" role="region" tabIndex={0}>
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
  const [chosen, setChosen] = useState('');
  const [busy, setBusy] = useState(false);
  const impersonate = async () => {
    const user = (users ?? []).find((u) => u.email === chosen);
    if (!user) return;
    if (user.email === currentUser.value.email) {
      notify('info', NOTHING_TO_CHANGE);
      return;
    }
    const name = user.name || user.email;
    const yes = await ask({
      title: `Impersonate ${name}?`,
      text: `You act as ${name} <${user.email}> (${roleLabel(user.role)}) with their rights until you sign out; your own session ends.`,
      confirm: `Impersonate ${name}`,
      danger: true,
    });
    if (!yes) return;
    setBusy(true);
    try {
      const now = await post<User>(endpoints.devImpersonate, { email: user.email });
      setCurrentUser(now);
      notify('info', `You are now ${now.name || now.email}`);
    } catch (err) {
      notify('error', errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="panel" aria-labelledby="impersonate-title">
      <h2 id="impersonate-title">Impersonate</h2>
      {error ? (
        <LoadError error={error} onRetry={load} />
      ) : (
        <div class="field impersonate">
          <label class="field-label" for="impersonate-user">
            User
          </label>
          <select id="impersonate-user" value={chosen} onChange={(event) => setChosen(event.currentTarget.value)}>
            <option value="">{users === null ? 'Loading ...' : 'Choose a user'}</option>
            {(users ?? []).map((user) => (
              <option key={user.id} value={user.email}>
                {user.name} &lt;{user.email}&gt; ({user.role})
              </option>
            ))}
          </select>
          <div class="buttons">
            <button type="button" class="button" disabled={!chosen || busy} onClick={() => void impersonate()}>
              Impersonate
            </button>
          </div>
        </div>
      )}
    </section>
  );
}

/** An empty answer of the schema routes: no statement to run. */
function nothingIn(value: unknown): boolean {
  return value === null || value === undefined || value === '' || (Array.isArray(value) && value.length === 0);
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
  // Asks first, saying how many statements would run; with none, says so and runs nothing.
  const apply = async (): Promise<unknown> => {
    const pending = await get<unknown>(endpoints.schemaPreview);
    if (nothingIn(pending)) return NOTHING_TO_CHANGE;
    const count = Array.isArray(pending) ? pending.length : 1;
    const yes = await ask({
      title: 'Apply the schema changes?',
      text: `${count === 1 ? 'One statement changes' : `${count} statements change`} the database's tables now (View Schema Changes lists them). This cannot be undone here.`,
      confirm: count === 1 ? 'Apply 1 schema change' : `Apply ${count} schema changes`,
      danger: true,
    });
    if (!yes) return 'Not applied';
    const done = await post<unknown>(endpoints.schemaApply);
    return nothingIn(done) ? NOTHING_TO_CHANGE : done;
  };
  const preview = async () => {
    const pending = await get<unknown>(endpoints.schemaPreview);
    return nothingIn(pending) ? NOTHING_TO_CHANGE : pending;
  };
  return (
    <section class="panel wide" aria-labelledby="actions-title">
      <h2 id="actions-title">Actions</h2>
      <div class="buttons">
        <button type="button" class="button" disabled={busy} onClick={() => void run(() => get(endpoints.schema))}>
          View Schema
        </button>
        <button type="button" class="button" disabled={busy} onClick={() => void run(preview)}>
          View Schema Changes
        </button>
        <button type="button" class="button danger" disabled={busy} onClick={() => void run(apply)}>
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
