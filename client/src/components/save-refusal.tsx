// The designer's answer to a refused save: who holds the lock, or who saved
// since the person opened the workbook, and what the person can do about it
// without losing their work.

import { useEffect, useRef } from 'preact/hooks';
import type { SaveRefusal } from '../lib/save-refusal';
import { keepFocusIn } from './question';
import { SignInPanel } from './signin-panel';

export const NOT_SAVED = 'Your changes were not saved';
export const LOCKED_ADVICE = 'Someone else holds the edit lock now. Download your version to keep your changes.';
export const CONFLICT_ADVICE = 'Keep your changes in a file, save them over the newer version (it stays in the history), or load the newer version.';
export const SIGNED_OUT_ADVICE = 'Your changes are still here. Sign in again and they are saved, or download your version.';
export const FAILED_ADVICE = 'Your changes are still here. Download your version to keep them, or try again.';

const ADVICE: Record<SaveRefusal['kind'], string> = {
  locked: LOCKED_ADVICE,
  conflict: CONFLICT_ADVICE,
  'signed-out': SIGNED_OUT_ADVICE,
  failed: FAILED_ADVICE,
};

interface SaveRefusalDialogProps {
  refusal: SaveRefusal;
  /** An overwrite or a reload is under way. */
  busy: boolean;
  onDownload: () => void;
  onOverwrite: () => void;
  onReload: () => void;
  /** The same save again (a failure), or after signing in again (a session that ended). */
  onRetry: () => void;
  onClose: () => void;
}

export function SaveRefusalDialog({ refusal, busy, onDownload, onOverwrite, onReload, onRetry, onClose }: SaveRefusalDialogProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const first = useRef<HTMLButtonElement>(null);
  // A modal dialog: the rest of the page is inert while it is open, so focus stays in it.
  useEffect(() => {
    const el = dialog.current;
    if (el && !el.open) el.showModal();
    return () => el?.close();
  }, []);
  // The choice is the next thing the person must deal with.
  useEffect(() => first.current?.focus(), [refusal]);
  return (
    <dialog
      ref={dialog}
      class="save-refusal"
      role="alertdialog"
      aria-labelledby="save-refusal-title"
      aria-describedby="save-refusal-text"
      onKeyDown={keepFocusIn}
      onCancel={(event) => {
        // Escape closes it through the page's state, never behind the page's back.
        event.preventDefault();
        if (!busy) onClose();
      }}
    >
      <h2 id="save-refusal-title">{NOT_SAVED}</h2>
      <div id="save-refusal-text">
        <p class="save-refusal-reason">{refusal.message}</p>
        <p>{ADVICE[refusal.kind]}</p>
      </div>
      {refusal.kind === 'signed-out' && <SignInPanel onSignedIn={onRetry} />}
      <div class="buttons">
        <button ref={first} type="button" class="button primary" onClick={onDownload}>
          Download my version
        </button>
        {refusal.kind === 'conflict' && (
          <>
            <button type="button" class="button danger" disabled={busy} onClick={onOverwrite}>
              Overwrite
            </button>
            <button type="button" class="button" disabled={busy} onClick={onReload}>
              Reload theirs
            </button>
          </>
        )}
        {refusal.kind === 'failed' && (
          <button type="button" class="button" disabled={busy} onClick={onRetry}>
            Try again
          </button>
        )}
        <button type="button" class="button" disabled={busy} onClick={onClose}>
          {refusal.kind === 'conflict' ? 'Cancel' : 'Close'}
        </button>
      </div>
    </dialog>
  );
}
