// Page globals shared with the BI library and Google Identity Services.

interface GoogleCredentialResponse {
  credential: string;
  select_by?: string;
  [key: string]: unknown;
}

interface GoogleIdConfiguration {
  client_id: string;
  login_uri?: string;
  ux_mode?: string;
  itp_support?: boolean;
  use_fedcm_for_prompt?: boolean;
  callback?: (response: GoogleCredentialResponse) => void;
  [key: string]: unknown;
}

interface GoogleButtonOptions {
  type?: 'standard' | 'icon';
  theme?: 'outline' | 'filled_blue' | 'filled_black';
  size?: 'large' | 'medium' | 'small';
  width?: number;
}

interface GoogleAccountsId {
  initialize(config: GoogleIdConfiguration): void;
  renderButton(parent: HTMLElement, options: GoogleButtonOptions): void;
  prompt(): void;
}

/** A token of Google's OAuth token client (or its error). */
interface GoogleTokenResponse {
  access_token?: string;
  expires_in?: number | string;
  token_type?: string;
  scope?: string;
  error?: string;
  error_description?: string;
  error_uri?: string;
}

/** What the token client reports when its popup could not do its work. */
interface GoogleTokenClientError {
  type: string;
  message?: string;
  [key: string]: unknown;
}

interface GoogleTokenClientConfig {
  client_id: string;
  scope: string;
  callback: (response: GoogleTokenResponse) => void;
  error_callback?: (error: GoogleTokenClientError) => void;
}

interface GoogleTokenClient {
  requestAccessToken(override?: Record<string, unknown>): void;
}

interface GoogleOAuth2 {
  initTokenClient(config: GoogleTokenClientConfig): GoogleTokenClient;
}

interface Window {
  /** Base URL of the BI library (without trailing slash). */
  ostrelle_lib?: string;
  /** Base URL of the BI library's designer package (without trailing slash). */
  ostrelle_designer_lib?: string;
  google?: { accounts?: { id?: GoogleAccountsId; oauth2?: GoogleOAuth2 } };
  /** Called by Google Identity Services once its script has run. */
  onGoogleLibraryLoad?: () => void;
}

declare module 'virtual:requirejs' {
  /** Address of the minified AMD module loader. */
  const url: string;
  export default url;
}
