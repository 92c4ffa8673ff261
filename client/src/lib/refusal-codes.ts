// The codes of the service's refusals that the client tells apart. Each is the code of one of
// the refusal kinds the service declares (a test of the service checks this list against its
// table); pages compare an ApiError's code with these, never with a literal of their own.

export const RefusalCode = {
  versionMismatch: 'version_mismatch',
  otpRequired: 'otp_required',
  otpSetupRequired: 'otp_setup_required',
  lockedByAnother: 'wb_locked_by_another',
  contentConflict: 'wb_content_conflict',
  alreadyLocked: 'wb_already_locked',
  workbookNotViewer: 'workbook_not_viewer',
  /** Also the reason an audit event gives for a sign-in refused for a deactivated account. */
  inactiveAccount: 'inactive_account',
} as const;

export type RefusalCode = (typeof RefusalCode)[keyof typeof RefusalCode];
