// The audit trail's events as people read them: one sentence per event ("Ana gave Sales team
// the editor role on Q3 plan"), and the filters of the Activity page.

import { formatBytes } from './history';
import { RefusalCode } from './refusal-codes';

export interface AuditGrant {
  kind: 'user' | 'team' | string;
  id: string;
  name: string;
  role?: string;
  from?: string;
  to?: string;
}

export interface AuditEvent {
  id: string;
  at: string;
  actor: { id: string; name: string };
  clientAddress: string;
  requestId: string;
  action: string;
  object: { kind: string; id: string; name: string };
  detail: Record<string, unknown>;
  outcome: 'ok' | 'refused' | 'throttled' | string;
}

export interface AuditPage {
  events: AuditEvent[];
  next: string | null;
}

/** The choices of the Activity page's action filter: a kind ends in "." and takes its actions. */
export const ACTION_CHOICES: { value: string; label: string }[] = [
  { value: '', label: 'Everything' },
  { value: 'login', label: 'Sign-ins' },
  { value: 'logout', label: 'Sign-outs' },
  { value: 'user.', label: 'Accounts' },
  { value: 'team.', label: 'Teams' },
  { value: 'workbook.', label: 'Workbooks' },
  { value: 'content.', label: 'Saves' },
  { value: 'history.', label: 'History' },
  { value: 'database.', label: 'Backups and restores' },
  { value: 'schema.', label: 'Schema changes' },
];

interface Change<T> {
  from?: T;
  to?: T;
}

function change<T>(detail: Record<string, unknown>, key: string): Change<T> | undefined {
  const value = detail[key];
  return value && typeof value === 'object' ? (value as Change<T>) : undefined;
}

function list(value: unknown): AuditGrant[] {
  return Array.isArray(value) ? (value as AuditGrant[]) : [];
}

/** "Sales team" for a team, the name alone for a person. */
function who(grant: AuditGrant): string {
  return grant.kind === 'team' ? `${grant.name} team` : grant.name;
}

