import { useState } from 'preact/hooks';
import type { TargetedSubmitEvent } from 'preact';
import { errorText, post } from '../api';
import { Field } from './field';

export const LOGIN_URL = '/view/api/user/login';

/** Sign-in with a local account (e-mail and password). */
export function SignInPanel() {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const reset = () => {
    setEmail('');
    setPassword('');
    setError('');
  };

  const submit = async (event: TargetedSubmitEvent<HTMLFormElement>) => {
    event.preventDefault();
    setBusy(true);
    setError('');
    try {
      await post(LOGIN_URL, { email, password }, { redirectOn401: false });
      location.assign('/');
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  return (
    <section class="panel" aria-labelledby="signin-title">
      <h2 id="signin-title">Sign In</h2>
      {error && (
        <div class="form-error" role="alert">
          {error}
        </div>
      )}
      <form
        onSubmit={(event) => void submit(event)}
        onReset={(event) => {
          event.preventDefault();
          reset();
        }}
      >
        <Field label="Email" name="email" type="text" inputMode="email" autocomplete="username" required value={email} onValue={setEmail} />
        <Field label="Password" name="password" type="password" autocomplete="current-password" required value={password} onValue={setPassword} />
        <div class="buttons">
          <button type="reset" class="button" disabled={busy}>
            Reset
          </button>
          <button type="submit" class="button primary" disabled={busy}>
            Sign In
          </button>
        </div>
      </form>
    </section>
  );
}
