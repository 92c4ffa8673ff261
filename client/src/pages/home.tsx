import type { User } from '../appdata';

/** Start page of a signed-in user (placeholder until workbooks arrive). */
export function Home({ user }: { user: User }) {
  return (
    <main class="page">
      <h1>Welcome{user.name ? `, ${user.name}` : ''}</h1>
      <p>Your workbooks and teams will be shown here.</p>
    </main>
  );
}
