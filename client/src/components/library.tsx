// The BI library handed to pages through a context, and the designer package's
// bundles, each loaded on the first page that needs it, with a loading text
// meanwhile and the error (with a retry) when the load fails.

import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import { LoadError } from './form';
import {
  type DesignerBundle,
  type DesignerPackage,
  type OstrelleLibrary,
  loadDesignerPackage,
  loadLibrary,
} from '../lib/ostrelle';

export const LibraryContext = createContext<OstrelleLibrary | null>(null);

/** The BI library object of the enclosing WithLibrary (null outside one). */
export function useLibrary(): OstrelleLibrary | null {
  return useContext(LibraryContext);
}

type Loaded<T> = { value?: T; error?: unknown };

/** The result of load(), run when the component mounts and again on retry. */
function useLoaded<T>(load: () => Promise<T>, key: string): [Loaded<T>, () => void] {
  const [state, setState] = useState<Loaded<T>>({});
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    setState({});
    load().then(
      (value) => live && setState({ value }),
      (error: unknown) => live && setState({ error }),
    );
    return () => {
      live = false;
    };
  }, [key, attempt]);
  return [state, () => setAttempt((n) => n + 1)];
}

/** Shows children inside the library's context once the library is there. */
export function WithLibrary({ children }: { children: ComponentChildren }) {
  const [state, retry] = useLoaded(loadLibrary, 'library');
  if (state.error) return <LoadError error={state.error} onRetry={retry} />;
  if (!state.value) return <p class="loading-text">Loading the Ostrelle library ...</p>;
  return <LibraryContext.Provider value={state.value}>{children}</LibraryContext.Provider>;
}

const BUNDLE_TEXTS: Record<DesignerBundle, string> = {
  dt: 'Loading the workbook designer ...',
  rt: 'Loading the workbook viewer ...',
};

/**
 * Renders children(pkg, lib) inside the package's own context provider once
 * the library (from the enclosing WithLibrary) and the bundle are there.
 */
export function WithDesignerPackage({
  bundle,
  children,
}: {
  bundle: DesignerBundle;
  children: (pkg: DesignerPackage, lib: OstrelleLibrary) => ComponentChildren;
}) {
  const lib = useLibrary();
  const [state, retry] = useLoaded(() => loadDesignerPackage(bundle), bundle);
  if (state.error) return <LoadError error={state.error} onRetry={retry} />;
  if (!state.value || !lib) return <p class="loading-text">{BUNDLE_TEXTS[bundle]}</p>;
  const { ContextProvider } = state.value;
  return <ContextProvider value={lib}>{children(state.value, lib)}</ContextProvider>;
}
