import { useState } from 'preact/hooks';
import type { TargetedSubmitEvent } from 'preact';
import { errorText, post } from '../api';
import { notify } from '../notify';
import { Field } from './field';

export const CREATE_USER_URL = '/view/api/user/create';
/** Role of people who sign up themselves. */
export const SIGNUP_ROLE = 'editor';

/** Sign-up for a local account. */
export function SignUpPanel() {
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const reset = () => {
    setName('');
    setEmail('');
    setPassword('');
    setError('');
  };

  const submit = async (event: TargetedSubmitEvent<HTMLFormElement>) => {
    event.preventDefault();
    setBusy(true);
    setError('');
    try {
      await post(CREATE_USER_URL, { email, name, password, role: SIGNUP_ROLE }, { redirectOn401: false });
      reset();
      notify('success', `User ${name} succesfully created. Use ${email} to sign in.`);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="panel" aria-labelledby="signup-title">
      <h2 id="signup-title">Sign Up</h2>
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
        <Field label="Name" name="name" type="text" autocomplete="name" required value={name} onValue={setName} />
        <Field label="Email" name="email" type="email" autocomplete="email" required value={email} onValue={setEmail} />
        <Field label="Password" name="password" type="password" autocomplete="new-password" required value={password} onValue={setPassword} />
        <div class="buttons">
          <button type="reset" class="button" disabled={busy}>
            Reset
          </button>
          <button type="submit" class="button primary" disabled={busy}>
            Sign Up
          </button>
        </div>
      </form>
    </section>
  );
}
