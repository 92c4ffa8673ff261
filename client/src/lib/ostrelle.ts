// Loads the maker's BI library and its designer package into the page, once
// per page life each: both come through the page's AMD module loader, which
// must know the page's UI runtime as "preact" (and "preact/compat" for the
// designer package). With a Google client identifier the library reads Google
// data through the user's own token (google-fetch.ts, google-urls.ts).

import * as preact from 'preact';
import type { ComponentChildren, ComponentType } from 'preact';
import { appData } from './appdata';
import { GoogleTokenSource, createAuthorisedFetch, loadGoogleOAuth2 } from './google-fetch';
import { googleURLTransformer } from './google-urls';
import { DESIGNER_LOADER_MODULE, LIBRARY_MAIN_MODULE, ensureLibraryStyles, loadRequireJs } from './library';
import { PersonError, hostOf, loadFailureText } from './messages';
import { notify } from './notify';

/** How long the library (or a designer bundle) may take to load before the page says so. */
export const LIBRARY_TIMEOUT_MS = 20_000;

/**
 * load(), given up after LIBRARY_TIMEOUT_MS with a message for people. A host that accepts the
 * connection and never answers would otherwise leave the page waiting for ever.
 */
function withinLimit<T>(what: string, address: string, load: () => Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      const seconds = Math.round(LIBRARY_TIMEOUT_MS / 1000);
      console.error(`${what} from ${address}: no answer within ${seconds} s`);
      reject(new PersonError(`The ${what} did not load within ${seconds} seconds from ${hostOf(address)}. The host may be slow or unreachable.`));
    }, LIBRARY_TIMEOUT_MS);
    load().then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (err: unknown) => {
        clearTimeout(timer);
        if (err instanceof PersonError) {
          reject(err);
          return;
        }
        console.error(`${what} from ${address}:`, err);
        reject(new PersonError(loadFailureText(what, address, location.protocol), err));
      },
    );
  });
}

// Each attempt after a failed one imports the entry module under a new address: the browser
// keeps a module that is still on its way (or failed) under its address, and would hand the
// same pending import back.
let attempts = 0;
function attemptSuffix(): string {
  return attempts === 0 ? '' : `?attempt=${attempts}`;
}

/** The members of the library object the pages use. */
export interface OstrelleLibrary {
  View: { ColorScheme: { setDarkMode: (mode: number) => void } };
  DataFrame: {
    fetch: typeof fetch;
    DataProcessor: { URLTransformer: (address: string, options?: Record<string, unknown>) => string };
  };
}

/** The action table the designer hands over. */
export interface DesignerActions {
  'app.config.export': (event: Event | undefined, fileName: string) => void;
  'app.config.open': (event: Event | undefined, file: { fileName: string; config: unknown }) => void;
  [name: string]: ((...args: never[]) => unknown) | undefined;
}

export interface WorkbookDesignerProps {
  config: unknown;
  onChange: (config: unknown) => void;
  onActions: (actions: DesignerActions) => void;
}

export interface WorkbookViewerProps {
  config: unknown;
  onRefresh: () => void;
}

/** What the designer package's loaders hand back. */
export interface DesignerPackage {
  ContextProvider: ComponentType<{ value: OstrelleLibrary; children?: ComponentChildren }>;
  internal: {
    WorkbookDesigner?: ComponentType<WorkbookDesignerProps>;
    WorkbookViewer?: ComponentType<WorkbookViewerProps>;
  };
}

export type DesignerBundle = 'dt' | 'rt';

/** The designer package's bundles: design time (designer) and run time (viewer). */
export const DESIGNER_BUNDLES: Record<DesignerBundle, { loader: 'loadDt' | 'loadRt'; path: string; css: string; id: string }> = {
  dt: { loader: 'loadDt', path: '/dist/dt/index', css: '/dist/dt/index.css', id: 'ostrelle-designer-dt-css' },
  rt: { loader: 'loadRt', path: '/dist/rt/index', css: '/dist/rt/index.css', id: 'ostrelle-designer-rt-css' },
};

interface AmdError extends Error {
  /** The modules that could not be loaded. */
  requireModules?: string[];
}

interface AmdLoader {
  (deps: string[], ready: (...modules: unknown[]) => void, failed?: (err: Error) => void): void;
  onError?: (err: AmdError) => void;
  /** Forgets a module, so that a later require loads it again. */
  undef?: (name: string) => void;
}
type AmdDefine = (name: string, deps: string[], factory: () => unknown) => void;

const amd = () => window as unknown as { define?: AmdDefine; requirejs?: AmdLoader };

// Loads that wait for a module loader callback; a loader error ends them all.
const waiting = new Set<(err: Error) => void>();

/** Runs start(done) and waits for done; an error of the module loader meanwhile rejects. */
function viaLoader<T>(start: (done: (value: T) => void) => void): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const fail = (err: Error) => {
      waiting.delete(fail);
      reject(err);
    };
    waiting.add(fail);
    try {
      start((value) => {
        waiting.delete(fail);
        resolve(value);
      });
    } catch (err) {
      fail(err instanceof Error ? err : new Error(String(err)));
    }
  });
}

