// Guide for setting up Sign-in with Google, shown while the service has no
// OAuth client identifier.

import { GOOGLE_REDIRECT_PATH, PRODUCT_NAME } from '../constants';

export function GoogleSetupGuide() {
  const origin = location.origin;
  return (
    <section class="panel guide">
      <h2>Sign-in with Google</h2>
      <p>
        Local files and public data sets work with local accounts. Google Sheets and files on Google Drive need Sign-in with Google, and for that {PRODUCT_NAME}{' '}
        needs an OAuth client identifier, which is not set up yet. In the Google Cloud console:
      </p>
      <ol>
        <li>
          Set up the <strong>OAuth consent screen</strong> with the scopes for e-mail and profile (<code>email</code>, <code>profile</code>), read-only
          spreadsheets (<code>https://www.googleapis.com/auth/spreadsheets.readonly</code>) and read-only Drive (
          <code>https://www.googleapis.com/auth/drive.readonly</code>). The last two also need the Google Sheets API and the Google Drive API enabled.
        </li>
        <li>
          Create <strong>OAuth credentials</strong> (OAuth client ID, web application) with <code>{origin}</code> as authorised JavaScript origin and{' '}
          <code>{origin + GOOGLE_REDIRECT_PATH}</code> as authorised redirect URI.
        </li>
      </ol>
      <p>
        Data sources are read only inside the browser, with the client-side implicit grant: no client secret is needed, and one client identifier can be shared
        within an organisation.
      </p>
      {location.hostname === 'localhost' && <p class="note">Using {PRODUCT_NAME} at work? Ask your IT department for a shared OAuth client identifier.</p>}
    </section>
  );
}
