// The sign-up form in its three uses: the "Sign Up" panel of the landing view,
// "New User" of the user administration (button "Create"; a password field
// wherever local accounts are allowed) and "Create Local User" of the
// development page. While somebody is signed in (an admin) it offers a role,
// and the service stores the role chosen.

import type { TargetedSubmitEvent } from 'preact';
import { createAccount, signUpAndLogIn, type CreatedUser, type NewAccount } from '../lib/accounts';
import { ROLE_CHOICES, roleLabel, signedIn } from '../lib/appdata';
import { notify } from '../lib/notify';
import { SelectField, TextField } from './fields';
import { FormError, focusFirstInvalid, useForm } from './form';
import { PASSWORD_RULE } from '../lib/password-rule';

export const DEFAULT_ROLE = 'editor';

interface SignUpFormProps {
  title: string;
  button?: string;
  withPassword?: boolean;
  /** The password may stay empty (an account that signs in with Google). */
  passwordOptional?: boolean;
}

const EMPTY = { name: '', email: '', password: '', role: DEFAULT_ROLE };

function notifyCreated(created: CreatedUser, byAdmin: boolean): void {
  if (byAdmin) {
    notify('success', `User ${created.name} <${created.email}> created as ${roleLabel(created.role)}.`);
  } else if (created.role === 'admin') {
    notify('success', `User ${created.name} succesfully created as the administrator of this installation. Use ${created.email} to sign in.`);
  } else {
    notify('success', `User ${created.name} succesfully created. Use ${created.email} to sign in.`);
  }
}

export function SignUpForm({ title, button = 'Sign Up', withPassword = true, passwordOptional = false }: SignUpFormProps) {
  const form = useForm(EMPTY);
  const { values } = form;
  const withRole = signedIn.value;
  const titleId = `signup-${title.replace(/\W+/g, '-').toLowerCase()}`;

  const submit = async (event: TargetedSubmitEvent<HTMLFormElement>) => {
    event.preventDefault();
    // The validator is fetched with the first submit: the first page load stays small.
    const { localSignupSchema, signupSchema, validate } = await import('../lib/validation');
    const checked = validate(withPassword && !passwordOptional ? localSignupSchema : signupSchema, {
      name: values.name,
      email: values.email,
      password: withPassword ? values.password : '',
      role: withRole ? values.role : DEFAULT_ROLE,
    });
    if (!checked.ok) {
      form.setErrors({ fields: checked.errors });
      focusFirstInvalid();
      return;
    }
    const user = checked.value;
    const account: NewAccount = { email: user.email, name: user.name, password: user.password, role: user.role };
    void form.submit(async () => {
      // A visitor who chose a password is signed in with it at once; an admin making an
      // account for someone else stays who they are.
      if (!withRole && account.password) {
        const { created, signedIn: now } = await signUpAndLogIn(account);
        if (now) {
          location.reload();
          return;
        }
        form.load(EMPTY);
        notifyCreated(created, withRole);
        return;
      }
      const created = await createAccount(account);
      form.load(EMPTY);
      notifyCreated(created, withRole);
    });
  };

  return (
    <section class="panel" aria-labelledby={titleId}>
      <h2 id={titleId}>{title}</h2>
      <FormError text={form.errors.top} />
      <form
        noValidate
        onSubmit={(event) => void submit(event)}
        onReset={(event) => {
          event.preventDefault();
          form.load(EMPTY);
        }}
      >
        <TextField label="Name" name="name" autocomplete="name" value={values.name} error={form.errors.fields.name} onValue={(v) => form.set('name', v)} />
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
        {withPassword && (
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
        )}
        {withRole && (
          <SelectField
            label="Role"
            name="role"
            value={values.role}
            error={form.errors.fields.role}
            options={ROLE_CHOICES.map((role) => ({ value: role, label: roleLabel(role) }))}
            onValue={(v) => form.set('role', v)}
          />
        )}
        <div class="buttons">
          <button type="reset" class="button" disabled={form.sending}>
            Reset
          </button>
          <button type="submit" class="button primary" disabled={form.sending}>
            {button}
          </button>
        </div>
      </form>
    </section>
  );
}