/** "a, b and c". */
export function joinAnd(parts: string[]): string {
  if (parts.length <= 1) return parts.join('');
  return `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
}

function fieldChanges(actor: string, object: string, detail: Record<string, unknown>): string[] {
  const out: string[] = [];
  const name = change<string>(detail, 'name');
  if (name) out.push(`${actor} renamed ${name.from ?? object} to ${name.to ?? object}`);
  if (change(detail, 'description')) out.push(`${actor} changed the description of ${object}`);
  const active = change<boolean>(detail, 'active');
  if (active) out.push(`${actor} ${active.to ? 'reactivated' : 'deactivated'} ${object}`);
  return out;
}

/** The sentences of a workbook's grant changes. */
function grantSentences(actor: string, object: string, grants: Record<string, unknown>): string[] {
  const out: string[] = [];
  for (const g of list(grants.added)) out.push(`${actor} gave ${who(g)} the ${g.role} role on ${object}`);
  for (const g of list(grants.changed)) out.push(`${actor} changed the role of ${who(g)} on ${object} from ${g.from} to ${g.to}`);
  for (const g of list(grants.removed)) out.push(`${actor} took the ${g.role} role on ${object} away from ${who(g)}`);
  return out;
}

/** The sentences of a team's member changes. */
function memberSentences(actor: string, team: string, members: Record<string, unknown>): string[] {
  const out: string[] = [];
  for (const m of list(members.added)) out.push(`${actor} added ${m.name} to ${team} as ${m.role}`);
  for (const m of list(members.changed)) out.push(`${actor} made ${m.name} ${m.to} of ${team} (was ${m.from})`);
  for (const m of list(members.removed)) out.push(`${actor} removed ${m.name} from ${team}`);
  return out;
}

function numberOf(value: unknown): number | undefined {
  return typeof value === 'number' ? value : undefined;
}

/** The event as a sentence, without a closing full stop. */
export function sentence(e: AuditEvent): string {
  const actor = e.actor.name || 'Someone';
  const object = e.object.name || e.object.id || 'something';
  const d = e.detail ?? {};
  switch (e.action) {
    case 'login': {
      const email = typeof d.email === 'string' ? d.email : object;
      if (e.outcome === 'throttled') return `A sign-in as ${email} was held back after repeated failures`;
      if (e.outcome === 'refused') {
        return d.reason === RefusalCode.inactiveAccount
          ? `${actor} could not sign in: the account is deactivated`
          : `A sign-in as ${email} failed: wrong e-mail address or password`;
      }
      return d.method === 'google' ? `${actor} signed in with Google` : `${actor} signed in`;
    }
    case 'logout':
      return `${actor} signed out`;
    case 'setup.admin':
      return `${actor} set up the first administrator account`;
    case 'user.created':
      if (d.by === 'self' || d.by === 'google') return `${actor} signed up`;
      return `${actor} created the account of ${object} with the ${String(d.role ?? 'editor')} role`;
    case 'user.changed': {
      const parts: string[] = [];
      const role = change<string>(d, 'role');
      if (role) parts.push(`${actor} changed the role of ${object} from ${role.from} to ${role.to}`);
      const active = change<boolean>(d, 'active');
      if (active) parts.push(`${actor} ${active.to ? 'reactivated' : 'deactivated'} ${object}`);
      if (d.password) parts.push(`${actor} changed the password of ${object}`);
      if (d.twoFactor === 'on') parts.push(`${actor} turned on two-factor codes for ${object}`);
      if (d.twoFactor === 'off') parts.push(`${actor} turned off two-factor codes for ${object}`);
      if (d.twoFactor === 'reset') parts.push(`${actor} reset the two-factor codes of ${object}`);
      return parts.length ? parts.join('; ') : `${actor} changed the account of ${object}`;
    }
    case 'user.impersonated':
      return `${actor} signed in as ${object}`;
    case 'team.created':
      return `${actor} created team ${object}`;
    case 'team.changed': {
      const parts = fieldChanges(actor, object, d);
      if (d.members && typeof d.members === 'object') parts.push(...memberSentences(actor, object, d.members as Record<string, unknown>));
      return parts.length ? parts.join('; ') : `${actor} changed team ${object}`;
    }
    case 'workbook.created':
      return `${actor} created workbook ${object}`;
    case 'workbook.changed': {
      const parts = fieldChanges(actor, object, d);
      if (d.grants && typeof d.grants === 'object') parts.push(...grantSentences(actor, object, d.grants as Record<string, unknown>));
      return parts.length ? parts.join('; ') : `${actor} changed workbook ${object}`;
    }
    case 'workbook.deleted':
      return `${actor} deleted workbook ${object}`;
    case 'workbook.undeleted':
      return `${actor} restored workbook ${object} from the trash`;
    case 'workbook.purged':
      return `Workbook ${object} was purged from the trash`;
    case 'workbook.duplicated': {
      const from = d.from && typeof d.from === 'object' ? (d.from as { name?: unknown }).name : undefined;
      return typeof from === 'string' ? `${actor} made ${object} as a copy of ${from}` : `${actor} made ${object} as a copy`;
    }
    case 'history.labelled': {
      const version = numberOf(d.version);
      const label = typeof d.label === 'string' ? d.label : '';
      const which = version !== undefined ? `version ${version}` : 'a version';
      return label ? `${actor} labelled ${which} of ${object} "${label}"` : `${actor} took the label off ${which} of ${object}`;
    }
    case 'token.created': {
      const token = d.token && typeof d.token === 'object' ? (d.token as { name?: unknown }).name : undefined;
      return `${actor} made the ${d.scope === 'read' ? 'read' : 'write'} token ${typeof token === 'string' ? `"${token}" ` : ''}for ${object}`;
    }
    case 'token.revoked': {
      const token = d.token && typeof d.token === 'object' ? (d.token as { name?: unknown }).name : undefined;
      return `${actor} revoked the token ${typeof token === 'string' ? `"${token}" ` : ''}of ${object}`;
    }
    case 'workbook.locked':
      return `${actor} locked ${object} for editing`;
    case 'workbook.unlocked':
      return `${actor} unlocked ${object}`;
    case 'workbook.force_unlocked': {
      const holder = d.holder && typeof d.holder === 'object' ? (d.holder as { name?: string }).name : undefined;
      return holder ? `${actor} force-unlocked ${object}, which ${holder} had locked` : `${actor} force-unlocked ${object}`;
    }
    case 'content.saved': {
      const version = numberOf(d.version);
      const bytes = numberOf(d.bytes);
      const about = [version !== undefined ? `version ${version}` : '', bytes !== undefined ? formatBytes(bytes) : ''].filter(Boolean).join(', ');
      return about ? `${actor} saved ${object} (${about})` : `${actor} saved ${object}`;
    }
    case 'history.restored': {
      const restored = numberOf(d.restored);
      return restored !== undefined ? `${actor} restored version ${restored} of ${object}` : `${actor} restored an earlier version of ${object}`;
    }
    case 'database.backed_up':
      return `The database was backed up${typeof d.file === 'string' ? ` to ${d.file}` : ''}`;
    case 'database.restored':
      return `The database was restored${typeof d.snapshot === 'string' ? ` from ${d.snapshot}` : ''}`;
    case 'schema.applied': {
      const n = numberOf(d.statements);
      const count = n !== undefined ? ` (${n} statement${n === 1 ? '' : 's'})` : '';
      return d.how === 'created' ? `The database schema was created${count}` : `The database schema was brought up to date${count}`;
    }
    case 'audit.purged': {
      const n = numberOf(d.events);
      return `${n ?? 'Some'} old activity record${n === 1 ? ' was' : 's were'} deleted, as the retention setting asks`;
    }
    default:
      return `${actor}: ${e.action} ${object}`.trim();
  }
}

/** Query parameters of the trail's routes for the page's filters; empty ones are left out. */
export interface ActivityFilters {
  actor?: string;
  action?: string;
  object?: string;
  /** Days as the date inputs give them ("2026-06-15"), taken in the browser's time zone. */
  fromDay?: string;
  toDay?: string;
}

/** The day's start in local time as RFC 3339 UTC; `endOfDay` gives the next day's start. */
export function dayBound(day: string, endOfDay = false): string | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!match) return undefined;
  const date = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]) + (endOfDay ? 1 : 0));
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString();
}

export function filterParams(filters: ActivityFilters): Record<string, string> {
  const out: Record<string, string> = {};
  if (filters.actor) out.actor = filters.actor;
  if (filters.action) out.action = filters.action;
  if (filters.object) out.object = filters.object;
  const from = filters.fromDay ? dayBound(filters.fromDay) : undefined;
  const to = filters.toDay ? dayBound(filters.toDay, true) : undefined;
  if (from) out.from = from;
  if (to) out.to = to;
  return out;
}
