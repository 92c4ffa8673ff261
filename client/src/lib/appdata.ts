// The app-init record, the current user and the per-user caches, as signals
// shared by every page.

import { computed, signal } from '@preact/signals';
import { get } from './api';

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
  gloptions: GoogleOptions;
  ostrelle: LibraryLocations;
  /** The current user; signed in when "id" is non-empty. */
  user: User;
}

export const INIT_URL = '/view/api/app/init';

export const EMPTY_USER: User = { id: '', name: '', role: '', email: '' };

/** The app-init record, null until it arrived. */
export const appData = signal<AppData | null>(null);

/** The signed-in user (EMPTY_USER when nobody is). */
export const currentUser = signal<User>(EMPTY_USER);

export const signedIn = computed(() => isSignedIn(currentUser.value));

export function loadAppData(): Promise<AppData> {
  return get<AppData>(INIT_URL);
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

// Fetched lists, per signed-in user (my teams, recent workbooks ...) or per
// object. An entry is reused until a refresh drops it or the user changes.
const cache = new Map<string, Promise<unknown>>();

/** The cached load of key, started by load() the first time. A failed load is not kept. */
export function cached<T>(key: string, load: () => Promise<T>): Promise<T> {
  let entry = cache.get(key) as Promise<T> | undefined;
  if (!entry) {
    entry = load();
    cache.set(key, entry);
    entry.catch(() => {
      if (cache.get(key) === entry) cache.delete(key);
    });
  }
  return entry;
}

/** Replaces a cached value (after a merge of a reply). */
export function setCached<T>(key: string, value: T): void {
  cache.set(key, Promise.resolve(value));
}

/** Is key cached (loaded or loading)? */
export function hasCached(key: string): boolean {
  return cache.has(key);
}

export function dropCached(key: string): void {
  cache.delete(key);
}

/** Switches the current user in place (Google sign-in, impersonation): every cache goes. */
export function setCurrentUser(user: User): void {
  cache.clear();
  currentUser.value = { ...EMPTY_USER, ...user };
}
