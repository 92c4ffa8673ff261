// Where the BI library lives: the two page-global addresses its loaders read,
// its three style sheets, and the AMD module loader it needs.

import requireJsUrl from 'virtual:requirejs';
import type { LibraryLocations } from './appdata';
import { libraryThemeSheetsOn } from './theme';

/** The library's style sheet elements, by id (index.html carries the same three). */
export const LIBRARY_STYLESHEETS = [
  { id: 'ostrelle-theme-light', path: '/dist/styles/themes/light.css', disabled: false },
  { id: 'ostrelle-theme-dark', path: '/dist/styles/themes/dark.css', disabled: true },
  { id: 'ostrelle-index-css', path: '/dist/index.css', disabled: false },
] as const;

const trimSlash = (url: string) => url.replace(/\/+$/, '');

/** The entry modules, below the library's and the designer package's addresses. */
export const LIBRARY_MAIN_MODULE = '/dist/main.mjs';
export const DESIGNER_LOADER_MODULE = '/dist/loader.mjs';

function hint(rel: 'preload' | 'modulepreload', href: string, as?: string): void {
  if ([...document.head.querySelectorAll('link')].some((link) => link.rel === rel && link.href === new URL(href, location.href).href)) return;
  const link = document.createElement('link');
  link.rel = rel;
  link.href = href;
  if (as) link.as = as;
  document.head.appendChild(link);
}

/**
 * Has the browser fetch ahead, side by side, what a designer or viewer page loads one after
 * the other: the module loader, the library's entry module and the designer package's. Their
 * loads then wait for the page's order of running them, not for the network each time.
 */
export function preloadLibraryEntries(): void {
  hint('preload', requireJsUrl, 'script');
  if (window.ostrelle_lib) hint('modulepreload', window.ostrelle_lib + LIBRARY_MAIN_MODULE);
  if (window.ostrelle_designer_lib) hint('modulepreload', window.ostrelle_designer_lib + DESIGNER_LOADER_MODULE);
}

/** Publishes the library addresses as window.ostrelle_lib and window.ostrelle_designer_lib. */
export function publishLibrary(locations: LibraryLocations | undefined): void {
  if (locations?.lib) window.ostrelle_lib = trimSlash(locations.lib);
  if (locations?.designer_lib) window.ostrelle_designer_lib = trimSlash(locations.designer_lib);
}

/**
 * Makes sure the three style sheets on window.ostrelle_lib exist (each added
 * only when no element with its id does, an existing one pointed at
 * window.ostrelle_lib) and are switched on, of the two theme sheets the one of the page's
 * theme (lib/theme.ts). index.html carries them switched off so that a library host that
 * is slow or unreachable never holds up the first render: a style sheet added
 * or switched on by a script does not block rendering.
 */
export function ensureLibraryStyles(): void {
  const lib = window.ostrelle_lib;
  for (const sheet of LIBRARY_STYLESHEETS) {
    let link = document.getElementById(sheet.id) as HTMLLinkElement | null;
    if (!link) {
      if (!lib) continue;
      link = document.createElement('link');
      link.rel = 'stylesheet';
      link.id = sheet.id;
      link.href = lib + sheet.path;
      link.disabled = sheet.disabled;
      document.head.appendChild(link);
    } else {
      // Only "/" gets the page with the library's address put in; a deep link
      // (a workbook's designer) gets the page as built, with the default one.
      if (lib && link.getAttribute('href') !== lib + sheet.path) link.href = lib + sheet.path;
      if (!sheet.disabled && link.hasAttribute('data-deferred')) {
        link.removeAttribute('data-deferred');
        link.disabled = false;
      }
    }
  }
  // The light or the dark theme sheet, as the page is drawn.
  libraryThemeSheetsOn();
}

let requireJs: Promise<void> | undefined;

/** Loads the AMD module loader once, the first time a caller needs it. */
export function loadRequireJs(): Promise<void> {
  requireJs ??= new Promise<void>((resolve, reject) => {
    const script = document.createElement('script');
    script.src = requireJsUrl;
    script.onload = () => resolve();
    script.onerror = () => {
      requireJs = undefined;
      reject(new Error('The module loader could not be loaded'));
    };
    document.head.appendChild(script);
  });
  return requireJs;
}
