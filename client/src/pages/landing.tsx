// What everybody who is not signed in sees, whatever the path.

import { appData, localAccountsAllowed } from '../lib/appdata';
import { GoogleSetupGuide } from '../components/google-setup';
import { SignInPanel } from '../components/signin-panel';
import { SignUpForm } from '../components/signup-form';
import { SsoSignIn, signInErrorText } from '../components/sso-signin';
import { PRODUCT_NAME } from '../constants';
import { Logo, PRODUCT_LOGO_LABEL } from '../components/logo';

export function Landing() {
  const app = appData.value!;
  const clientId = app.gloptions?.client_id ?? '';
  const signInError = signInErrorText();
  return (
    <main class="landing">
      <header class="hero">
        <Logo size={128} label={PRODUCT_LOGO_LABEL} />
        <h1>{PRODUCT_NAME}</h1>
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
          <SignUpForm title="Sign Up" />
        </div>
      )}
      {!clientId && !app.oidc && <GoogleSetupGuide />}
    </main>
  );
}
