import { errorText, post } from '../api';
import type { User } from '../appdata';
import { LOGO_URL, PRODUCT_NAME, PRODUCT_URL } from '../constants';
import { notify } from '../notify';
import { Link, navigate, usePath } from '../router';

export const LOGOUT_URL = '/view/api/logout';

async function logout(): Promise<void> {
  try {
    await post(LOGOUT_URL);
  } catch (err) {
    notify('error', errorText(err));
    return;
  }
  navigate('/');
  location.reload();
}

function NavLink({ href, label }: { href: string; label: string }) {
  const path = usePath();
  const active = href === '/' ? path === '/' : path === href || path.startsWith(`${href}/`);
  return (
    <Link href={href} class={active ? 'nav-link active' : 'nav-link'} aria-current={active ? 'page' : undefined}>
      {label}
    </Link>
  );
}

/** Navigation bar of a signed-in user. */
export function NavBar({ user }: { user: User }) {
  return (
    <nav class="navbar">
      <a class="brand" href="/" title="Reload the app">
        <img src={LOGO_URL} width={28} height={28} alt="" />
        <span>{PRODUCT_NAME}</span>
      </a>
      <NavLink href="/" label="Home" />
      <NavLink href="/workbooks" label="Workbooks" />
      <NavLink href="/teams" label="Teams" />
      <span class="spacer" />
      <span class="nav-user" title={user.role ? `Role: ${user.role}` : undefined}>
        {user.name || user.email}
      </span>
      <button type="button" class="button" onClick={() => void logout()}>
        Logout
      </button>
    </nav>
  );
}

/** Navigation bar when nobody is signed in. */
export function SignedOutNavBar() {
  return (
    <nav class="navbar">
      <span class="brand">
        <img src={LOGO_URL} width={28} height={28} alt="" />
        <span>{PRODUCT_NAME}</span>
      </span>
      <span class="spacer" />
      <a class="nav-help" href={PRODUCT_URL} target="_blank" rel="noopener noreferrer" title="Help">
        ⓘ
      </a>
    </nav>
  );
}
