// The sentence the landing page shows for a sign-in that came back without a session.
import { describe, expect, it } from 'vitest';
import { SIGNIN_ERRORS, signInErrorText } from '../components/sso-signin';

describe('signInErrorText', () => {
  it.each([
    ['', ''],
    ['?other=1', ''],
    ['?signin_error=oidc_state', SIGNIN_ERRORS.oidc_state],
    ['?signin_error=inactive_account', SIGNIN_ERRORS.inactive_account],
    ['?signin_error=something_new', 'The sign-in did not succeed. Please try again.'],
  ])('%s', (search, text) => {
    expect(signInErrorText(search)).toBe(text);
  });

  it('has a sentence for every reason the service gives', () => {
    for (const code of [
      'oidc_unavailable',
      'oidc_state',
      'oidc_denied',
      'oidc_code',
      'oidc_token',
      'oidc_email_unverified',
      'oidc_email_missing',
      'oidc_off',
      'inactive_account',
      'user_already_exists',
    ]) {
      expect(SIGNIN_ERRORS[code], code).toMatch(/\.$/);
    }
  });
});
