// Asking before unsaved changes are dropped: a page with pending changes says
// so with useUnsavedChangesGuard, and while it does, leaving it by a link of
// the app, by the browser's back and forward buttons, by a reload or by
// closing the tab first asks the person. Leaving by the page's own buttons
// (Cancel, Unlock) is the page's business: those ask their own questions.
// The page's own dialog asks (the browser's own question only on unload): the
// move is held meanwhile and made once the answer is yes.

import { useLayoutEffect, useRef } from 'preact/hooks';
import { type Question, ask } from '../components/question';

export const CONFIRM_LEAVE_UNSAVED = 'Pending changes will be lost, do you want to proceed?';

/** The one question before unsaved changes are left behind. */
export const LEAVE_QUESTION: Question = {
  title: 'Leave without saving?',
  text: CONFIRM_LEAVE_UNSAVED,
  confirm: 'Leave without saving',
  cancel: 'Stay on this page',
  danger: true,
};

/** The path of an in-app link a click follows, or undefined for clicks the browser handles itself. */
export function inAppLinkTarget(event: MouseEvent, origin: string = location.origin): string | undefined {
  return inAppLink(event, origin)?.target;
}

/** The in-app link a click follows and its path, or undefined for clicks the browser handles itself. */
function inAppLink(event: MouseEvent, origin: string = location.origin): { link: HTMLAnchorElement; target: string } | undefined {
  if (event.defaultPrevented || event.button !== 0) return undefined;
  if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return undefined;
  const link = event.composedPath().find((el): el is HTMLAnchorElement => (el as Element).nodeName === 'A' && !!(el as HTMLAnchorElement).href);
  if (!link) return undefined;
  const href = link.getAttribute('href') ?? '';
  // Other sites, new tabs and downloads leave this page alone or unload it
  // (which the browser's own question covers); "#" links stay on it.
  if (link.origin !== origin || href.startsWith('#') || link.download || !/^(_?self)?$/i.test(link.target)) return undefined;
  return { link, target: link.pathname + link.search };
}

export interface UnsavedChangesGuard {
  /**
   * Lets the page go without asking: for a way out the page has asked about
   * itself (its own Cancel), or one that keeps the changes.
   */
  release: () => void;
}

// The in-app router listens for popstate on window as well, and listeners on
// the event's own target run in the order they were added, whatever their
// phase: the one listener of the guards is added when this module loads,
// before the router starts (main.tsx imports it first), and asks the guards
// of the pages shown. A guard returns false to keep the page.
const popStateGuards = new Set<(event: PopStateEvent) => boolean>();
if (typeof window !== 'undefined') {
  window.addEventListener(
    'popstate',
    (event) => {
      for (const guard of [...popStateGuards]) {
        if (!guard(event)) {
          event.stopImmediatePropagation();
          return;
        }
      }
    },
    true,
  );
}

/**
 * While `dirty`, asks `question` before the page is left; a "no" keeps the
 * person on the page with the changes. Link clicks are caught on window in
 * the capture phase, before the in-app router sees them (it listens on window
 * in the bubble phase), and held there while the question is open: a "yes"
 * clicks the link again, with the guard released.
 */
export function useUnsavedChangesGuard(dirty: boolean, question: Question = LEAVE_QUESTION): UnsavedChangesGuard {
  // The address of the guarded page: on popstate the browser has already left it.
  const here = useRef(location.pathname + location.search);
  here.current = location.pathname + location.search;
  const released = useRef(false);

  // In the commit that draws the change, not after the paint: from the moment the page shows
  // unsaved work, a click or the back button already meets the guard.
  useLayoutEffect(() => {
    if (!dirty) return undefined;
    released.current = false;
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (released.current) return;
      event.preventDefault();
      // Older browsers show the question only when returnValue is set.
      event.returnValue = '';
    };
    const onClick = (event: MouseEvent) => {
      if (released.current) return;
      const found = inAppLink(event);
      if (found === undefined || found.target === here.current) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      void ask(question).then((yes) => {
        if (!yes) return;
        released.current = true;
        found.link.click();
      });
    };
    const onPopState = () => {
      if (released.current) return true;
      if (location.pathname + location.search === here.current) return true;
      // Back where the person was while the question is open; the router never
      // saw the move. The entry the person aimed for is now the one before.
      history.pushState(null, '', here.current);
      void ask(question).then((yes) => {
        if (!yes) return;
        released.current = true;
        history.back();
      });
      return false;
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    window.addEventListener('click', onClick, true);
    popStateGuards.add(onPopState);
    return () => {
      window.removeEventListener('beforeunload', onBeforeUnload);
      window.removeEventListener('click', onClick, true);
      popStateGuards.delete(onPopState);
    };
  }, [dirty, question]);

  return {
    release: () => {
      released.current = true;
    },
  };
}
