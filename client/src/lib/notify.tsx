// Notifications in a box at the bottom of the page: error, success, info and
// warning, each with a close button, removed after five seconds.

import { signal } from '@preact/signals';
import type { ComponentChildren } from 'preact';
import { Icon } from '../components/icon';

export type NoticeKind = 'error' | 'success' | 'info' | 'warning';

export interface Notice {
  id: number;
  kind: NoticeKind;
  body: ComponentChildren;
}

export const NOTICE_TIMEOUT_MS = 5000;

export const notices = signal<Notice[]>([]);
let lastId = 0;

/** Shows a notification for `timeoutMs` (five seconds unless given); returns its id. */
export function notify(kind: NoticeKind, body: ComponentChildren, timeoutMs = NOTICE_TIMEOUT_MS): number {
  const id = ++lastId;
  notices.value = [...notices.value, { id, kind, body }];
  setTimeout(() => dismiss(id), timeoutMs);
  return id;
}

export function dismiss(id: number): void {
  notices.value = notices.value.filter((notice) => notice.id !== id);
}

export function NotificationBox() {
  const list = notices.value;
  return (
    <div class="notifications" aria-live="polite">
      {list.map((notice) => (
        <div key={notice.id} class={`notice notice-${notice.kind}`} role={notice.kind === 'error' ? 'alert' : 'status'}>
          <span class="notice-text">{notice.body}</span>
          <button type="button" class="notice-close" title="Close" aria-label="Close" onClick={() => dismiss(notice.id)}>
            <Icon name="close" />
          </button>
        </div>
      ))}
    </div>
  );
}
