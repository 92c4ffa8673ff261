// The navigation bar: for a signed-out visitor the Google button and help; for
// a signed-in user the app's links (admin and development links by role), the
// user's name, "Logout" and help. On narrow screens the links collapse behind
// a toggle.

import { endpoints } from '../lib/endpoints';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { errorText, post } from '../lib/api';
import { EMPTY_USER, appData, currentUser, isAdmin, roleLabel, type User } from '../lib/appdata';
import { notify } from '../lib/notify';
import { THEME_CHOICES, chooseTheme, themeChoice, type ThemeChoice } from '../lib/theme';
import { PRODUCT_NAME, PRODUCT_URL } from '../constants';
import { GoogleSignIn } from './google-signin';
import { Icon } from './icon';
import { Logo } from './logo';

async function logout(): Promise<void> {
  try {
    await post(endpoints.logout);
  } catch (err) {
    notify('error', errorText(err));
    return;
  }
  currentUser.value = EMPTY_USER;
  history.pushState(null, '', '/');
  location.reload();
}

interface NavItem {
  href: string;
  label: string;
  /** A development tool (only outside production): marked as such. */
  development?: boolean;
}

/** The links a user sees, in order. */
export function navItems(user: User, production: boolean): NavItem[] {
  const items: NavItem[] = [
    { href: '/', label: 'Home' },
    { href: '/workbook/', label: 'Workbooks' },
    { href: '/team/', label: 'Teams' },
  ];
  if (isAdmin(user)) {
    items.push({ href: '/user', label: 'Users' });
    items.push({ href: '/activity', label: 'Activity' });
    if (!production) {
      items.push({ href: '/wbdesigner', label: 'Designer', development: true });
      items.push({ href: '/dev', label: 'Dev', development: true });
    }
  }
  return items;
}

function isCurrent(href: string, path: string): boolean {
  const base = href.replace(/\/+$/, '') || '/';
  if (base === '/') return path === '/';
  return path === base || path.startsWith(`${base}/`);
}

function HelpLink() {
  return (
    <a class="nav-help" href={PRODUCT_URL} target="_blank" rel="noopener noreferrer" title="Help" aria-label="Help">
      {/* Drawn, not a character: the shipped fonts have no circled letters. */}
      <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true" focusable="false">
        <circle cx="9" cy="9" r="8" fill="none" stroke="currentColor" stroke-width="1.5" />
        <circle cx="9" cy="5.2" r="1.1" fill="currentColor" />
        <rect x="8.1" y="7.5" width="1.8" height="6" rx="0.9" fill="currentColor" />
      </svg>
    </a>
  );
}

/** The first stop of the keyboard: past the navigation, to the page's main landmark. */
function SkipLink() {
  return (
    <a class="skip-link" href="#main">
      Skip to content
    </a>
  );
}

/** The colour theme: the system's, or light or dark, kept in this browser. */
function ThemeSelect() {
  return (
    <select
      class="theme-choice"
      aria-label="Colour theme"
      title="Colour theme"
      value={themeChoice.value}
      onChange={(event) => chooseTheme((event.currentTarget as HTMLSelectElement).value as ThemeChoice)}
    >
      {THEME_CHOICES.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}

export function NavBar() {
  const user = currentUser.value;
  const app = appData.value;
  const { path } = useLocation();
  const [open, setOpen] = useState(false);
  const toggle = useRef<HTMLButtonElement>(null);
  const clientId = app?.gloptions?.client_id ?? '';

  // Escape folds the open menu and gives the focus back to its toggle.
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      setOpen(false);
      toggle.current?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);

  if (!user.id) {
    return (
      <nav class="navbar" aria-label="Main">
        <SkipLink />
        <span class="brand">
          <Logo size={28} />
          <span>{PRODUCT_NAME}</span>
        </span>
        <span class="spacer" />
        {clientId && app && <GoogleSignIn options={app.gloptions} />}
        <ThemeSelect />
        <HelpLink />
      </nav>
    );
  }

  return (
    <nav class={open ? 'navbar open' : 'navbar'} aria-label="Main">
      <SkipLink />
      {/* target="_top": a full load of the app, not a route change. */}
      <a class="brand" href="/" target="_top" title="Reload the app">
        <Logo size={28} />
        <span>{PRODUCT_NAME}</span>
      </a>
      <button ref={toggle} type="button" class="nav-toggle" aria-label="Menu" aria-expanded={open} aria-controls="nav-menu" onClick={() => setOpen(!open)}>
        <Icon name="menu" size={20} />
      </button>
      <div class="nav-menu" id="nav-menu">
        <ul class="nav-links">
          {navItems(user, app?.production ?? true).map((item) => {
            const current = isCurrent(item.href, path);
            return (
              <li key={item.href}>
                <a
                  href={item.href}
                  class={current ? 'nav-link current' : 'nav-link'}
                  aria-current={current ? 'page' : undefined}
                  title={item.development ? 'Development tool' : undefined}
                  onClick={() => setOpen(false)}
                >
                  {item.label}
                  {item.development && (
                    <span class="dev-mark" aria-hidden="true">
                      dev
                    </span>
                  )}
                </a>
              </li>
            );
          })}
        </ul>
        <span class="spacer" />
        <a class="nav-user" href="/account" title={roleLabel(user.role)} onClick={() => setOpen(false)}>
          {user.name || user.email}
        </a>
        <button type="button" class="button" onClick={() => void logout()}>
          Logout
        </button>
        <ThemeSelect />
        <HelpLink />
      </div>
    </nav>
  );
}
