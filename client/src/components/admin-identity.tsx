// What administrators see of people's sign-in safeguards: every account's API tokens (and
// revoking any of them), and resetting a person's two-factor codes.

import { useEffect, useState } from 'preact/hooks';
import { errorText, get, post } from '../lib/api';
import { endpoints } from '../lib/endpoints';
import { notify } from '../lib/notify';
import { relativeTime } from '../lib/time';
import { LoadError } from './load-error';
import { ask } from './question';

interface OwnedToken {
  id: string;
  name: string;
  scope: 'read' | 'write';
  expiresDate: string;
  lastUsedDate: string | null;
  userName: string;
  userEmail: string;
}

/** Turns a person's two-factor codes off; they are told at their next sign-in. */
export function ResetTwoFactorButton({ userId, label }: { userId: string; label: string }) {
  const reset = async () => {
    const yes = await ask({
      title: `Reset the two-factor codes of ${label}?`,
      text: 'They can sign in with their password alone until they set codes up again; they are told at their next sign-in.',
      confirm: `Reset the codes of ${label}`,
      danger: true,
    });
    if (!yes) return;
    try {
      await post(endpoints.twoFactorReset, { id: userId });
      notify('info', `The two-factor codes of ${label} are reset`);
    } catch (err) {
      notify('error', errorText(err));
    }
  };
  return (
    <div class="buttons">
      <button type="button" class="button" onClick={() => void reset()}>
        Reset two-factor codes
      </button>
    </div>
  );
}

interface Policy {
  required: boolean;
  requiredBySetting: boolean;
}

/** Whether every local account must use two-factor codes. */
export function TwoFactorPolicyPanel() {
  const [policy, setPolicy] = useState<Policy | null>(null);
  const [error, setError] = useState<unknown>(null);
  const load = () => {
    setError(null);
    get<Policy>(endpoints.twoFactorPolicy).then(setPolicy, setError);
  };
  useEffect(load, []);
  const change = async (required: boolean) => {
    try {
      setPolicy(await post<Policy>(endpoints.twoFactorPolicy, { required }));
      notify('info', required ? 'Every local account now needs two-factor codes' : 'Two-factor codes are optional');
    } catch (err) {
      notify('error', errorText(err));
    }
  };
  return (
    <section class="panel two-factor-policy" aria-labelledby="two-factor-policy-title">
      <h2 id="two-factor-policy-title">Two-factor codes</h2>
      {error ? (
        <LoadError error={error} onRetry={load} />
      ) : (
        <>
          <label class="check">
            <input type="checkbox" name="requireTwoFactor" checked={!!policy?.required || !!policy?.requiredBySetting} disabled={!policy || policy.requiredBySetting} onChange={(e) => void change(e.currentTarget.checked)} />{' '}
            Require two-factor codes for every local account
          </label>
          <p class="muted">
            {policy?.requiredBySetting
              ? 'The service\'s configuration requires them (TESSARINE_REQUIRE_TWO_FACTOR).'
              : 'A person without codes is led through setting them up at the next sign-in.'}
          </p>
        </>
      )}
    </section>
  );
}

export function AllTokensPanel() {
  const [tokens, setTokens] = useState<OwnedToken[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const load = () => {
    setError(null);
    get<OwnedToken[]>(endpoints.tokenAll).then((list) => setTokens(list ?? []), setError);
  };
  useEffect(load, []);
  const revoke = async (t: OwnedToken) => {
    const yes = await ask({
      title: `Revoke the token "${t.name}" of ${t.userName}?`,
      text: 'Scripts that use it stop working at once.',
      confirm: `Revoke ${t.name}`,
      danger: true,
    });
    if (!yes) return;
    try {
      await post(endpoints.tokenRevoke, { id: t.id });
      load();
    } catch (err) {
      notify('error', errorText(err));
    }
  };
  return (
    <section class="panel all-tokens" aria-labelledby="all-tokens-title">
      <h2 id="all-tokens-title">API tokens</h2>
      {error ? (
        <LoadError error={error} onRetry={load} />
      ) : (
        <div class="entry-table">
          <table aria-label="Every token">
            <thead>
              <tr>
                <th scope="col">Owner</th>
                <th scope="col">Name</th>
                <th scope="col">Scope</th>
                <th scope="col">Expires</th>
                <th scope="col">Last used</th>
                <th scope="col">
                  <span class="sr-only">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {tokens?.length === 0 && (
                <tr>
                  <td colSpan={6} class="muted">
                    No tokens
                  </td>
                </tr>
              )}
              {(tokens ?? []).map((t) => (
                <tr key={t.id}>
                  <td data-label="Owner">
                    {t.userName} &lt;{t.userEmail}&gt;
                  </td>
                  <td data-label="Name">{t.name}</td>
                  <td data-label="Scope">{t.scope === 'write' ? 'Read and write' : 'Read'}</td>
                  <td data-label="Expires">{t.expiresDate.slice(0, 10)}</td>
                  <td data-label="Last used">{t.lastUsedDate ? relativeTime(t.lastUsedDate) : 'Never'}</td>
                  <td>
                    <button type="button" class="button" onClick={() => void revoke(t)} aria-label={`Revoke ${t.name} of ${t.userName}`}>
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
