// Application data from the service's init call, and the page globals and
// style sheets of the analytics library derived from it.

import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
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
}

export interface LibraryLocations {
  lib: string;
  designer_lib: string;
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

export const AppDataContext = createContext<AppData | null>(null);

export function useAppData(): AppData {
  const app = useContext(AppDataContext);
  if (!app) throw new Error('useAppData outside of AppDataContext');
  return app;
}

/** Ids of the library's style sheet elements (also used in index.html). */
export const LIBRARY_STYLESHEETS = [
  { id: 'ostrelle-theme-light', path: '/dist/styles/themes/light.css', disabled: false },
  { id: 'ostrelle-theme-dark', path: '/dist/styles/themes/dark.css', disabled: true },
  { id: 'ostrelle-index-css', path: '/dist/index.css', disabled: false },
] as const;

const trimSlash = (url: string) => url.replace(/\/+$/, '');

/**
 * The library location the page was built or served with, read from the
 * light theme link of index.html; used when the service names none.
 */
function libraryFromPage(): string | undefined {
  const link = document.getElementById(LIBRARY_STYLESHEETS[0].id);
  const href = link?.getAttribute('href');
  const suffix = LIBRARY_STYLESHEETS[0].path;
  return href && href.endsWith(suffix) ? href.slice(0, -suffix.length) : undefined;
}

/**
 * Publishes the library locations as window.ostrelle_lib and
 * window.ostrelle_designer_lib, and adds the library's style sheets (light
 * theme, dark theme disabled, index.css) unless elements with their ids exist.
 */
export function publishLibrary(locations: Partial<LibraryLocations> | undefined): void {
  const lib = locations?.lib ? trimSlash(locations.lib) : libraryFromPage();
  if (lib) window.ostrelle_lib = lib;
  if (locations?.designer_lib) window.ostrelle_designer_lib = trimSlash(locations.designer_lib);
  if (!lib) return;
  for (const sheet of LIBRARY_STYLESHEETS) {
    if (document.getElementById(sheet.id)) continue;
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.id = sheet.id;
    link.href = lib + sheet.path;
    if (sheet.disabled) link.disabled = true;
    document.head.appendChild(link);
  }
}
