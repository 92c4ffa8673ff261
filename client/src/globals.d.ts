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

interface Window {
  /** Base URL of the BI library (without trailing slash). */
  ostrelle_lib?: string;
  /** Base URL of the BI library's designer package (without trailing slash). */
  ostrelle_designer_lib?: string;
  google?: { accounts?: { id?: GoogleAccountsId } };
  /** Called by Google Identity Services once its script has run. */
  onGoogleLibraryLoad?: () => void;
}

declare module 'virtual:requirejs' {
  /** Address of the minified AMD module loader. */
  const url: string;
  export default url;
}
