// The signed-in person's own account page: API tokens for scripts (made, shown once, revoked)
// and, for local accounts, two-factor codes (set up with a QR code, turned off with a code).

import { useEffect, useState } from 'preact/hooks';
import type { TargetedSubmitEvent } from 'preact';
import { FormError } from '../components/form';
import { LoadError } from '../components/load-error';
import { Page } from '../components/page';
import { errorText } from '../lib/api';
import { notify } from '../lib/notify';
import { TwoFactorPanel } from './two-factor';
import { TokenTable } from '../components/token-table';
import { type ApiToken, createToken, listOwnTokens } from '../lib/tokens';

const LIFETIMES = [
  { days: 7, label: '7 days' },
  { days: 30, label: '30 days' },
  { days: 90, label: '90 days' },
  { days: 365, label: '1 year' },
] as const;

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
    listOwnTokens().then(setTokens, setLoadError);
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
      const token = await createToken(name.trim(), scope, days);
      setMade(token);
      setName('');
      load();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSending(false);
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
        <TokenTable
          label="Your tokens"
          tokens={tokens}
          withCreated
          empty="No tokens yet"
          revokeTitle={(t) => `Revoke the token "${t.name}"?`}
          revokeLabel={(t) => `Revoke ${t.name}`}
          onRevoked={(t) => {
            notify('info', `The token "${t.name}" is revoked`);
            load();
          }}
        />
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
