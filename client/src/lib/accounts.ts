// The account actions of the sign-in and sign-up forms: the requests, and what a new account
// does next. The forms only gather the values and show the outcome.

import { endpoints } from './endpoints';
import { isApiError, post, sessionKept } from './api';
import { PersonError, TEXT_SESSION_NOT_KEPT } from './messages';
import { RefusalCode } from './refusal-codes';

export interface Credentials {
  email: string;
  password: string;
  /** A two-factor code or a recovery code, for the second step. */
  otp?: string;
}

export interface NewAccount {
  name: string;
  email: string;
  password: string;
  role: string;
}

export interface CreatedUser {
  name: string;
  email: string;
  role: string;
}

/** What a log-in came to: signed in (with the service's notice, if any) or a second step asked. */
export type LogInOutcome = { kind: 'signed-in'; notice?: string } | { kind: 'otp-required' } | { kind: 'otp-setup-required'; message: string };

/**
 * Logs in with credentials. Rejects with the service's refusal, or with a PersonError when the
 * service accepted the log-in but this browser did not keep the session cookie (a reload would
 * only show the sign-in form again, without a word).
 */
export async function logIn(credentials: Credentials): Promise<LogInOutcome> {
  let reply: { notice?: string } | undefined;
  try {
    reply = await post<{ notice?: string }>(endpoints.userLogin, {
      email: credentials.email,
      password: credentials.password,
      ...(credentials.otp !== undefined ? { otp: credentials.otp } : {}),
    });
  } catch (err) {
    if (isApiError(err) && err.code === RefusalCode.otpRequired) return { kind: 'otp-required' };
    if (isApiError(err) && err.code === RefusalCode.otpSetupRequired) return { kind: 'otp-setup-required', message: err.message };
    throw err;
  }
  if (!sessionKept()) throw new PersonError(TEXT_SESSION_NOT_KEPT);
  return { kind: 'signed-in', notice: reply?.notice };
}

/** Creates an account (a sign-up, or an admin's "New User"); the service applies its own rules. */
export function createAccount(account: NewAccount): Promise<CreatedUser> {
  return post<CreatedUser>(endpoints.userCreate, account);
}

/**
 * A visitor's own sign-up: the account is made, then logged in with the same credentials, by
 * the same rules as any log-in (a required second factor, a locked-out address, a kept
 * session). Resolves to the created account and whether the visitor is now signed in; a
 * log-in that does not complete leaves the account made and the visitor to sign in.
 */
export async function signUpAndLogIn(account: NewAccount): Promise<{ created: CreatedUser; signedIn: boolean }> {
  const created = await createAccount(account);
  try {
    const outcome = await logIn({ email: account.email, password: account.password });
    return { created, signedIn: outcome.kind === 'signed-in' };
  } catch (err) {
    console.warn('The new account was made; its log-in did not complete', err);
    return { created, signedIn: false };
  }
}
