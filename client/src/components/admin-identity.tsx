// What administrators see of people's sign-in safeguards: every account's API tokens (and
// revoking any of them), and resetting a person's two-factor codes.

import { useEffect, useState } from 'preact/hooks';
import { errorText, get, post } from '../lib/api';
import { endpoints } from '../lib/endpoints';
import { notify } from '../lib/notify';
import { LoadError } from './load-error';
import { TokenTable, ownerText } from './token-table';
import { type OwnedToken, listAllTokens } from '../lib/tokens';
import { ask } from './question';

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
            <input
              type="checkbox"
              name="requireTwoFactor"
              checked={!!policy?.required || !!policy?.requiredBySetting}
              disabled={!policy || policy.requiredBySetting}
              onChange={(e) => void change(e.currentTarget.checked)}
            />{' '}
            Require two-factor codes for every local account
          </label>
          <p class="muted">
            {policy?.requiredBySetting
              ? "The service's configuration requires them (TESSARINE_REQUIRE_TWO_FACTOR)."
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
    listAllTokens().then(setTokens, setError);
  };
  useEffect(load, []);
  return (
    <section class="panel all-tokens" aria-labelledby="all-tokens-title">
      <h2 id="all-tokens-title">API tokens</h2>
      {error ? (
        <LoadError error={error} onRetry={load} />
      ) : (
        <TokenTable
          label="Every token"
          tokens={tokens}
          owner={ownerText}
          empty="No tokens"
          revokeTitle={(t) => `Revoke the token "${t.name}" of ${t.userName}?`}
          revokeLabel={(t) => `Revoke ${t.name} of ${t.userName}`}
          onRevoked={load}
        />
      )}
    </section>
  );
}
