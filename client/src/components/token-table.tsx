// The table of API tokens on the account page (the person's own) and in the user
// administration (every account's, with its owner): name, scope, dates, and "Revoke" after a
// question.

import { errorText } from '../lib/api';
import { notify } from '../lib/notify';
import { relativeTime } from '../lib/time';
import { type ApiToken, type OwnedToken, dayOf, revokeToken, scopeText } from '../lib/tokens';
import { ask } from './question';

interface TokenTableProps<T extends ApiToken> {
  label: string;
  /** null while loading. */
  tokens: T[] | null;
  /** The owner column (administrators' table). */
  owner?: (token: T) => string;
  /** The creation column (the person's own table). */
  withCreated?: boolean;
  empty: string;
  /** The question's title and the revoke button's name for token. */
  revokeTitle: (token: T) => string;
  revokeLabel: (token: T) => string;
  /** After a revoke: the list is read again. */
  onRevoked: (token: T) => void;
}

export function TokenTable<T extends ApiToken>(props: TokenTableProps<T>) {
  const { tokens, owner, withCreated } = props;
  const span = 5 + (owner ? 1 : 0) + (withCreated ? 1 : 0);
  const revoke = async (token: T) => {
    const yes = await ask({
      title: props.revokeTitle(token),
      text: 'Scripts that use it stop working at once.',
      confirm: `Revoke ${token.name}`,
      danger: true,
    });
    if (!yes) return;
    try {
      await revokeToken(token);
      props.onRevoked(token);
    } catch (err) {
      notify('error', errorText(err));
    }
  };
  return (
    <div class="entry-table">
      <table aria-label={props.label}>
        <thead>
          <tr>
            {owner && <th scope="col">Owner</th>}
            <th scope="col">Name</th>
            <th scope="col">Scope</th>
            {withCreated && <th scope="col">Created</th>}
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
              <td colSpan={span}>Loading ...</td>
            </tr>
          )}
          {tokens?.length === 0 && (
            <tr>
              <td colSpan={span} class="muted">
                {props.empty}
              </td>
            </tr>
          )}
          {(tokens ?? []).map((t) => (
            <tr key={t.id}>
              {owner && <td data-label="Owner">{owner(t)}</td>}
              <td data-label="Name">{t.name}</td>
              <td data-label="Scope">{scopeText(t.scope)}</td>
              {withCreated && <td data-label="Created">{dayOf(t.createdDate ?? '')}</td>}
              <td data-label="Expires">{dayOf(t.expiresDate)}</td>
              <td data-label="Last used">{t.lastUsedDate ? relativeTime(t.lastUsedDate) : 'Never'}</td>
              <td>
                <button type="button" class="button" onClick={() => void revoke(t)} aria-label={props.revokeLabel(t)}>
                  Revoke
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

/** The owner as the administrators' table shows it. */
export const ownerText = (t: OwnedToken) => `${t.userName} <${t.userEmail}>`;
