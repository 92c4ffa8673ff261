// Single sign-on through the organisation's OpenID Connect provider: the button, and the
// sentence that says why the last attempt did not sign the person in.

import { appData } from '../lib/appdata';

/** What the landing page says for each reason a sign-in came back without a session. */
export const SIGNIN_ERRORS: Record<string, string> = {
  oidc_unavailable: 'The sign-in service could not be reached. Try again in a moment.',
  oidc_state: 'That sign-in had expired or was already used. Please sign in again.',
  oidc_denied: 'The sign-in was cancelled or refused by the sign-in service.',
  oidc_code: 'The sign-in service did not accept the sign-in. Please sign in again.',
  oidc_token: 'The sign-in could not be verified. Please try again, or ask your administrator.',
  oidc_email_unverified: 'Your e-mail address is not verified by the sign-in service, so no account can be matched to it.',
  oidc_email_missing: 'The sign-in service did not share your e-mail address, which an account needs.',
  oidc_off: 'Single sign-on is not set up on this service.',
  inactive_account: 'This account is no longer active. Ask your administrator.',
  user_already_exists: 'This e-mail address belongs to an account that is linked to someone else at the sign-in service.',
};

/** The reason of the address's "signin_error", as a sentence; "" when there is none. */
export function signInErrorText(search: string = location.search): string {
  const code = new URLSearchParams(search).get('signin_error');
  if (!code) return '';
  return SIGNIN_ERRORS[code] ?? 'The sign-in did not succeed. Please try again.';
}

export function SsoSignIn() {
  const oidc = appData.value?.oidc;
  if (!oidc) return null;
  const here = location.pathname === '/' ? '/' : location.pathname + location.search;
  const href = `${oidc.login_uri}?returnTo=${encodeURIComponent(here)}`;
  return (
    <section class="panel sso" aria-labelledby="sso-title">
      <h2 id="sso-title">Organisation account</h2>
      {/* target="_top": a full load, past the client's own routing, to the sign-in service. */}
      <a class="button primary sso-button" href={href} target="_top">
        {oidc.name}
      </a>
    </section>
  );
}
