// Notifications shown in a box at the bottom of the page. Each one has a
// close button and goes away by itself after a few seconds.

import { useEffect, useState } from 'preact/hooks';

export type NoticeKind = 'error' | 'success' | 'info' | 'warning';

export interface Notice {
  id: number;
  kind: NoticeKind;
  text: string;
}

export const NOTICE_TIMEOUT_MS = 5000;

let notices: Notice[] = [];
let lastId = 0;
const subscribers = new Set<(list: Notice[]) => void>();

function publish(): void {
  for (const subscriber of [...subscribers]) subscriber(notices);
}

/** Shows a notification; returns its id. */
export function notify(kind: NoticeKind, text: string, timeoutMs = NOTICE_TIMEOUT_MS): number {
  const id = ++lastId;
  notices = [...notices, { id, kind, text }];
  publish();
  setTimeout(() => dismiss(id), timeoutMs);
  return id;
}

export function dismiss(id: number): void {
  const rest = notices.filter((notice) => notice.id !== id);
  if (rest.length === notices.length) return;
  notices = rest;
  publish();
}

export function NotificationBox() {
  const [list, setList] = useState<Notice[]>(notices);
  useEffect(() => {
    subscribers.add(setList);
    setList(notices);
    return () => {
      subscribers.delete(setList);
    };
  }, []);
  if (list.length === 0) return null;
  return (
    <div class="notifications" aria-live="polite">
      {list.map((notice) => (
        <div
          key={notice.id}
          class={`notice notice-${notice.kind}`}
          role={notice.kind === 'error' ? 'alert' : 'status'}
        >
          <span class="notice-text">{notice.text}</span>
          <button
            type="button"
            class="notice-close"
            title="Close"
            aria-label="Close"
            onClick={() => dismiss(notice.id)}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
