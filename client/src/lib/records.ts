// Checks of team and workbook records (and their member and access entries)
// made before a save, with the house messages of validation.ts.

import * as v from 'valibot';
import { atMost, entityMembers, optionalText, text, validate } from './validation';
import { TEXT_NOT_BOTH, TEXT_USER_OR_TEAM } from './entries';

const nullableText = (label: string, max: number) => v.optional(v.nullable(v.pipe(v.string(), v.trim(), v.maxLength(max, atMost(label, max)))));

export const memberSchema = v.object({
  ...entityMembers,
  member: text('Member', { min: 1, max: 32 }),
  role: text('Role', { min: 1 }),
  name: text('Name', { trim: true, min: 1, max: 100 }),
});

export const teamSchema = v.object({
  ...entityMembers,
  name: text('Name', { trim: true, min: 1, max: 100 }),
  description: text('Description', { trim: true, min: 1, max: 250 }),
  isActive: v.optional(v.boolean()),
  members: v.optional(v.array(v.any())),
});

export const accessSchema = v.pipe(
  v.object({
    ...entityMembers,
    user: v.optional(v.nullable(v.pipe(v.string(), v.maxLength(32, atMost('User', 32))))),
    team: v.optional(v.nullable(v.pipe(v.string(), v.maxLength(32, atMost('Team', 32))))),
    role: text('Role', { min: 1 }),
    userName: nullableText('User name', 100),
    teamName: nullableText('Team name', 100),
  }),
  v.check((entry) => !!entry.user || !!entry.team, TEXT_USER_OR_TEAM),
  v.check((entry) => !(entry.user && entry.team), TEXT_NOT_BOTH),
);

export const workbookSchema = v.object({
  ...entityMembers,
  name: text('Name', { trim: true, min: 1, max: 100 }),
  description: text('Description', { trim: true, min: 1, max: 250 }),
  isActive: v.optional(v.boolean()),
  lockedBy: v.optional(v.nullable(v.pipe(v.string(), v.maxLength(32, atMost('Locked by', 32))))),
  lockedByName: v.optional(v.nullable(optionalText('Locked by', { max: 100 }))),
  acl: v.optional(v.array(v.any())),
  content: v.optional(v.any()),
});

/**
 * The message of one access entry by its record's rules (exactly one of user and team, ...),
 * or undefined when it may be saved; an entry marked for removal is not checked.
 */
export function accessEntryError(entry: Record<string, unknown>): string | undefined {
  if (entry.sys_action === 'delete') return undefined;
  const result = validate(accessSchema, entry);
  return result.ok ? undefined : Object.values(result.errors)[0];
}