const registered = new Set<string>();

/** Loads the module loader and registers the UI runtime under the names given. */
async function prepareLoader(names: Record<string, unknown>): Promise<void> {
  await loadRequireJs();
  const { define, requirejs } = amd();
  if (!define || !requirejs) throw new Error('The module loader did not start');
  if (!registered.has('onError')) {
    registered.add('onError');
    requirejs.onError = (err) => {
      // A module that failed once would fail every later require: forget it, so a retry loads it anew.
      for (const name of err.requireModules ?? []) requirejs.undef?.(name);
      for (const fail of [...waiting]) fail(err);
    };
  }
  for (const [name, module] of Object.entries(names)) {
    if (registered.has(name)) continue;
    registered.add(name);
    define(name, [], () => module);
  }
}

/** A module from another origin, by its full address. */
function importModule(address: string): Promise<Record<string, unknown>> {
  return import(/* @vite-ignore */ address) as Promise<Record<string, unknown>>;
}

function baseOf(value: string | undefined): string {
  return (value ?? '').replace(/\/+$/, '');
}

const notSet = (what: string) => Promise.reject(new PersonError(`The address of the ${what} is not set. It can be set in the desktop app's Setup window.`));

/** The Google token of this page, present once the library reads Google data with it. */
export let googleTokens: GoogleTokenSource | undefined;

/** Routes the library's Google data requests through the user's token for clientId. */
export function installGoogleAccess(lib: OstrelleLibrary, clientId: string): void {
  googleTokens = new GoogleTokenSource({
    clientId,
    oauth2: loadGoogleOAuth2,
    notify: (text) => notify('error', text),
  });
  lib.DataFrame.fetch = createAuthorisedFetch(googleTokens, window.fetch.bind(window));
  lib.DataFrame.DataProcessor.URLTransformer = googleURLTransformer;
}

/** The view's refresh: a token request that never ended no longer holds new ones back. */
export function clearGoogleTokenRequest(): void {
  googleTokens?.clear();
}

let library: Promise<OstrelleLibrary> | undefined;

/**
 * The BI library object, loaded the first time a page asks (again after a failure). A load
 * that takes longer than LIBRARY_TIMEOUT_MS fails with a message for people.
 */
export function loadLibrary(): Promise<OstrelleLibrary> {
  const base = baseOf(window.ostrelle_lib);
  if (!base) return notSet('Ostrelle library');
  library ??= withinLimit('Ostrelle library', base, async () => {
    await prepareLoader({ preact });
    ensureLibraryStyles();
    const main = await importModule(`${base}${LIBRARY_MAIN_MODULE}${attemptSuffix()}`);
    const entry = (main.default ?? main) as { load?: (path: string, ready: (lib: OstrelleLibrary) => void) => void };
    if (typeof entry.load !== 'function') throw new Error('The BI library has no load function');
    const lib = await viaLoader<OstrelleLibrary>((done) => entry.load!(`${base}/dist/index`, done));
    lib.View.ColorScheme.setDarkMode(2);
    const clientId = appData.value?.gloptions?.client_id;
    if (clientId) installGoogleAccess(lib, clientId);
    return lib;
  });
  const attempt = library;
  attempt.catch(() => {
    if (library !== attempt) return;
    library = undefined;
    attempts++;
  });
  return attempt;
}

/** Adds a style sheet element under id unless one exists. */
function ensureStyleSheet(id: string, href: string): void {
  if (document.getElementById(id)) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.id = id;
  link.href = href;
  document.head.appendChild(link);
}

const packages: Partial<Record<DesignerBundle, Promise<DesignerPackage>>> = {};

/** The designer package's design-time or run-time bundle, loaded once each. */
export function loadDesignerPackage(bundle: DesignerBundle): Promise<DesignerPackage> {
  let loading = packages[bundle];
  if (!loading) {
    const base = baseOf(window.ostrelle_designer_lib);
    if (!base) return notSet('workbook designer');
    loading = withinLimit(bundle === 'dt' ? 'workbook designer' : 'workbook viewer', base, async () => {
      const compat = await import('preact/compat');
      await prepareLoader({ preact, 'preact/compat': compat });
      const files = DESIGNER_BUNDLES[bundle];
      ensureStyleSheet(files.id, base + files.css);
      const loader = await importModule(`${base}${DESIGNER_LOADER_MODULE}${attemptSuffix()}`);
      const named = (loader[files.loader] ?? (loader.default as Record<string, unknown> | undefined)?.[files.loader]) as
        ((path: string, ready: (pkg: DesignerPackage) => void) => void) | undefined;
      if (typeof named !== 'function') throw new Error(`The workbook designer has no ${files.loader} function`);
      return viaLoader<DesignerPackage>((done) => named(base + files.path, done));
    });
    packages[bundle] = loading;
    const attempt = loading;
    attempt.catch(() => {
      if (packages[bundle] !== attempt) return;
      delete packages[bundle];
      attempts++;
    });
  }
  return loading;
}
