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

  recentAdd: `${API}/recent/add`,
  recent: (kind: 'team' | 'workbook') => `${API}/${kind}/recent`,

  devUsers: `${API}/dev/user/list`,
  devImpersonate: `${API}/dev/impersonate`,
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
  workbookAcl: (workbookId: string) => `${API}/workbook/${id(workbookId)}/acl/list`,
  workbookLock: (workbookId: string) => `${API}/workbook/${id(workbookId)}/lock`,
  /** The workbook's live events (server-sent events); query "mode": "editing" or "viewing". */
  workbookEvents: (workbookId: string, mode: 'editing' | 'viewing') => `${API}/workbook/${id(workbookId)}/events?mode=${mode}`,
  workbookUnlock: (workbookId: string) => `${API}/workbook/${id(workbookId)}/unlock`,
  workbookForceUnlock: (workbookId: string) => `${API}/workbook/${id(workbookId)}/force-unlock`,
  workbookContent: (workbookId: string) => `${API}/workbook/${id(workbookId)}/content`,
  workbookHistory: (workbookId: string) => `${API}/workbook/${id(workbookId)}/history`,
  workbookHistoryVersion: (workbookId: string, version: number | string) =>
    `${API}/workbook/${id(workbookId)}/history/${id(String(version))}`,
  workbookRestoreVersion: (workbookId: string, version: number | string) =>
    `${API}/workbook/${id(workbookId)}/history/${id(String(version))}/restore`,
} as const;
