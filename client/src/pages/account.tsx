// The signed-in person's own account page: API tokens for scripts (made, shown once, revoked)
// and, for local accounts, two-factor codes (set up with a QR code, turned off with a code).

import { useEffect, useState } from 'preact/hooks';
import type { TargetedSubmitEvent } from 'preact';
import { FormError } from '../components/form';
import { LoadError } from '../components/load-error';
import { Page } from '../components/page';
import { ask } from '../components/question';
import { errorText, get, post } from '../lib/api';
import { endpoints } from '../lib/endpoints';
import { notify } from '../lib/notify';
import { relativeTime } from '../lib/time';
import { TwoFactorPanel } from './two-factor';

export interface ApiToken {
  id: string;
  name: string;
  scope: 'read' | 'write';
  createdDate: string;
  expiresDate: string;
  lastUsedDate: string | null;
  /** Only when it has just been made. */
  token?: string;
}

const LIFETIMES = [
  { days: 7, label: '7 days' },
  { days: 30, label: '30 days' },
  { days: 90, label: '90 days' },
  { days: 365, label: '1 year' },
] as const;

function day(value: string): string {
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : d.toISOString().slice(0, 10);
}

/** The token just made: shown once, with a way to copy it. */
function NewToken({ token, onDone }: { token: ApiToken; onDone: () => void }) {
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(token.token ?? '');
      notify('info', 'The token is on the clipboard');
    } catch {
      notify('error', 'The token could not be copied: select it and copy it by hand');
    }
  };
  return (
    <div class="new-token" role="status">
      <p>
        This is the token <strong>{token.name}</strong>. Copy it now: it is not shown again.
      </p>
      <code class="token-value" aria-label="New token">
        {token.token}
      </code>
      <div class="buttons">
        <button type="button" class="button" onClick={() => void copy()}>
          Copy
        </button>
        <button type="button" class="button primary" onClick={onDone}>
          Done
        </button>
      </div>
    </div>
  );
}

function TokenPanel() {
  const [tokens, setTokens] = useState<ApiToken[] | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const [name, setName] = useState('');
  const [scope, setScope] = useState<'read' | 'write'>('read');
  const [days, setDays] = useState(90);
  const [made, setMade] = useState<ApiToken | null>(null);
  const [error, setError] = useState('');
  const [sending, setSending] = useState(false);

  const load = () => {
    setLoadError(null);
    get<ApiToken[]>(endpoints.tokenList).then((list) => setTokens(list ?? []), setLoadError);
  };
  useEffect(load, []);

  const create = async (event: TargetedSubmitEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!name.trim()) {
      setError('Give the token a name');
      return;
    }
    setSending(true);
    setError('');
    try {
      const token = await post<ApiToken>(endpoints.tokenCreate, { name: name.trim(), scope, expiresInDays: days });
      setMade(token);
      setName('');
      load();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSending(false);
    }
  };

  const revoke = async (token: ApiToken) => {
    const yes = await ask({
      title: `Revoke the token "${token.name}"?`,
      text: 'Scripts that use it stop working at once.',
      confirm: `Revoke ${token.name}`,
      danger: true,
    });
    if (!yes) return;
    try {
      await post(endpoints.tokenRevoke, { id: token.id });
      notify('info', `The token "${token.name}" is revoked`);
      load();
    } catch (err) {
      notify('error', errorText(err));
    }
  };

  return (
    <section class="panel" aria-labelledby="tokens-title">
      <h2 id="tokens-title">API tokens</h2>
      <p class="muted">
        A script sends a token as <code>Authorization: Bearer …</code> and acts as you. A read token can only read.
      </p>
      {made && <NewToken token={made} onDone={() => setMade(null)} />}
      <form class="token-form" noValidate onSubmit={(event) => void create(event)}>
        <FormError text={error} />
        <div class="field">
          <label class="field-label" for="token-name">
            Name
          </label>
          <input id="token-name" name="name" value={name} maxLength={100} onInput={(e) => setName(e.currentTarget.value)} />
        </div>
        <div class="field">
          <label class="field-label" for="token-scope">
            Scope
          </label>
          <select id="token-scope" name="scope" value={scope} onChange={(e) => setScope(e.currentTarget.value as 'read' | 'write')}>
            <option value="read">Read</option>
            <option value="write">Read and write</option>
          </select>
        </div>
        <div class="field">
          <label class="field-label" for="token-days">
            Expires after
          </label>
          <select id="token-days" name="expiresInDays" value={String(days)} onChange={(e) => setDays(Number(e.currentTarget.value))}>
            {LIFETIMES.map((l) => (
              <option key={l.days} value={String(l.days)}>
                {l.label}
              </option>
            ))}
          </select>
        </div>
        <div class="buttons">
          <button type="submit" class="button primary" disabled={sending}>
            Create token
          </button>
        </div>
      </form>
      {loadError ? (
        <LoadError error={loadError} onRetry={load} />
      ) : (
        <div class="entry-table">
          <table aria-label="Your tokens">
            <thead>
              <tr>
                <th scope="col">Name</th>
                <th scope="col">Scope</th>
                <th scope="col">Created</th>
                <th scope="col">Expires</th>
                <th scope="col">Last used</th>
                <th scope="col">
                  <span class="sr-only">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {tokens === null && (
                <tr>
                  <td colSpan={6}>Loading ...</td>
                </tr>
              )}
              {tokens?.length === 0 && (
                <tr>
                  <td colSpan={6} class="muted">
                    No tokens yet
                  </td>
                </tr>
              )}
              {(tokens ?? []).map((t) => (
                <tr key={t.id}>
                  <td data-label="Name">{t.name}</td>
                  <td data-label="Scope">{t.scope === 'write' ? 'Read and write' : 'Read'}</td>
                  <td data-label="Created">{day(t.createdDate)}</td>
                  <td data-label="Expires">{day(t.expiresDate)}</td>
                  <td data-label="Last used">{t.lastUsedDate ? relativeTime(t.lastUsedDate) : 'Never'}</td>
                  <td>
                    <button type="button" class="button" onClick={() => void revoke(t)} aria-label={`Revoke ${t.name}`}>
                      Revoke
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

export default function AccountPage() {
  return (
    <Page title="Account">
      <div class="panels">
        <TokenPanel />
        <TwoFactorPanel />
      </div>
    </Page>
  );
}
