// Page globals shared with the analytics library and Google Identity Services.

interface GoogleIdConfiguration {
  client_id: string;
  login_uri?: string;
  ux_mode?: 'popup' | 'redirect';
  itp_support?: boolean;
  use_fedcm_for_prompt?: boolean;
  auto_select?: boolean;
}

interface GoogleButtonOptions {
  type?: 'standard' | 'icon';
  theme?: 'outline' | 'filled_blue' | 'filled_black';
  size?: 'large' | 'medium' | 'small';
  text?: 'signin_with' | 'signup_with' | 'continue_with' | 'signin';
  shape?: 'rectangular' | 'pill' | 'circle' | 'square';
  width?: number;
}

interface GoogleAccountsId {
  initialize(config: GoogleIdConfiguration): void;
  renderButton(parent: HTMLElement, options: GoogleButtonOptions): void;
}

interface Window {
  /** Base URL of the analytics library (without trailing slash). */
  ostrelle_lib?: string;
  /** Base URL of the analytics library's designer (without trailing slash). */
  ostrelle_designer_lib?: string;
  google?: { accounts?: { id?: GoogleAccountsId } };
}
