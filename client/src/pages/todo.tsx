/** Stands in for pages that are not there yet. */
export function Todo({ what = 'App' }: { what?: string }) {
  return (
    <main class="page">
      <p class="todo">Todo ({what})</p>
    </main>
  );
}

export default Todo;
