// Placeholders for paths that show nothing yet, and the redirect of a path to another.

import { useEffect } from 'preact/hooks';
import { useLocation } from 'preact-iso';

/** Stands in for pages that are not there yet: "Todo (what)", or the given text. */
export function Todo({ what = 'App', text }: { what?: string; text?: string }) {
  return (
    <main class="page">
      <p class="todo">{text ?? `Todo (${what})`}</p>
    </main>
  );
}

/** Replaces the current address with to. */
export function Redirect({ to }: { to: string }) {
  const { route } = useLocation();
  useEffect(() => route(to, true), [to]);
  return null;
}

export default Todo;
