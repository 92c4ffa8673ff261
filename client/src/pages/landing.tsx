// What everybody who is not signed in sees, whatever the path.

import { useRef } from 'preact/hooks';
import { appData, localAccountsAllowed } from '../lib/appdata';
import { usePageTitle } from '../components/page';
import { GoogleSetupGuide } from '../components/google-setup';
import { SignInPanel } from '../components/signin-panel';
import { SignUpForm } from '../components/signup-form';
import { SsoSignIn, signInErrorText } from '../components/sso-signin';
import { PRODUCT_NAME } from '../constants';
import { Logo, PRODUCT_LOGO_LABEL } from '../components/logo';

export function Landing() {
  const app = appData.value!;
  const clientId = app.gloptions?.client_id ?? '';
  const heading = useRef<HTMLHeadingElement>(null);
  usePageTitle(heading, 'Sign in');
  const signInError = signInErrorText();
  return (
    <main id="main" tabIndex={-1} class="landing">
      <header class="hero">
        <Logo size={128} label={PRODUCT_LOGO_LABEL} />
        <h1 ref={heading} tabIndex={-1}>
          {PRODUCT_NAME}
        </h1>
        <p class="lead">Everyone should be able to work with data</p>
        <p>Realtime Business Intelligence using Google Sheets, Excel and CSV Files on Google Drive</p>
      </header>
      {signInError && (
        <div class="form-error signin-error" role="alert">
          {signInError}
        </div>
      )}
      {app.oidc && (
        <div class="panels">
          <SsoSignIn />
        </div>
      )}
      {localAccountsAllowed(app) && (
        <div class="panels">
          <SignInPanel />
          {/* Only where an account can be made: elsewhere the form could only fail. */}
          {app.signup !== false && <SignUpForm title="Sign Up" />}
        </div>
      )}
      {/* No way to sign in at all: say so; the set-up guide is there for the administrator,
          folded, rather than offered to every visitor. */}
      {!clientId && !app.oidc && !localAccountsAllowed(app) && (
        <section class="panel notice" aria-labelledby="no-signin-title">
          <h2 id="no-signin-title">Sign-in is not set up yet</h2>
          <p>This service has no way to sign in yet. Its administrator sets up Sign-in with Google.</p>
          <details>
            <summary>For the administrator: setting up Sign-in with Google</summary>
            <GoogleSetupGuide />
          </details>
        </section>
      )}
    </main>
  );
}
