// User administration (admins): "Manage User" finds any account and changes
// its active flag and role; "New User" creates a local account.

import { endpoints } from '../lib/endpoints';
import { useState } from 'preact/hooks';
import { CheckField, SelectField, ShowField } from '../components/fields';
import { FormButtons, FormError, useForm } from '../components/form';
import { Lookup, type LookupOption } from '../components/lookup';
import { Page } from '../components/page';
import { SignUpForm } from '../components/signup-form';
import { get, post } from '../lib/api';
import { ROLE_CHOICES, roleLabel } from '../lib/appdata';
import { recordChanges, recordShape, type Rec } from '../lib/changeset';
import { notify } from '../lib/notify';
import { relativeTime, toDate } from '../lib/time';
import { userUpdateSchema, validate } from '../lib/validation';

interface StoredUser extends Rec {
  id: string;
  version: number;
  name: string;
  email: string;
  role: string;
  isActive: boolean;
  createdDate?: string;
  lastLoginDate?: string | null;
}

const userShape = recordShape();

function searchUsers(text: string): Promise<LookupOption<StoredUser>[]> {
  return get<StoredUser[]>(endpoints.userLovAll, { q: text }).then((users) =>
    (users ?? []).map((user) => ({ value: user, label: `${user.name} <${user.email}>` })),
  );
}

function UserPanel({ user, onStored }: { user: StoredUser; onStored: (user: StoredUser) => void }) {
  const form = useForm<StoredUser>(user);
  const { values } = form;
  const since = toDate(values.createdDate);
  // While a request is on its way the form shows view mode.
  const mode = form.sending ? 'view' : 'edit';

  const update = () => {
    const checked = validate(userUpdateSchema, values);
    if (!checked.ok) {
      form.setErrors({ fields: checked.errors });
      return;
    }
    const changes = recordChanges(userShape, form.start, values);
    if (!changes) return;
    void form.submit(async () => {
      const stored = await post<StoredUser>(endpoints.userUpdate, changes);
      form.load(stored);
      onStored(stored);
      notify(
        'success',
        <>
          User <b>{stored.name}</b> is updated successfully
        </>,
      );
    });
  };

  const refresh = () => {
    void form.submit(async () => {
      const found = await get<StoredUser[]>(endpoints.userLovAll, { q: user.email });
      const fresh = (found ?? []).find((item) => item.id === user.id);
      if (fresh) form.load(fresh);
    });
  };

  return (
    <div class="user-panel">
      <FormError text={form.errors.top} />
      <ShowField label="Name" name="name">
        {values.name}
      </ShowField>
      <ShowField label="Email" name="email">
        {values.email}
      </ShowField>
      <ShowField label="Since" name="since">
        {since ? since.toLocaleDateString() : ''}
      </ShowField>
      <ShowField label="Last Login" name="lastLogin">
        {relativeTime(values.lastLoginDate) || 'never'}
      </ShowField>
      <CheckField label="Active" name="isActive" mode={mode} checked={!!values.isActive} onChecked={(v) => form.set('isActive', v)} />
      <SelectField
        label="App Role"
        name="role"
        mode={mode}
        value={values.role}
        error={form.errors.fields.role}
        options={ROLE_CHOICES.map((role) => ({ value: role, label: roleLabel(role) }))}
        onValue={(v) => form.set('role', v)}
      />
      <FormButtons mode="edit" changed={form.changed} sending={form.sending} onRefresh={refresh} onCancel={form.reset} onUpdate={update} />
    </div>
  );
}

export default function UserAdmin() {
  const [chosen, setChosen] = useState<StoredUser | null>(null);
  return (
    <Page title="Users" hideTitle class="user-admin">
      <section class="panel" aria-labelledby="manage-user-title">
        <h2 id="manage-user-title">Manage User</h2>
        <Lookup label="Find user" partial search={searchUsers} onSelect={setChosen} placeholder="E-mail address" />
        {chosen && <UserPanel key={chosen.id} user={chosen} onStored={setChosen} />}
      </section>
      <SignUpForm title="New User" button="Create" withPassword={false} />
    </Page>
  );
}
