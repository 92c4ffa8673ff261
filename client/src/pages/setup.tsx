// "Create the administrator": the page behind the one-time set-up address that the
// service prints at start while the installation has no administrator. The new
// administrator is signed in at once. The address is checked as the page opens: a used
// or wrong one says why and the way on instead of showing a form that cannot work.

import { endpoints } from '../lib/endpoints';
import type { TargetedSubmitEvent } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { TextField } from '../components/fields';
import { FormError, useForm } from '../components/form';
import { errorText, post } from '../lib/api';
import { Logo, PRODUCT_LOGO_LABEL } from '../components/logo';
import { PASSWORD_RULE } from '../lib/password-rule';

export const SETUP_PATH = '/setup';

/** Is this the set-up address (its path, with a token in the query)? */
export function isSetupAddress(loc: Location = location): boolean {
  return loc.pathname === SETUP_PATH && new URLSearchParams(loc.search).has('token');
}

const EMPTY = { name: '', email: '', password: '' };

export const SETUP_DONE_TEXT = 'The administrator of this installation has already been created: this address has been used.';
export const SETUP_INVALID_TEXT = 'This set-up address is not valid or has expired.';

type TokenState = 'checking' | 'ready' | 'done' | 'invalid' | { failed: string };

export function SetupPage() {
  const form = useForm(EMPTY);
  const { values } = form;
  const token = new URLSearchParams(location.search).get('token') ?? '';
  const [state, setState] = useState<TokenState>('checking');
  const check = () => {
    setState('checking');
    post<{ state: 'ready' | 'done' | 'invalid' }>(endpoints.userSetupCheck, { token }).then(
      (reply) => setState(reply.state),
      (err: unknown) => setState({ failed: errorText(err) }),
    );
  };
  useEffect(check, [token]);

  const submit = async (event: TargetedSubmitEvent<HTMLFormElement>) => {
    event.preventDefault();
    const { localSignupSchema, validate } = await import('../lib/validation');
    const checked = validate(localSignupSchema, { ...values, role: 'admin' });
    if (!checked.ok) {
      form.setErrors({ fields: checked.errors });
      return;
    }
    const { name, email, password } = checked.value;
    void form.submit(async () => {
      await post(endpoints.userSetup, { token, name, email, password });
      // Signed in as the new administrator: the start page, without the token.
      location.assign('/');
    });
  };

  return (
    <main id="main" tabIndex={-1} class="landing setup">
      <header class="hero">
        <Logo size={96} label={PRODUCT_LOGO_LABEL} />
        <h1>Create the administrator</h1>
        <p hidden={state === 'done' || state === 'invalid'}>
          This installation has no administrator yet. The account you create here administers it: it manages users and roles. This address works once, for 24
          hours from the start of the service.
        </p>
      </header>
      {state === 'checking' && (
        <p class="setup-state" role="status">
          Checking the set-up address …
        </p>
      )}
      {state === 'done' && (
        <section class="panel setup-state" aria-labelledby="setup-state-title">
          <h2 id="setup-state-title">Already set up</h2>
          <p>{SETUP_DONE_TEXT}</p>
          <p>
            <a class="button primary" href="/">
              Sign in
            </a>
          </p>
        </section>
      )}
      {state === 'invalid' && (
        <section class="panel setup-state" aria-labelledby="setup-state-title">
          <h2 id="setup-state-title">This address does not work</h2>
          <p>{SETUP_INVALID_TEXT}</p>
          <p>Restart the Tessarine service: it prints a new set-up address, valid for 24 hours. Copy the whole address, with its token.</p>
          <p>
            <a href="/">Go to the sign-in page</a>
          </p>
        </section>
      )}
      {typeof state === 'object' && (
        <section class="panel setup-state" aria-labelledby="setup-state-title">
          <h2 id="setup-state-title">The address could not be checked</h2>
          <p role="alert">{state.failed}</p>
          <button type="button" class="button" onClick={check}>
            Try again
          </button>
        </section>
      )}
      {state === 'ready' && (
        <div class="panels">
          <section class="panel" aria-labelledby="setup-title">
            <h2 id="setup-title">Administrator</h2>
            <FormError text={form.errors.top} />
            <form noValidate onSubmit={(event) => void submit(event)}>
              <TextField
                label="Name"
                name="name"
                autocomplete="name"
                value={values.name}
                error={form.errors.fields.name}
                onValue={(v) => form.set('name', v)}
              />
              <TextField
                label="Email"
                name="email"
                type="email"
                autocapitalize="off"
                autocomplete="email"
                value={values.email}
                error={form.errors.fields.email}
                onValue={(v) => form.set('email', v)}
              />
              <TextField
                label="Password"
                name="password"
                type="password"
                autocomplete="new-password"
                hint={PASSWORD_RULE}
                value={values.password}
                error={form.errors.fields.password}
                onValue={(v) => form.set('password', v)}
              />
              <div class="buttons">
                <button type="submit" class="button primary" disabled={form.sending}>
                  Create the administrator
                </button>
              </div>
            </form>
          </section>
        </div>
      )}
    </main>
  );
}
