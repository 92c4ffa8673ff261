// What everybody who is not signed in sees, whatever the path.

import { localAccountsAllowed, useAppData } from '../appdata';
import { GoogleSetupGuide } from '../components/google-setup';
import { GoogleSignIn } from '../components/google-signin';
import { SignInPanel } from '../components/signin-panel';
import { SignUpPanel } from '../components/signup-panel';
import { LOGO_URL, PRODUCT_NAME } from '../constants';

export function Landing() {
  const app = useAppData();
  const clientId = app.gloptions?.client_id ?? '';
  return (
    <main class="landing">
      <header class="hero">
        <img src={LOGO_URL} width={128} height={128} alt={`${PRODUCT_NAME} logo`} />
        <h1>{PRODUCT_NAME}</h1>
        <p class="lead">Everyone should be able to work with data</p>
        <p>Realtime Business Intelligence using Google Sheets, Excel and CSV Files on Google Drive</p>
      </header>
      {clientId && <GoogleSignIn options={app.gloptions} />}
      {localAccountsAllowed(app) && (
        <div class="panels">
          <SignInPanel />
          <SignUpPanel />
        </div>
      )}
      {!clientId && <GoogleSetupGuide />}
    </main>
  );
}
