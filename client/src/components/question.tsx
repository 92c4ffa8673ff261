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

interface Pending extends Question {
  id: number;
  answer: (yes: boolean) => void;
}

const pending = signal<Pending | null>(null);
let lastId = 0;

/**
 * Asks `question` in the page's dialog; resolves to true when the person chose the yes button,
 * false for the no button, Escape, or a newer question that took the dialog's place.
 */
export function ask(question: Question): Promise<boolean> {
  pending.value?.answer(false);
  return new Promise<boolean>((resolve) => {
    const id = ++lastId;
    pending.value = {
      ...question,
      id,
      answer: (yes) => {
        if (pending.value?.id === id) pending.value = null;
        resolve(yes);
      },
    };
  });
}

/** The one place questions are shown; the shell renders it once. */
export function QuestionHost() {
  const question = pending.value;
  const dialog = useRef<HTMLDialogElement>(null);
  const noButton = useRef<HTMLButtonElement>(null);
  // The element that had focus before the question, given it back after the answer.
  const before = useRef<Element | null>(null);

  useEffect(() => {
    const el = dialog.current;
    if (!el || !question) return undefined;
    before.current = document.activeElement;
    el.returnValue = '';
    if (!el.open) el.showModal();
    // No is the safe default: Enter on a question asked by surprise loses nothing.
    noButton.current?.focus();
    return () => {
      if (el.open) el.close();
      const back = before.current as HTMLElement | null;
      if (back && back.isConnected && typeof back.focus === 'function') back.focus();
    };
  }, [question?.id]);

  if (!question) return null;
  const onClose = () => question.answer(dialog.current?.returnValue === 'yes');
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
      onCancel={() => {
        if (dialog.current) dialog.current.returnValue = 'no';
      }}
    >
      <form method="dialog">
        <h2 id="question-title">{question.title}</h2>
        <p id="question-text">{question.text}</p>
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
