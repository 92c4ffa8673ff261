// Pages loaded the first time their route is shown. Unlike the router's own lazy(), a page
// whose module could not be fetched (the service stopped, a new build installed) says so in
// its place, with a way to try again, instead of leaving the previous page under the new
// address; a module that is slow to come shows the new page's loading state instead of the
// old page; and the next attempt fetches the module anew.

import { h, type ComponentType } from 'preact';
import { useEffect, useReducer, useState } from 'preact/hooks';
import { LoadError } from './load-error';
import { Loading } from './page';
import { PersonError, TEXT_PAGE_NOT_LOADED } from '../lib/messages';

type Module<P> = { default: ComponentType<P> } | ComponentType<P>;

/**
 * How long the previous page stays while the next one's module is on its way: a module that
 * comes sooner (nearly always) is drawn without a loading frame first; a slower one shows the
 * new page's loading state, so that the click visibly took effect.
 */
export const SHOW_LOADING_AFTER_MS = 300;
/** A module that has not come by then is given up, with a way to try again. */
export const PAGE_LOAD_TIMEOUT_MS = 30_000;

export function lazyPage<P extends object>(load: () => Promise<Module<P>>): ComponentType<P> {
  let loading: Promise<void> | undefined;
  let component: ComponentType<P> | undefined;
  // Whether the pending load has outlasted SHOW_LOADING_AFTER_MS, and who waits for its end.
  let slow = false;
  const waiting = new Set<() => void>();
  const wakeAll = () => {
    for (const wake of [...waiting]) wake();
  };

  const start = () => {
    slow = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new PersonError(TEXT_PAGE_NOT_LOADED)), PAGE_LOAD_TIMEOUT_MS);
    });
    loading = Promise.race([load(), limit]).then(
      (module) => {
        clearTimeout(timer);
        component = 'default' in module ? module.default : module;
      },
      (err: unknown) => {
        clearTimeout(timer);
        loading = undefined;
        throw err;
      },
    );
    return loading;
  };

  function LazyPage(props: P) {
    const [failure, setFailure] = useState<unknown>(null);
    const [, rerender] = useReducer((n: number) => n + 1, 0);
    // A loading state drawn in place is redrawn when its module arrives or fails.
    useEffect(() => {
      if (component || failure) return;
      const wake = () => rerender(0);
      waiting.add(wake);
      return () => void waiting.delete(wake);
    });
    if (component) return h(component, props);
    if (failure) {
      return (
        <main id="main" tabIndex={-1} class="page">
          <h1 class="sr-only">Page not loaded</h1>
          <LoadError
            error={failure}
            onRetry={() => {
              setFailure(null);
              rerender(0);
            }}
          />
        </main>
      );
    }
    const pending = loading ?? start();
    if (slow) {
      pending.then(wakeAll, (err: unknown) => {
        setFailure(err);
        wakeAll();
      });
      return (
        <main id="main" tabIndex={-1} class="page">
          <h1 class="sr-only">Loading</h1>
          <Loading />
        </main>
      );
    }
    // The router keeps the previous page while this promise is pending: until the module
    // arrives, or for SHOW_LOADING_AFTER_MS, after which the loading state is drawn. It settles
    // either way, so that a failure is shown here rather than swallowed.
    throw Promise.race([
      pending,
      new Promise<void>((resolve) =>
        setTimeout(() => {
          if (!component) slow = true;
          resolve();
        }, SHOW_LOADING_AFTER_MS),
      ),
    ]).then(
      () => rerender(0),
      (err: unknown) => setFailure(err),
    );
  }
  return LazyPage;
}
