// API tokens: the records the service lists, and the actions on them (list, make, revoke).

import { get, post } from './api';
import { endpoints } from './endpoints';

export interface ApiToken {
  id: string;
  name: string;
  scope: 'read' | 'write';
  createdDate?: string;
  expiresDate: string;
  lastUsedDate: string | null;
  /** Only when it has just been made. */
  token?: string;
}

/** A token of any account, as administrators list them. */
export interface OwnedToken extends ApiToken {
  userName: string;
  userEmail: string;
}

export const listOwnTokens = () => get<ApiToken[]>(endpoints.tokenList).then((list) => list ?? []);
export const listAllTokens = () => get<OwnedToken[]>(endpoints.tokenAll).then((list) => list ?? []);

/** Makes a token; the reply carries its value, shown this once. */
export const createToken = (name: string, scope: ApiToken['scope'], expiresInDays: number) =>
  post<ApiToken>(endpoints.tokenCreate, { name, scope, expiresInDays });

export const revokeToken = (token: Pick<ApiToken, 'id'>) => post(endpoints.tokenRevoke, { id: token.id });

/** The scope in words. */
export const scopeText = (scope: ApiToken['scope']) => (scope === 'write' ? 'Read and write' : 'Read');

/** A stamp's day ("2027-01-05"), or the text as it came when it is no time. */
export function dayOf(value: string): string {
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : d.toISOString().slice(0, 10);
}
