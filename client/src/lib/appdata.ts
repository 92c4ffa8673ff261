// The app-init record, the current user and the per-user caches, as signals
// shared by every page.

import { endpoints } from './endpoints';
import { computed, signal } from '@preact/signals';
import { get, whenRefused } from './api';
import { dropAllCached } from './store';

export interface User {
  id: string;
  name: string;
  role: string;
  email: string;
}

/** Options for Sign-in with Google (Google Identity Services). */
export interface GoogleOptions {
  client_id: string;
  login_uri: string;
  itp_support: boolean;
  use_fedcm_for_prompt: boolean;
  ux_mode?: string;
  [key: string]: unknown;
}

export interface LibraryLocations {
  lib?: string;
  designer_lib?: string;
}

export interface AppData {
  production: boolean;
  localusers: boolean;
  /** Whether a person may create a local account (absent from older services: yes). */
  signup?: boolean;
  gloptions: GoogleOptions;
  ostrelle: LibraryLocations;
  /** Single sign-on through an OpenID Connect provider, when one is configured. */
  oidc?: { name: string; login_uri: string } | null;
  /** The current user; signed in when "id" is non-empty. */
  user: User;
}

export const EMPTY_USER: User = { id: '', name: '', role: '', email: '' };

/** The app-init record, null until it arrived. */
export const appData = signal<AppData | null>(null);

/** The signed-in user (EMPTY_USER when nobody is). */
export const currentUser = signal<User>(EMPTY_USER);

export const signedIn = computed(() => isSignedIn(currentUser.value));

// The app-init record the page's start asked for, taken over by the first loadAppData.
let early: Promise<AppData> | undefined;

/**
 * Asks for the app-init record at once, before the app is drawn: every page waits for it.
 * index.html preloads the same request while the page's script is still on its way, and this
 * request (no CSRF header: the route needs none, and a preload carries none) takes that reply
 * over. Resolves or fails as loadAppData will.
 */
export function startAppData(): Promise<AppData> {
  if (!early) {
    const reply = fetch(endpoints.appInit, { method: 'GET', credentials: 'same-origin' });
    early = get<AppData>(endpoints.appInit, undefined, { started: reply });
    // A failure surfaces through loadAppData, never as unhandled.
    early.catch(() => undefined);
  }
  return early;
}

/** The app-init record: the request startAppData made the first time, a new request after. */
export function loadAppData(): Promise<AppData> {
  const started = early;
  early = undefined;
  return started ?? get<AppData>(endpoints.appInit);
}

export function isSignedIn(user: User | undefined | null): user is User {
  return !!user && typeof user.id === 'string' && user.id !== '';
}

/** May people use local (e-mail and password) accounts here? */
export function localAccountsAllowed(app: AppData): boolean {
  return !app.production || app.localusers;
}

// Roles as the client tests them (the system role of the current user).
export const isAdmin = (user: User) => user.role === 'admin';
export const isManager = (user: User) => user.role === 'manager' || isAdmin(user);
export const isEditor = (user: User) => user.role === 'editor' || isManager(user);

export const ROLE_LABELS: Record<string, string> = {
  admin: 'Admin',
  manager: 'Manager',
  editor: 'Editor',
  viewer: 'Viewer',
};

/** Choices of a system role, highest first. */
export const ROLE_CHOICES = ['admin', 'manager', 'editor', 'viewer'] as const;

export function roleLabel(role: string): string {
  return ROLE_LABELS[role] ?? (role === '' ? 'None' : role);
}

// A refusal of rights may mean the person's role changed (another admin's change, or their own):
// the app-init record says who the session is now, and the navigation and the routes follow.
let rereading = false;
whenRefused((url) => {
  if (rereading || url === endpoints.appInit || !isSignedIn(currentUser.value)) return;
  rereading = true;
  get<AppData>(endpoints.appInit)
    .then(
      (app) => followAccount(app.user),
      () => undefined,
    )
    .finally(() => {
      rereading = false;
    });
});

/**
 * Takes over what the service says of the signed-in person now: a changed role (or a session
 * that became someone else's, or nobody's) replaces the current user; the same one changes nothing.
 */
export function followAccount(user: User): void {
  const now = currentUser.value;
  if (user.id === now.id && user.role === now.role && user.name === now.name) return;
  if (!isSignedIn(user)) {
    location.assign('/');
    return;
  }
  setCurrentUser(user);
}

/** Switches the current user in place (Google sign-in, impersonation): every cache goes. */
export function setCurrentUser(user: User): void {
  dropAllCached();
  currentUser.value = { ...EMPTY_USER, ...user };
}
