// The "Sign in with Google" button and one-tap prompt (Google Identity
// Services, popup mode). The credential is handled in the page: it is posted
// form-encoded to the service's sign-in route, whose reply becomes the current
// user without a reload. The library's script is loaded only here, so nothing
// leaves the machine unless a Google client identifier is set.

import { useEffect, useRef } from 'preact/hooks';
import { FormBody, errorText, post, readCookies } from '../lib/api';
import { setCurrentUser, type GoogleOptions, type User } from '../lib/appdata';
import { notify } from '../lib/notify';

export const GIS_SCRIPT_URL = 'https://accounts.google.com/gsi/client';
export const FORM_CONTENT_TYPE = 'application/x-www-form-urlencoded;charset=UTF-8';

/** Posts a Google credential response to login_uri; the reply's user becomes the current user. */
export async function sendCredential(loginUri: string, response: Record<string, unknown>): Promise<void> {
  const fields: Record<string, string> = {};
  for (const [key, value] of Object.entries(response)) {
    if (value !== undefined && value !== null) fields[key] = String(value);
  }
  const gToken = readCookies()['g_csrf_token'];
  if (gToken) fields.g_csrf_token = gToken;
  fields.ux_mode = 'popup';
  try {
    const user = await post<User>(loginUri, new FormBody(fields, { 'Content-Type': FORM_CONTENT_TYPE }));
    setCurrentUser(user);
  } catch (err) {
    notify('error', errorText(err));
  }
}

let scriptAdded = false;

/** Calls ready once the library is there: now, or from its load hook. */
function whenLibraryLoaded(ready: () => void): void {
  if (window.google?.accounts?.id) {
    ready();
    return;
  }
  window.onGoogleLibraryLoad = ready;
  if (scriptAdded) return;
  scriptAdded = true;
  const script = document.createElement('script');
  script.src = GIS_SCRIPT_URL;
  script.async = true;
  document.head.appendChild(script);
}

export function GoogleSignIn({ options }: { options: GoogleOptions }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const settings: GoogleOptions = { ...options };
    settings.ux_mode ??= 'popup';
    const loginUri = options.login_uri;
    if (settings.ux_mode === 'popup') delete (settings as Partial<GoogleOptions>).login_uri;
    let live = true;
    whenLibraryLoaded(() => {
      const id = window.google?.accounts?.id;
      if (!live || !id || !ref.current) return;
      id.initialize({
        ...settings,
        callback: settings.ux_mode === 'popup' ? (response) => void sendCredential(loginUri, response) : undefined,
      });
      id.renderButton(ref.current, { theme: 'outline', size: 'large', width: 200 });
      id.prompt();
    });
    return () => {
      live = false;
    };
  }, [options]);
  return <div class="google-signin" ref={ref} />;
}
