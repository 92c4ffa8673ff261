// User administration (admins): "Users" lists every account a page at a time,
// sorted by name, with a filter; "Manage User" finds any account and changes
// its active flag and role (deactivating asks first); "New User" creates an
// account with the role chosen; every account's API tokens, and a person's two-factor
// codes reset.

import { endpoints } from '../lib/endpoints';
import { useEffect, useRef, useState } from 'preact/hooks';
import { CheckField, SelectField, ShowField } from '../components/fields';
import { FormButtons, FormError, useForm } from '../components/form';
import { Lookup, type LookupOption } from '../components/lookup';
import { Page } from '../components/page';
import { ask } from '../components/question';
import { SignUpForm } from '../components/signup-form';
import { AllTokensPanel, ResetTwoFactorButton, TwoFactorPolicyPanel } from '../components/admin-identity';
import { get, post } from '../lib/api';
import { ROLE_CHOICES, appData, currentUser, followAccount, localAccountsAllowed, roleLabel } from '../lib/appdata';
import { recordChanges, recordShape, type Rec } from '../lib/changeset';
import { notify } from '../lib/notify';
import { relativeTime, toDate } from '../lib/time';
import { userUpdateSchema, validate } from '../lib/validation';

const PAGE_SIZE = 50;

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
    if (form.start.isActive && !values.isActive) {
      void ask({
        title: `Deactivate ${values.name}?`,
        text: `${values.name} <${values.email}> is signed out at once and cannot sign in until made active again.`,
        confirm: `Deactivate ${values.name}`,
        danger: true,
      }).then((yes) => yes && send(changes));
      return;
    }
    // Giving up one's own admin role closes this page to oneself: asked first.
    if (values.id === currentUser.value.id && form.start.role === 'admin' && values.role !== 'admin') {
      const role = roleLabel(values.role);
      void ask({
        title: `Make yourself ${role}?`,
        text: `You are no longer an administrator: user administration closes to you at once, and only another administrator can give the role back.`,
        confirm: `Make yourself ${role}`,
        danger: true,
      }).then((yes) => yes && send(changes));
      return;
    }
    send(changes);
  };

  const send = (changes: NonNullable<ReturnType<typeof recordChanges>>) => {
    void form.submit(async () => {
      const stored = await post<StoredUser>(endpoints.userUpdate, changes);
      form.load(stored);
      onStored(stored);
      // One's own account: the navigation and the routes follow the new role now.
      if (stored.id === currentUser.value.id) followAccount({ ...currentUser.value, name: stored.name, role: stored.role });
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
      <ResetTwoFactorButton userId={user.id} label={`${user.name} <${user.email}>`} />
    </div>
  );
}

interface UserListPage {
  total: number;
  offset: number;
  users: StoredUser[];
}

/** The accounts, a page at a time, sorted by name; a click chooses one. */
function UserList({
  onChoose,
  onShown,
  version,
  chosenId,
}: {
  onChoose: (user: StoredUser) => void;
  /** The first page (or its failure) is shown. */
  onShown: () => void;
  version: number;
  chosenId?: string;
}) {
  const [filter, setFilter] = useState('');
  const [query, setQuery] = useState('');
  const [offset, setOffset] = useState(0);
  // The service's order: a column, "-" first for descending.
  const [sort, setSort] = useState('name');
  const [page, setPage] = useState<UserListPage | null>(null);
  const [error, setError] = useState('');

  // Typing settles for 200 ms before the list is asked for.
  useEffect(() => {
    const timer = setTimeout(() => {
      setQuery(filter.trim());
      setOffset(0);
    }, 200);
    return () => clearTimeout(timer);
  }, [filter]);

  useEffect(() => {
    let current = true;
    get<UserListPage>(endpoints.userList, { q: query, offset, limit: PAGE_SIZE, ...(sort === 'name' ? {} : { sort }) }).then(
      (loaded) => {
        if (!current) return;
        setPage(loaded);
        setError('');
        onShown();
      },
      (err: unknown) => {
        if (!current) return;
        setError(err instanceof Error ? err.message : String(err));
        onShown();
      },
    );
    return () => {
      current = false;
    };
  }, [query, offset, version, sort]);
  const sortedBy = (column: string) => (sort === column ? 'ascending' : sort === `-${column}` ? 'descending' : undefined);
  const header = (column: string, label: string) => (
    <th scope="col" aria-sort={sortedBy(column) ?? 'none'}>
      <button
        type="button"
        class="sort-button"
        onClick={() => {
          setSort(sort === column ? `-${column}` : column);
          setOffset(0);
        }}
      >
        {label}
      </button>
    </th>
  );

  const total = page?.total ?? 0;
  const last = Math.min(offset + PAGE_SIZE, total);
  const title = useRef<HTMLHeadingElement>(null);
  // Another page starts at the top of the list, where the person reads on.
  const turn = (to: number) => {
    setOffset(to);
    title.current?.scrollIntoView({ block: 'nearest' });
  };
  return (
    <section class="panel user-list" aria-labelledby="user-list-title">
      <h2 id="user-list-title" ref={title}>
        Users
      </h2>
      <div class="field">
        <label class="field-label" for="user-filter">
          Filter
        </label>
        <input
          id="user-filter"
          type="search"
          autocapitalize="off"
          placeholder="Name or e-mail"
          value={filter}
          onInput={(e) => setFilter(e.currentTarget.value)}
        />
      </div>
      <FormError text={error} />
      {/* Above the rows: the buttons stay where they are whatever the number of rows. */}
      <div class="buttons pager">
        <span class="pager-count" aria-live="polite">
          {page ? (total ? `${offset + 1}–${last} of ${total}` : 'No users match') : 'Loading ...'}
        </span>
        <button type="button" class="button" disabled={offset === 0} onClick={() => turn(Math.max(0, offset - PAGE_SIZE))}>
          Previous
        </button>
        <button type="button" class="button" disabled={last >= total} onClick={() => turn(offset + PAGE_SIZE)}>
          Next
        </button>
      </div>
      <div class="entry-table">
        <table>
          <colgroup>
            <col class="col-name" />
            <col class="col-email" />
            <col class="col-role" />
            <col class="col-active" />
          </colgroup>
          <thead>
            <tr>
              {header('name', 'Name')}
              {header('email', 'Email')}
              {header('role', 'Role')}
              <th scope="col">Active</th>
            </tr>
          </thead>
          <tbody>
            {(page?.users ?? []).map((user) => (
              <tr key={user.id} class={user.id === chosenId ? 'chosen' : undefined}>
                <td data-label="Name">
                  <button type="button" class="link-button" aria-current={user.id === chosenId ? 'true' : undefined} onClick={() => onChoose(user)}>
                    {user.name}
                  </button>
                </td>
                <td data-label="Email">{user.email}</td>
                <td data-label="Role">{roleLabel(user.role)}</td>
                <td data-label="Active">{user.isActive === false ? 'No' : 'Yes'}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

export default function UserAdmin() {
  const [chosen, setChosen] = useState<StoredUser | null>(null);
  // Raised when an account is stored, so that the list shows it as it is now.
  const [version, setVersion] = useState(0);
  const app = appData.value;
  const local = !!app && localAccountsAllowed(app);
  const stored = (user: StoredUser) => {
    setChosen(user);
    setVersion((v) => v + 1);
  };
  const detail = useRef<HTMLHeadingElement>(null);
  // What stands below the list on a phone comes once the list's first page is in: drawn
  // before, it would be pushed down by the rows as they arrive.
  const [listShown, setListShown] = useState(false);
  // The chosen account shows beside the list (over it on a phone): the focus goes to it, so
  // that the person and their screen reader are where the account is.
  const choose = (user: StoredUser) => {
    setChosen(user);
    requestAnimationFrame(() => {
      detail.current?.focus({ preventScroll: true });
      detail.current?.scrollIntoView({ block: 'nearest' });
    });
  };
  return (
    <Page title="Users" hideTitle class={chosen ? 'user-admin chosen' : 'user-admin'}>
      <UserList onChoose={choose} onShown={() => setListShown(true)} version={version} chosenId={chosen?.id} />
      {listShown && (
        <>
          <div class="user-side">
            <section class="panel user-detail" aria-labelledby="manage-user-title">
              {chosen && (
                <button type="button" class="button back-to-list" onClick={() => setChosen(null)}>
                  ← Back to the list
                </button>
              )}
              <h2 id="manage-user-title" ref={detail} tabIndex={-1}>
                Manage User
              </h2>
              {chosen && (
                <p class="chosen-user">
                  {chosen.name} &lt;{chosen.email}&gt;
                </p>
              )}
              <Lookup label="Find user" partial search={searchUsers} onSelect={choose} placeholder="E-mail address" />
              {chosen && <UserPanel key={`${chosen.id}-${chosen.version}`} user={chosen} onStored={stored} />}
            </section>
            <SignUpForm title="New User" button="Create" withPassword={local} passwordOptional={!!app?.gloptions?.client_id && !!app?.production} />
          </div>
          <TwoFactorPolicyPanel />
          <AllTokensPanel />
        </>
      )}
    </Page>
  );
}
