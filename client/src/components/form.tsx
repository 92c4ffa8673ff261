// The form machinery every editing page shares: display modes and their
// buttons, the starting and edited values, errors from validation and from
// the server, and the move of the focus to the first invalid field.

import { useRef, useState } from 'preact/hooks';
import { NO_ERRORS, serverErrors, type FormErrors } from '../lib/errors';
import type { Mode } from './fields';
import { Icon } from './icon';
import { type Question, ask } from './question';

export { NO_ERRORS, serverErrors, type FormErrors };

/**
 * Moves the focus to the first field marked invalid once the page shows the marks, so that a
 * keyboard or screen reader user lands where the problem is.
 */
export function focusFirstInvalid(): void {
  requestAnimationFrame(() => {
    const field = document.querySelector<HTMLElement>('main [aria-invalid="true"], main .has-error input, main .has-error select');
    field?.focus();
  });
}

export const CONFIRM_REFRESH = 'All pending changes will be lost. Proceed?';
export const CONFIRM_CANCEL = 'Are you sure you want to discard any pending changes?';
export const CONFIRM_DELETE = 'Are you sure you want to delete?';

export const REFRESH_QUESTION: Question = {
  title: 'Discard your changes?',
  text: CONFIRM_REFRESH,
  confirm: 'Discard changes and refresh',
  danger: true,
};
export const CANCEL_QUESTION: Question = {
  title: 'Discard your changes?',
  text: CONFIRM_CANCEL,
  confirm: 'Discard changes',
  danger: true,
};
/** The question of "Delete" for an object called `name`. */
export function deleteQuestionFor(name: string): Question {
  return { title: `Delete ${name}?`, text: CONFIRM_DELETE, confirm: `Delete ${name}`, danger: true };
}

export interface FormState<T> {
  start: T;
  values: T;
  set: <K extends keyof T>(key: K, value: T[K]) => void;
  /** Replaces both the starting and the edited values (after a load or a save). */
  load: (values: T) => void;
  /**
   * As load, for a newer record that arrived by itself: unless the person has changed the
   * values, so that nothing typed is replaced under them.
   */
  loadUnlessChanged: (values: T) => void;
  /** Back to the starting values, errors cleared. */
  reset: () => void;
  changed: boolean;
  errors: FormErrors;
  setErrors: (errors: FormErrors) => void;
  sending: boolean;
  /** Runs send while the form shows view mode; its failure lands on the form. */
  submit: (send: () => Promise<void>) => Promise<void>;
}

export function useForm<T extends object>(initial: T): FormState<T> {
  const [start, setStart] = useState<T>(initial);
  const [values, setValues] = useState<T>(initial);
  const [errors, setErrors] = useState<FormErrors>(NO_ERRORS);
  const [sending, setSending] = useState(false);
  const changed = JSON.stringify(start) !== JSON.stringify(values);
  // What the form holds now, ahead of the next render: a record that arrives between typing
  // and that render must see the typing.
  const held = useRef({ start: initial, values: initial });
  const load = (next: T) => {
    held.current = { start: next, values: next };
    setStart(next);
    setValues(next);
    setErrors(NO_ERRORS);
  };
  return {
    start,
    values,
    set: (key, value) => {
      held.current = { ...held.current, values: { ...held.current.values, [key]: value } };
      setValues(held.current.values);
      // A field's message goes as soon as the field is changed; the next check says anew.
      setErrors((old) => {
        if (!(key in old.fields)) return old;
        const fields = { ...old.fields };
        delete fields[key as string];
        return { ...old, fields };
      });
    },
    load,
    loadUnlessChanged: (next) => {
      if (JSON.stringify(held.current.start) === JSON.stringify(held.current.values)) load(next);
    },
    reset: () => {
      held.current = { ...held.current, values: held.current.start };
      setValues(held.current.start);
      setErrors(NO_ERRORS);
    },
    changed,
    errors,
    setErrors,
    sending,
    submit: async (send) => {
      setSending(true);
      setErrors(NO_ERRORS);
      try {
        await send();
      } catch (err) {
        setErrors(serverErrors(err));
      } finally {
        setSending(false);
      }
    },
  };
}

export function FormError({ text }: { text?: string }) {
  if (!text) return null;
  return (
    <div class="form-error" role="alert">
      {text}
    </div>
  );
}

interface FormButtonsProps {
  mode: Mode;
  changed: boolean;
  sending?: boolean;
  onRefresh?: () => void;
  onCancel?: () => void;
  onSave?: () => void;
  onUpdate?: () => void;
  /** Path of the page; "Edit" goes to it followed by "/edit". */
  editPath?: string;
  onEdit?: (path: string) => void;
  onDelete?: () => void;
  /** The question "Delete" asks first. */
  deleteQuestion?: Question;
}

/** The buttons of an editing form, as its mode offers them. */
export function FormButtons(props: FormButtonsProps) {
  const { mode, changed, sending } = props;
  const shown: Mode = sending ? 'view' : mode;
  return (
    <div class="buttons form-buttons">
      {props.onRefresh && (
        <button
          type="button"
          class="button icon quiet"
          title="Refresh"
          aria-label="Refresh"
          disabled={sending}
          onClick={() => {
            if (!changed) props.onRefresh!();
            else void ask(REFRESH_QUESTION).then((yes) => yes && props.onRefresh!());
          }}
        >
          <Icon name="refresh" />
          <span>Refresh</span>
        </button>
      )}
      {shown !== 'view' && props.onCancel && (
        <button
          type="button"
          class="button"
          onClick={() => {
            if (!changed) props.onCancel!();
            else void ask(CANCEL_QUESTION).then((yes) => yes && props.onCancel!());
          }}
        >
          Cancel
        </button>
      )}
      {shown === 'create' && props.onSave && (
        <button type="button" class={changed ? 'button primary' : 'button'} onClick={props.onSave}>
          Save
        </button>
      )}
      {shown === 'edit' && props.onUpdate && (
        <button type="button" class="button primary" disabled={!changed} onClick={props.onUpdate}>
          Update
        </button>
      )}
      {shown === 'view' && props.editPath !== undefined && props.onEdit && (
        <button type="button" class="button" disabled={sending} onClick={() => props.onEdit!(`${props.editPath!.replace(/\/+$/, '')}/edit`)}>
          Edit
        </button>
      )}
      {shown === 'view' && props.onDelete && (
        <button
          type="button"
          class="button danger"
          disabled={sending}
          onClick={() => {
            void ask(props.deleteQuestion ?? deleteQuestionFor('this record')).then((yes) => yes && props.onDelete!());
          }}
        >
          Delete
        </button>
      )}
    </div>
  );
}
