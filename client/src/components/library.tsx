// The BI library handed to pages through a context, and the designer package's bundles, each
// loaded on the first page that needs it: a loading text meanwhile (saying how long it has
// waited once that is more than a moment), and the failure, with a retry, when the load fails
// or takes longer than its limit.

import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import { LoadError } from './load-error';
import { type DesignerBundle, type DesignerPackage, type OstrelleLibrary, loadDesignerPackage, loadLibrary } from '../lib/ostrelle';

export const LibraryContext = createContext<OstrelleLibrary | null>(null);

/** The BI library object of the enclosing provider (null outside one). */
export function useLibrary(): OstrelleLibrary | null {
  return useContext(LibraryContext);
}

export interface LibraryLoad {
  lib?: OstrelleLibrary;
  pkg?: DesignerPackage;
  error?: unknown;
  /** Seconds waited so far (whole seconds, while loading). */
  waited: number;
  retry: () => void;
}

const BUNDLE_TEXTS: Record<DesignerBundle, string> = {
  dt: 'Loading the workbook designer ...',
  rt: 'Loading the workbook viewer ...',
};

/** Loads the library and then the designer package's bundle; again on retry. */
export function useDesignerLibrary(bundle: DesignerBundle): LibraryLoad {
  const [state, setState] = useState<{ lib?: OstrelleLibrary; pkg?: DesignerPackage; error?: unknown }>({});
  const [attempt, setAttempt] = useState(0);
  const [waited, setWaited] = useState(0);
  useEffect(() => {
    let live = true;
    setState({});
    setWaited(0);
    const started = Date.now();
    const clock = setInterval(() => live && setWaited(Math.floor((Date.now() - started) / 1000)), 1000);
    loadLibrary()
      .then((lib) => {
        if (live) setState({ lib });
        return loadDesignerPackage(bundle).then((pkg) => live && setState({ lib, pkg }));
      })
      .catch((error: unknown) => live && setState({ error }))
      .finally(() => clearInterval(clock));
    return () => {
      live = false;
      clearInterval(clock);
    };
  }, [bundle, attempt]);
  return { ...state, waited, retry: () => setAttempt((n) => n + 1) };
}

/** The loading text of a library load, with how long it has waited after the first seconds. */
export function LibraryLoading({ load, bundle }: { load: LibraryLoad; bundle: DesignerBundle }) {
  const text = load.lib ? BUNDLE_TEXTS[bundle] : 'Loading the Ostrelle library ...';
  return (
    <div class="loading-block" role="status">
      <p class="loading-text">{text}</p>
      {load.waited >= 5 && <p class="muted">Still waiting after {load.waited} seconds.</p>}
    </div>
  );
}

/**
 * Renders children(pkg, lib) inside the package's own context provider once the library and
 * the bundle are there.
 */
export function WithDesignerPackage({
  bundle,
  children,
}: {
  bundle: DesignerBundle;
  children: (pkg: DesignerPackage, lib: OstrelleLibrary) => ComponentChildren;
}) {
  const load = useDesignerLibrary(bundle);
  if (load.error) return <LoadError error={load.error} onRetry={load.retry} />;
  if (!load.lib || !load.pkg) return <LibraryLoading load={load} bundle={bundle} />;
  return (
    <InPackage pkg={load.pkg} lib={load.lib}>
      {children(load.pkg, load.lib)}
    </InPackage>
  );
}

/** children inside the library's context and the package's own provider. */
export function InPackage({ pkg, lib, children }: { pkg: DesignerPackage; lib: OstrelleLibrary; children: ComponentChildren }) {
  const { ContextProvider } = pkg;
  return (
    <LibraryContext.Provider value={lib}>
      <ContextProvider value={lib}>{children}</ContextProvider>
    </LibraryContext.Provider>
  );
}
