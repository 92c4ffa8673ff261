// Sign-in with a local account (e-mail and password), and its second step for an account
// with two-factor codes: the code (or a recovery code), or setting codes up where the
// service requires them.

import type { TargetedSubmitEvent } from 'preact';
import { useState } from 'preact/hooks';
import { logIn } from '../lib/accounts';
import { TwoFactorSetup } from '../pages/two-factor';
import { TextField } from './fields';
import { FormError, focusFirstInvalid, useForm } from './form';

type Step = 'password' | 'otp' | 'setup';

/** onSignedIn: what follows the sign-in (the page loads anew unless given). */
export function SignInPanel({ onSignedIn }: { onSignedIn?: () => void } = {}) {
  const form = useForm({ email: '', password: '', otp: '' });
  const { values } = form;
  const [step, setStep] = useState<Step>('password');
  const [notice, setNotice] = useState('');
  const [codes, setCodes] = useState<string[] | null>(null);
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
      const outcome = await logIn({
        email: checked.value.email,
        password: checked.value.password,
        ...(step === 'otp' ? { otp: values.otp } : {}),
      });
      if (outcome.kind === 'otp-required') {
        setStep('otp');
        return;
      }
      if (outcome.kind === 'otp-setup-required') {
        setNotice(outcome.message);
        setStep('setup');
        return;
      }
      if (outcome.notice) {
        setNotice(outcome.notice);
        return;
      }
      if (onSignedIn) {
        onSignedIn();
        return;
      }
      // The session cookie is set: the address asked for (a deep link opened while signed
      // out shows this form) loads anew as the signed-in user.
      location.reload();
    });
  };

  if (codes) {
    return (
      <section class="panel" aria-labelledby="signin-title">
        <h2 id="signin-title">Recovery codes</h2>
        <p>Two-factor codes are on. Keep these recovery codes somewhere safe: each one signs you in once. They are not shown again.</p>
        <ul class="recovery-codes" aria-label="Recovery codes">
          {codes.map((c) => (
            <li key={c}>
              <code>{c}</code>
            </li>
          ))}
        </ul>
        <div class="buttons">
          <button type="button" class="button primary" onClick={() => location.reload()}>
            Continue
          </button>
        </div>
      </section>
    );
  }
  if (step === 'setup') {
    return (
      <section class="panel" aria-labelledby="signin-title">
        <h2 id="signin-title">Set up two-factor codes</h2>
        {notice && <p>{notice}</p>}
        <TwoFactorSetup credentials={{ email: values.email.trim(), password: values.password }} onConfirmed={setCodes} />
      </section>
    );
  }
  if (notice) {
    return (
      <section class="panel" aria-labelledby="signin-title">
        <h2 id="signin-title">Signed in</h2>
        <p role="status">{notice}</p>
        <div class="buttons">
          <button type="button" class="button primary" onClick={() => location.reload()}>
            Continue
          </button>
        </div>
      </section>
    );
  }

  return (
    <section class="panel" aria-labelledby="signin-title">
      <h2 id="signin-title">Sign In</h2>
      <FormError text={form.errors.top} />
      <form
        noValidate
        onSubmit={(event) => void submit(event)}
        onReset={(event) => {
          event.preventDefault();
          form.load({ email: '', password: '', otp: '' });
          setStep('password');
        }}
      >
        <TextField
          label="Email"
          name="email"
          type="email"
          autocapitalize="off"
          autocomplete="username"
          value={values.email}
          error={form.errors.fields.email}
          onValue={(v) => edit('email', v)}
        />
        <TextField
          label="Password"
          name="password"
          type="password"
          autocomplete="current-password"
          value={values.password}
          error={form.errors.fields.password}
          onValue={(v) => edit('password', v)}
        />
        {step === 'otp' && (
          <TextField
            label="Code from your authenticator app, or a recovery code"
            name="otp"
            autocomplete="one-time-code"
            value={values.otp}
            onValue={(v) => form.set('otp', v)}
          />
        )}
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
