// A workbook's live events while a page shows it: who else is here, the lock, new versions and
// the caller's access, from the service's event stream. The browser reconnects a broken
// stream by itself (resuming after the last event it saw); the page says "Live updates
// paused" only when the stream has been away for PAUSED_AFTER_MS.

import { useEffect, useRef, useState } from 'preact/hooks';
import { endpoints } from './endpoints';
import { relativeTime } from './time';

export const PAUSED_AFTER_MS = 30_000;
export const TEXT_PAUSED = 'Live updates paused';
/** How long after a refused or closed stream a new one is opened. */
const REOPEN_MS = 5_000;

export interface Person {
  id: string;
  name: string;
  mode: 'editing' | 'viewing';
}

export interface LockEvent {
  holder: { id: string; name: string; since: string } | null;
  /** "current" for the state as the stream opened, else what changed it. */
  change: 'current' | 'taken' | 'released' | 'forced';
  by?: { id: string; name: string } | null;
  previous?: string | null;
}

export interface SavedEvent {
  contentVersion: number;
  by: { id: string; name: string } | null;
  at: string;
  change: 'saved' | 'restored';
}

export interface LiveState {
  people: Person[];
  lock: LockEvent | null;
  /** True once the stream has been away for PAUSED_AFTER_MS. */
  paused: boolean;
  /** The caller's role on the workbook is gone (the stream has ended for good). */
  accessLost: boolean;
}

export interface LiveHandlers {
  onLock?: (event: LockEvent) => void;
  onSaved?: (event: SavedEvent) => void;
  onAccess?: (role: string | null) => void;
}

/** Parses an event's data; null when it is not a JSON object. */
function dataOf<T>(event: MessageEvent): T | null {
  try {
    const value = JSON.parse(String(event.data)) as unknown;
    return value && typeof value === 'object' ? (value as T) : null;
  } catch {
    return null;
  }
}

/**
 * Subscribes to workbook `id`'s events while the calling component is mounted (nothing for an
 * empty id or where the browser has no EventSource). Handlers are read when an event comes, so
 * they may change from render to render.
 */
export function useWorkbookEvents(id: string | null | undefined, mode: 'editing' | 'viewing', handlers: LiveHandlers = {}): LiveState {
  const [state, setState] = useState<LiveState>({ people: [], lock: null, paused: false, accessLost: false });
  const latest = useRef(handlers);
  latest.current = handlers;

  useEffect(() => {
    if (!id || typeof EventSource === 'undefined') return undefined;
    let source: EventSource | null = null;
    let reopen: ReturnType<typeof setTimeout> | undefined;
    let ended = false;
    let awaySince: number | null = Date.now();
    const set = (patch: Partial<LiveState>) => setState((s) => ({ ...s, ...patch }));

    const open = () => {
      const es = new EventSource(endpoints.workbookEvents(id, mode), { withCredentials: true });
      source = es;
      es.onopen = () => {
        awaySince = null;
        set({ paused: false });
      };
      es.onerror = () => {
        awaySince ??= Date.now();
        // Refused (a lapsed session, too many streams) or ended: the browser gives up on
        // this one, so a new one is opened a little later.
        if (es.readyState === EventSource.CLOSED && !ended) {
          reopen = setTimeout(open, REOPEN_MS);
        }
      };
      es.addEventListener('presence', (event) => {
        const data = dataOf<{ people?: Person[] }>(event as MessageEvent);
        if (data?.people) set({ people: data.people });
      });
      es.addEventListener('lock', (event) => {
        const data = dataOf<LockEvent>(event as MessageEvent);
        if (!data) return;
        set({ lock: data });
        latest.current.onLock?.(data);
      });
      es.addEventListener('saved', (event) => {
        const data = dataOf<SavedEvent>(event as MessageEvent);
        if (data) latest.current.onSaved?.(data);
      });
      es.addEventListener('access', (event) => {
        const data = dataOf<{ role: string | null }>(event as MessageEvent);
        if (!data) return;
        latest.current.onAccess?.(data.role);
        if (data.role === null) {
          ended = true;
          es.close();
          set({ accessLost: true });
        }
      });
    };
    open();
    const watch = setInterval(() => {
      if (awaySince !== null && !ended && Date.now() - awaySince >= PAUSED_AFTER_MS) set({ paused: true });
    }, 1_000);
    return () => {
      ended = true;
      clearInterval(watch);
      clearTimeout(reopen);
      source?.close();
    };
  }, [id, mode]);

  return state;
}

/** The people other than `selfId`, as the page shows them. */
export function others(people: Person[], selfId: string): Person[] {
  return people.filter((p) => p.id !== selfId);
}

/** "AB" for "Ada Byron", "AD" for "ada@example.test". */
export function initials(name: string): string {
  const words = name.split(/[\s@._-]+/).filter(Boolean);
  const letters = words.length > 1 ? words[0][0] + words[1][0] : (words[0] ?? '?').slice(0, 2);
  return letters.toUpperCase();
}

/** What the designer says when its lock has gone: who took it away, and who holds it now. */
export function lockLostText(event: LockEvent): string {
  const by = event.by?.name;
  const first =
    event.change === 'forced'
      ? `${by ?? 'A workbook admin'} took the lock away from you.`
      : event.change === 'released'
        ? `The lock was released${by ? ` by ${by}` : ''}.`
        : 'You no longer hold the lock of this workbook.';
  const now = event.holder ? ` ${event.holder.name || 'Another user'} holds it now.` : '';
  return `${first}${now} Your changes are still here and have not been saved.`;
}

/** "A newer version was saved by Ana 2 minutes ago —", before the Reload button. */
export function newerVersionText(event: SavedEvent, now: Date = new Date()): string {
  const who = event.by?.name ? ` by ${event.by.name}` : '';
  const when = relativeTime(event.at, now);
  return `A newer version was saved${who}${when ? ` ${when}` : ''} —`;
}

/** The lock field's text: the holder by name when the live events know them. */
export function lockFieldText(lockedBy: string, selfId: string, holder: LockEvent['holder'] | undefined, now: Date = new Date()): string {
  if (lockedBy === selfId) return 'Locked by you in the designer';
  if (holder && holder.id === lockedBy && holder.name) {
    const when = relativeTime(holder.since, now);
    return `Locked: ${holder.name} is editing it in the designer${when ? ` (started ${when})` : ''}`;
  }
  return 'Locked: another user is editing it in the designer';
}
