// Every address of the service's JSON API the client calls, in one place.

const API = '/view/api';
const id = (value: string) => encodeURIComponent(value);

export const endpoints = {
  appInit: `${API}/app/init`,
  logout: `${API}/logout`,

  userLogin: `${API}/user/login`,
  userCreate: `${API}/user/create`,
  userUpdate: `${API}/user/update`,
  /** Look-up of active users by e-mail prefix (query "q"). */
  userLov: `${API}/user/lov`,
  /** Look-up of every user, admins only (query "q"). */
  userLovAll: `${API}/user/lov/all`,
  /** Every account, a page at a time, admins only. */
  userList: `${API}/user/list`,
  /** The first administrator's account, made with the one-time set-up token. */
  userSetup: `${API}/user/setup`,
  /** A person's API tokens: made (shown once), listed without values, revoked. */
  tokenCreate: `${API}/user/token/create`,
  tokenList: `${API}/user/token/list`,
  tokenRevoke: `${API}/user/token/revoke`,
  /** Every account's tokens, admins only. */
  tokenAll: `${API}/user/token/all`,
  /** Two-factor codes of a local account. */
  twoFactorStatus: `${API}/user/2fa/status`,
  twoFactorBegin: `${API}/user/2fa/begin`,
  twoFactorConfirm: `${API}/user/2fa/confirm`,
  twoFactorDisable: `${API}/user/2fa/disable`,
  twoFactorReset: `${API}/user/2fa/reset`,
  /** Whether every local account must use two-factor codes, admins only. */
  twoFactorPolicy: `${API}/user/2fa/policy`,
  userSetupCheck: `${API}/user/setup/check`,

  recentAdd: `${API}/recent/add`,
  recent: (kind: 'team' | 'workbook') => `${API}/${kind}/recent`,

  devUsers: `${API}/dev/user/list`,
  devImpersonate: `${API}/dev/impersonate`,
  /** The audit trail (admins); "/export" gives it as JSON lines. */
  audit: `${API}/audit`,
  schema: `${API}/schema`,
  schemaPreview: `${API}/schema/changes/preview`,
  schemaApply: `${API}/schema/changes/apply`,

  teamList: `${API}/team/list`,
  teamLov: `${API}/team/lov`,
  teamCreate: `${API}/team/create`,
  teamUpdate: `${API}/team/update`,
  team: (teamId: string) => `${API}/team/${id(teamId)}`,
  teamMembers: (teamId: string) => `${API}/team/${id(teamId)}/member/list`,
  teamWorkbooks: (teamId: string) => `${API}/workbook/list/team/${id(teamId)}`,

  workbookList: `${API}/workbook/list/my`,
  workbookCreate: `${API}/workbook/create`,
  workbookUpdate: `${API}/workbook/update`,
  workbook: (workbookId: string) => `${API}/workbook/${id(workbookId)}`,
  /** The deleted workbooks the caller may restore. */
  workbookTrash: `${API}/workbook/trash`,
  workbookUndelete: (workbookId: string) => `${API}/workbook/${id(workbookId)}/undelete`,
  workbookDuplicate: (workbookId: string) => `${API}/workbook/${id(workbookId)}/duplicate`,
  workbookAcl: (workbookId: string) => `${API}/workbook/${id(workbookId)}/acl/list`,
  workbookLock: (workbookId: string) => `${API}/workbook/${id(workbookId)}/lock`,
  /** The workbook's live events (server-sent events); query "mode": "editing" or "viewing". */
  workbookEvents: (workbookId: string, mode: 'editing' | 'viewing') => `${API}/workbook/${id(workbookId)}/events?mode=${mode}`,
  workbookUnlock: (workbookId: string) => `${API}/workbook/${id(workbookId)}/unlock`,
  workbookForceUnlock: (workbookId: string) => `${API}/workbook/${id(workbookId)}/force-unlock`,
  workbookContent: (workbookId: string) => `${API}/workbook/${id(workbookId)}/content`,
  workbookHistory: (workbookId: string) => `${API}/workbook/${id(workbookId)}/history`,
  /** A workbook's events in the audit trail (its admins). */
  workbookActivity: (workbookId: string) => `${API}/workbook/${id(workbookId)}/activity`,
  workbookHistoryVersion: (workbookId: string, version: number | string) => `${API}/workbook/${id(workbookId)}/history/${id(String(version))}`,
  workbookLabelVersion: (workbookId: string, version: number | string) => `${API}/workbook/${id(workbookId)}/history/${id(String(version))}/label`,
  workbookRestoreVersion: (workbookId: string, version: number | string) => `${API}/workbook/${id(workbookId)}/history/${id(String(version))}/restore`,
} as const;
