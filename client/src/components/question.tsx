// The client's own questions: a modal dialog on the native <dialog> element (the rest of the
// page is inert while it is open, so focus stays in it), Escape or "Cancel" says no, and the
// button that says yes names what it does and to what ("Delete Q3 plan").

import { signal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';

export interface Question {
  /** The dialog's heading, a short question ("Delete this workbook?"). */
  title: string;
  /** What happens when the answer is yes. */
  text: string;
  /** The yes button: the action and its object. */
  confirm: string;
  /** The no button ("Cancel" unless given). */
  cancel?: string;
  /** The yes loses or removes something: the button is shown as dangerous. */
  danger?: boolean;
}

/** A question answered with a text. */
export interface TextQuestion extends Question {
  /** The field's label and its first value. */
  label: string;
  value: string;
  maxLength?: number;
}

interface Pending extends Question {
  id: number;
  field?: { label: string; value: string; maxLength?: number };
  answer: (yes: boolean, text: string) => void;
}

const pending = signal<Pending | null>(null);
let lastId = 0;

/**
 * Asks `question` in the page's dialog; resolves to true when the person chose the yes button,
 * false for the no button, Escape, or a newer question that took the dialog's place.
 */
export function ask(question: Question): Promise<boolean> {
  return open(question, undefined).then(({ yes }) => yes);
}

/** Asks for a text in the page's dialog; resolves to it, or null when the answer was no. */
export function askText(question: TextQuestion): Promise<string | null> {
  const { label, value, maxLength, ...rest } = question;
  return open(rest, { label, value, maxLength }).then(({ yes, text }) => (yes ? text : null));
}

function open(question: Question, field: Pending['field']): Promise<{ yes: boolean; text: string }> {
  pending.value?.answer(false, '');
  return new Promise((resolve) => {
    const id = ++lastId;
    pending.value = {
      ...question,
      id,
      field,
      answer: (yes, text) => {
        if (pending.value?.id === id) pending.value = null;
        resolve({ yes, text });
      },
    };
  });
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * The keydown handler of a modal dialog: Tab past its last control comes back to its first
 * (and Shift+Tab the other way), so the focus never leaves for the browser's own bar either.
 */
export function keepFocusIn(event: KeyboardEvent): void {
  if (event.key !== 'Tab') return;
  const box = event.currentTarget as HTMLElement;
  const controls = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.offsetParent !== null);
  if (controls.length === 0) return;
  const first = controls[0]!;
  const last = controls[controls.length - 1]!;
  const at = document.activeElement;
  if (event.shiftKey && (at === first || !box.contains(at))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (at === last || !box.contains(at))) {
    event.preventDefault();
    first.focus();
  }
}

/** The one place questions are shown; the shell renders it once. */
export function QuestionHost() {
  const question = pending.value;
  const dialog = useRef<HTMLDialogElement>(null);
  const noButton = useRef<HTMLButtonElement>(null);
  const input = useRef<HTMLInputElement>(null);
  // The element that had focus before the question, given it back after the answer.
  const before = useRef<Element | null>(null);

  useEffect(() => {
    const el = dialog.current;
    if (!el || !question) return undefined;
    before.current = document.activeElement;
    el.returnValue = '';
    if (!el.open) el.showModal();
    // No is the safe default: Enter on a question asked by surprise loses nothing. A text
    // question starts in its field, where Enter means yes.
    if (input.current) input.current.select();
    else noButton.current?.focus();
    return () => {
      if (el.open) el.close();
      const back = before.current as HTMLElement | null;
      if (back && back.isConnected && typeof back.focus === 'function') back.focus();
    };
  }, [question?.id]);

  if (!question) return null;
  const onClose = () => question.answer(dialog.current?.returnValue === 'yes', input.current?.value ?? '');
  return (
    // A new question gets a new element: the close event of the one before cannot answer it.
    <dialog
      key={question.id}
      ref={dialog}
      class="question"
      role="alertdialog"
      aria-labelledby="question-title"
      aria-describedby="question-text"
      onClose={onClose}
      onKeyDown={keepFocusIn}
      onCancel={() => {
        if (dialog.current) dialog.current.returnValue = 'no';
      }}
    >
      <form method="dialog">
        <h2 id="question-title">{question.title}</h2>
        <p id="question-text">{question.text}</p>
        {question.field && (
          <label class="field question-field">
            <span>{question.field.label}</span>
            <input
              ref={input}
              type="text"
              defaultValue={question.field.value}
              maxLength={question.field.maxLength}
              onKeyDown={(event) => {
                // Enter in the field answers yes (a form's implicit submission has no button value).
                if (event.key === 'Enter') {
                  event.preventDefault();
                  dialog.current?.close('yes');
                }
              }}
            />
          </label>
        )}
        <div class="buttons">
          <button type="submit" value="yes" class={question.danger ? 'button danger' : 'button primary'}>
            {question.confirm}
          </button>
          <button ref={noButton} type="submit" value="no" class="button">
            {question.cancel ?? 'Cancel'}
          </button>
        </div>
      </form>
    </dialog>
  );
}
