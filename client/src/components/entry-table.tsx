// The member and access tables of the team and workbook pages: one row per
// entry, the add button, the remove button (which marks a stored entry for
// removal and drops a new one, and is hidden on the only admin), the undo of a
// removal until the list is saved, and the list's own message.

import type { ComponentChildren } from 'preact';
import { roleLabel } from '../lib/appdata';
import { OBJECT_ROLES, isOnlyAdmin } from '../lib/entries';
import { DELETE_ACTION, type Rec } from '../lib/changeset';
import { relativeTime } from '../lib/time';
import { SelectField } from './fields';
import { Icon } from './icon';

export interface Column<T> {
  title: string;
  cell: (entry: T, index: number) => ComponentChildren;
}

/** An entry of a member or access list: a role on the object, since a date. */
interface RoleEntry extends Rec {
  role: string;
  roleName?: string;
  createdDate?: string;
  sys_action?: string;
}

/**
 * The Role and Joined columns both lists end with: the role a choice while the list is
 * editable (and the entry not marked for removal), else text.
 */
export function roleAndJoinedColumns<T extends RoleEntry>(editable: boolean, setEntry: (index: number, change: Partial<T>) => void): Column<T>[] {
  return [
    {
      title: 'Role',
      cell: (entry, index) =>
        editable && entry.sys_action !== DELETE_ACTION ? (
          <SelectField
            label="Role"
            hideLabel
            name="role"
            value={entry.role}
            options={OBJECT_ROLES}
            onValue={(role) => setEntry(index, { role, roleName: roleLabel(role) } as Partial<T>)}
          />
        ) : (
          <span>{entry.roleName ?? roleLabel(entry.role)}</span>
        ),
    },
    { title: 'Joined', cell: (entry) => <span class="muted">{relativeTime(entry.createdDate)}</span> },
  ];
}

interface EntryTableProps<T extends Rec> {
  label: string;
  entries: readonly T[];
  columns: readonly Column<T>[];
  /** Editable: the "Actions" column and the add button show. */
  editable: boolean;
  addLabel: string;
  onAdd: () => void;
  removeLabel: string;
  onRemove: (index: number) => void;
  /** Takes back the removal of the stored entry at index. */
  onUndo: (index: number) => void;
  /** The entry's name, for the names of its row's buttons ("Undo removal of Ann"). */
  nameOf: (entry: T) => string;
  /** The list's message (duplicates, no admin). */
  error?: string;
  /** A row's own message. */
  rowError?: (entry: T) => string | undefined;
  rowClass?: (entry: T) => string;
  empty: string;
}

export function EntryTable<T extends Rec>(props: EntryTableProps<T>) {
  const { entries, columns, editable } = props;
  return (
    <div class="entry-table">
      {editable && (
        <div class="buttons table-buttons">
          <button type="button" class="button" onClick={props.onAdd}>
            {props.addLabel}
          </button>
        </div>
      )}
      {props.error && (
        <div class="form-error list-error" role="alert">
          {props.error}
        </div>
      )}
      <div class="table-scroll">
        <table aria-label={props.label}>
          <thead>
            <tr>
              {columns.map((column) => (
                <th key={column.title} scope="col">
                  {column.title}
                </th>
              ))}
              {editable && <th scope="col">Actions</th>}
            </tr>
          </thead>
          <tbody>
            {entries.length === 0 && (
              <tr>
                <td class="empty" colSpan={columns.length + (editable ? 1 : 0)}>
                  {props.empty}
                </td>
              </tr>
            )}
            {entries.map((entry, index) => {
              const removed = entry.sys_action === DELETE_ACTION;
              const error = props.rowError?.(entry);
              const classes = [props.rowClass?.(entry) ?? '', removed ? 'removed' : ''].join(' ').trim();
              return (
                <tr
                  key={(entry.id as string) || (entry._key as string) || `at-${index}`}
                  class={[classes, error ? 'has-error' : ''].join(' ').trim() || undefined}
                >
                  {columns.map((column, at) => (
                    <td key={column.title} data-label={column.title}>
                      {column.cell(entry, index)}
                      {at === 0 && error && (
                        <span class="field-error" role="alert">
                          {error}
                        </span>
                      )}
                    </td>
                  ))}
                  {editable && (
                    <td class="actions" data-label="Actions">
                      {removed ? (
                        <span class="removed-note">
                          <span>removed</span>
                          <button
                            type="button"
                            class="button small"
                            aria-label={`Undo removal of ${props.nameOf(entry) || 'this entry'}`}
                            onClick={() => props.onUndo(index)}
                          >
                            Undo
                          </button>
                        </span>
                      ) : (
                        !isOnlyAdmin(entries, entry) && (
                          <button
                            type="button"
                            class="button small danger icon-only"
                            title={props.removeLabel}
                            aria-label={props.removeLabel}
                            onClick={() => props.onRemove(index)}
                          >
                            <Icon name="close" />
                          </button>
                        )
                      )}
                    </td>
                  )}
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}
