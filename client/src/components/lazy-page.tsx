// Pages loaded the first time their route is shown. Unlike the router's own lazy(), a page
// whose module could not be fetched (the service stopped, a new build installed) says so in
// its place, with a way to try again, instead of leaving the previous page under the new
// address; and the next attempt fetches the module anew.

import { h, type ComponentType } from 'preact';
import { useReducer, useState } from 'preact/hooks';
import { LoadError } from './load-error';

type Module<P> = { default: ComponentType<P> } | ComponentType<P>;

export function lazyPage<P extends object>(load: () => Promise<Module<P>>): ComponentType<P> {
  let loading: Promise<void> | undefined;
  let component: ComponentType<P> | undefined;

  function LazyPage(props: P) {
    const [failure, setFailure] = useState<unknown>(null);
    const [, rerender] = useReducer((n: number) => n + 1, 0);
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
    loading ??= load().then(
      (module) => {
        component = 'default' in module ? module.default : module;
      },
      (err: unknown) => {
        loading = undefined;
        throw err;
      },
    );
    // The router keeps the previous page while this promise is pending; it settles either way,
    // so that a failure is shown here rather than swallowed.
    throw loading.then(
      () => rerender(0),
      (err: unknown) => setFailure(err),
    );
  }
  return LazyPage;
}
