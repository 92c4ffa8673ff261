// The skeleton the team and workbook pages share: a list's search and order and its rows, the
// page's loading and failure states, the save that meets someone else's newer save, and the
// page itself (breadcrumb, heading, the record's fields, its buttons and its tabs).

import type { ComponentChildren } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import type { Rec } from '../lib/changeset';
import { type ListOrder, type ListRow, orderOf, searchRows, setOrder, sortRows } from '../lib/list-order';
import { relativeTime } from '../lib/time';
import { CheckField, ShowField, TextField, type Mode } from './fields';
import { FormError, type FormState } from './form';
import { LoadError } from './load-error';
import { Breadcrumb, RoleText, inList, listOfRole, type ListName } from './object-page';
import { Loading, Page } from './page';
import { StaleEdit, isVersionMismatch, type StaleField } from './stale-edit';

/** The fields every team and workbook has, as its form edits them. */
export interface ObjectFields extends Rec {
  id: string;
  version?: number;
  name: string;
  description: string;
  isActive?: boolean;
  role?: string;
  createdDate?: string;
  updatedDate?: string;
}

const STALE_FIELDS: readonly StaleField[] = [
  { key: 'name', label: 'Name' },
  { key: 'description', label: 'Description' },
  { key: 'isActive', label: 'Active', text: (value) => (value === false ? 'no' : 'yes') },
];

/** One of the three lists of a kind ("teams", "workbooks"): its rows as searched and ordered. */
export function useObjectList<T extends ListRow & { role?: string }>(kind: string, all: readonly T[] | undefined, list: ListName) {
  const [search, setSearch] = useState('');
  const order = orderOf(kind);
  const inTab = useMemo(() => (all ?? []).filter((row) => inList(list, row.role)), [all, list]);
  const sorted = useMemo(() => sortRows(inTab, order), [inTab, order]);
  const rows = useMemo(() => searchRows(sorted, search), [sorted, search]);
  return { search, onSearch: setSearch, order, onOrder: (next: ListOrder) => setOrder(kind, next), inTab, rows };
}

/** A row of a list: the name linking to the page, when it changed and was made, the role, extras and the description. */
export function ObjectRow({ record, href, extra }: { record: ObjectFields; href: string; extra?: ComponentChildren }) {
  return (
    <>
      <div class="row-main">
        <a class={record.isActive === false ? 'row-name inactive' : 'row-name'} href={href}>
          {record.name}
        </a>
        <span class="row-meta">changed {relativeTime(record.updatedDate)}</span>
        <span class="row-meta">created {relativeTime(record.createdDate)}</span>
        <span class="row-meta">
          role <RoleText role={record.role} />
        </span>
        {extra}
      </div>
      <div class="row-description">{record.description}</div>
    </>
  );
}

/** The page while its record loads ("Team", "Workbook" in the section "Teams", "Workbooks"). */
export function ObjectLoading({ title, section }: { title: string; section: string }) {
  return (
    <Page title={title} hideTitle section={section} class="object-page">
      <Loading />
    </Page>
  );
}

/** The page when its record could not be loaded, with the way to try again. */
export function ObjectLoadFailed({ title, section, error, onRetry }: { title: string; section: string; error: unknown; onRetry: () => void }) {
  return (
    <Page title={title} section={section} class="object-page">
      <LoadError error={error} onRetry={onRetry} />
    </Page>
  );
}

export interface StaleState<T> {
  /** The record as stored now, and the change set the service refused. */
  theirs: T;
  body: Rec;
}

/**
 * A form's save that may meet someone else's newer save: `send(creating, body)` sends it,
 * `reread()` reads the record as stored now when an update was refused for its version, and
 * `onSaved` takes the reply. The refusal is kept as `stale` for the page to show; `overwrite`
 * sends the same change set again on the stored version, `takeTheirs` gives the stored record
 * up (and forgets the refusal).
 */
export function useConflictSave<T extends ObjectFields, R>(
  form: FormState<T>,
  { send, reread, onSaved }: { send: (creating: boolean, body: Rec) => Promise<R>; reread: () => Promise<T>; onSaved: (stored: R) => void },
) {
  const [stale, setStale] = useState<StaleState<T> | null>(null);
  const attempt = (creating: boolean, body: Rec, refused: Rec) =>
    form.submit(async () => {
      let stored: R;
      try {
        stored = await send(creating, body);
      } catch (err) {
        if (creating || !isVersionMismatch(err)) throw err;
        setStale({ theirs: await reread(), body: refused });
        return;
      }
      setStale(null);
      onSaved(stored);
    });
  return {
    stale,
    save: (creating: boolean, body: Rec) => void attempt(creating, body, body),
    overwrite: () => {
      if (stale) void attempt(false, { ...stale.body, version: stale.theirs.version }, stale.body);
    },
    takeTheirs: (): T | null => {
      if (!stale) return null;
      setStale(null);
      return stale.theirs;
    },
  };
}

interface ObjectFrameProps<T extends ObjectFields> {
  /** "team", "workbook": the record's kind in running text. */
  what: string;
  /** "Teams", "Workbooks": the section, and the breadcrumb's first step. */
  section: string;
  /** "/team", "/workbook". */
  base: string;
  /** The page's heading for a new record ("New Team"). */
  newTitle: string;
  record: T;
  creating: boolean;
  form: FormState<T>;
  shown: Mode;
  stale: StaleState<T> | null;
  onReloadTheirs: () => void;
  onOverwrite: () => void;
  /** The "Active" box is offered (to the record's admins). */
  withActive: boolean;
  /** Fields after the common ones (the lock). */
  fields?: ComponentChildren;
  buttons: ComponentChildren;
  /** The tabs below the form, when the caller has a role on the record. */
  tabs?: ComponentChildren;
}

/** A team's or a workbook's page: breadcrumb, heading, the record's fields and buttons, its tabs. */
export function ObjectFrame<T extends ObjectFields>(props: ObjectFrameProps<T>) {
  const { record, creating, form, shown } = props;
  const { values } = form;
  const title = creating ? props.newTitle : record.name;
  const label = props.what.charAt(0).toUpperCase() + props.what.slice(1);
  return (
    <Page
      title={title}
      section={props.section}
      class="object-page"
      before={<Breadcrumb base={props.base} title={props.section} list={creating ? 'all' : listOfRole(record.role)} name={creating ? 'New' : record.name} />}
    >
      <section class="panel object-form" aria-label={label}>
        <FormError text={form.errors.top} />
        {props.stale && (
          <StaleEdit
            what={props.what}
            fields={STALE_FIELDS}
            start={form.start}
            mine={values}
            theirs={props.stale.theirs}
            busy={form.sending}
            onReloadTheirs={props.onReloadTheirs}
            onOverwrite={props.onOverwrite}
          />
        )}
        <TextField label="Name" name="name" mode={shown} value={values.name} error={form.errors.fields.name} onValue={(v) => form.set('name', v)} />
        <TextField
          label="Description"
          name="description"
          mode={shown}
          value={values.description}
          error={form.errors.fields.description}
          onValue={(v) => form.set('description', v)}
        />
        {!creating && (
          <ShowField label="Created" name="created">
            {relativeTime(record.createdDate)}
          </ShowField>
        )}
        {props.withActive && (
          <CheckField label="Active" name="isActive" mode={shown} checked={values.isActive !== false} onChecked={(v) => form.set('isActive', v)} />
        )}
        {props.fields}
        {props.buttons}
      </section>
      {props.tabs && <section class="panel object-tabs">{props.tabs}</section>}
    </Page>
  );
}
