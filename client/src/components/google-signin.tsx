// The "Sign in with Google" button, drawn by Google Identity Services once
// its script (loaded async by index.html) is there.

import { useEffect, useRef } from 'preact/hooks';
import type { GoogleOptions } from '../appdata';

const POLL_MS = 200;
const GIVE_UP_MS = 30_000;

export function GoogleSignIn({ options }: { options: GoogleOptions }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const started = Date.now();
    const draw = () => {
      const id = window.google?.accounts?.id;
      if (!id) {
        if (Date.now() - started < GIVE_UP_MS) timer = setTimeout(draw, POLL_MS);
        return;
      }
      if (!ref.current) return;
      id.initialize({
        client_id: options.client_id,
        login_uri: options.login_uri,
        ux_mode: 'redirect',
        itp_support: options.itp_support,
        use_fedcm_for_prompt: options.use_fedcm_for_prompt,
      });
      id.renderButton(ref.current, { type: 'standard', theme: 'outline', size: 'large', text: 'signin_with' });
    };
    draw();
    return () => clearTimeout(timer);
  }, [options.client_id, options.login_uri, options.itp_support, options.use_fedcm_for_prompt]);
  return <div class="google-signin" ref={ref} />;
}
