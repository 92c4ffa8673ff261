// Sign-in with a local account (e-mail and password).

import { endpoints } from '../lib/endpoints';
import type { TargetedSubmitEvent } from 'preact';
import { post, sessionKept } from '../lib/api';
import { PersonError, TEXT_SESSION_NOT_KEPT } from '../lib/messages';
import { TextField } from './fields';
import { FormError, focusFirstInvalid, useForm } from './form';

/** onSignedIn: what follows the sign-in (the page loads anew unless given). */
export function SignInPanel({ onSignedIn }: { onSignedIn?: () => void } = {}) {
  const form = useForm({ email: '', password: '' });
  const { values } = form;
  // A refusal is about what was sent: once the person types again it no longer stands.
  const edit = (key: 'email' | 'password', value: string) => {
    form.set(key, value);
    if (form.errors.top) form.setErrors({ ...form.errors, top: undefined });
  };

  const submit = async (event: TargetedSubmitEvent<HTMLFormElement>) => {
    event.preventDefault();
    // The validator is fetched with the first submit: the first page load stays small.
    const { loginSchema, validate } = await import('../lib/validation');
    const checked = validate(loginSchema, values);
    if (!checked.ok) {
      form.setErrors({ fields: checked.errors });
      focusFirstInvalid();
      return;
    }
    void form.submit(async () => {
      await post(endpoints.userLogin, { email: checked.value.email, password: checked.value.password });
      // A reload without the cookie would only show this form again, without a word.
      if (!sessionKept()) throw new PersonError(TEXT_SESSION_NOT_KEPT);
      if (onSignedIn) {
        onSignedIn();
        return;
      }
      // The session cookie is set: the address asked for (a deep link opened while signed
      // out shows this form) loads anew as the signed-in user.
      location.reload();
    });
  };

  return (
    <section class="panel" aria-labelledby="signin-title">
      <h2 id="signin-title">Sign In</h2>
      <FormError text={form.errors.top} />
      <form
        noValidate
        onSubmit={(event) => void submit(event)}
        onReset={(event) => {
          event.preventDefault();
          form.load({ email: '', password: '' });
        }}
      >
        <TextField label="Email" name="email" type="email" autocapitalize="off" autocomplete="username" value={values.email} error={form.errors.fields.email} onValue={(v) => edit('email', v)} />
        <TextField label="Password" name="password" type="password" autocomplete="current-password" value={values.password} error={form.errors.fields.password} onValue={(v) => edit('password', v)} />
        <div class="buttons">
          <button type="reset" class="button" disabled={form.sending}>
            Reset
          </button>
          <button type="submit" class="button primary" disabled={form.sending}>
            Sign In
          </button>
        </div>
      </form>
    </section>
  );
}
