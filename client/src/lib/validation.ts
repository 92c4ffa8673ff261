// Client-side validation of the forms, applied before a request is sent.
// Messages: a missing value, or one shorter than a minimum of one, gives
// "<Field> is required"; over a maximum "<Field> must be at most N characters";
// under a larger minimum "<Field> must be at least N characters"; any other
// failure keeps the validator's own text.

import * as v from 'valibot';

export const required = (label: string) => `${label} is required`;
export const atMost = (label: string, n: number) => `${label} must be at most ${n} characters`;
export const atLeast = (label: string, n: number) => `${label} must be at least ${n} characters`;

interface TextRules {
  min?: number;
  max?: number;
  trim?: boolean;
  email?: boolean;
}

/** A text field with the house messages; a missing value is "required" when min is at least one. */
export function text(label: string, rules: TextRules = {}) {
  const steps: v.PipeItem<string, string, v.BaseIssue<unknown>>[] = [];
  if (rules.trim) steps.push(v.trim());
  if (rules.min !== undefined && rules.min >= 1) steps.push(v.minLength(1, required(label)));
  if (rules.min !== undefined && rules.min > 1) steps.push(v.minLength(rules.min, atLeast(label, rules.min)));
  if (rules.max !== undefined) steps.push(v.maxLength(rules.max, atMost(label, rules.max)));
  if (rules.email) steps.push(v.email(`${label} must be an e-mail address, such as name@example.com`));
  const checked = v.pipe(v.string(required(label)), ...steps);
  // A missing member reads as empty, so that it gets the "required" message.
  return rules.min !== undefined && rules.min >= 1 ? v.optional(checked, '') : checked;
}

/** An optional text member: absent is fine, present follows the rules. */
export function optionalText(label: string, rules: TextRules = {}) {
  return v.optional(text(label, rules));
}

const dateTime = v.union([v.pipe(v.string(), v.isoTimestamp()), v.number()]);

/** Members every stored record may carry. */
export const entityMembers = {
  id: v.optional(v.pipe(v.string(), v.maxLength(32, atMost('Id', 32)))),
  version: v.optional(v.pipe(v.number(), v.integer())),
  createdDate: v.optional(dateTime),
  updatedDate: v.optional(dateTime),
  createdBy: v.optional(v.pipe(v.string(), v.maxLength(32, atMost('Created by', 32)))),
  updatedBy: v.optional(v.pipe(v.string(), v.maxLength(32, atMost('Updated by', 32)))),
  sys_index: v.optional(v.pipe(v.number(), v.integer())),
  sys_action: v.optional(v.string()),
};

const email = () => text('Email', { trim: true, min: 1, max: 100, email: true });

import { PASSWORD_MAX_BYTES, PASSWORD_MIN, passwordTooLong, utf8Bytes } from './password-rule';

export { PASSWORD_MAX_BYTES, PASSWORD_MIN } from './password-rule';

const withinBytes = v.check((p: string) => utf8Bytes(p) <= PASSWORD_MAX_BYTES, passwordTooLong);

export const loginSchema = v.object({
  email: email(),
  password: text('Password', { trim: true, min: PASSWORD_MIN }),
});

/** A new account whose password may stay empty (an account for Google sign-in). */
export const signupSchema = v.object({
  email: email(),
  name: text('Name', { trim: true, min: 1, max: 100 }),
  password: v.optional(
    v.pipe(
      text('Password', { trim: true }),
      v.check((p) => p === '' || [...p].length >= PASSWORD_MIN, atLeast('Password', PASSWORD_MIN)),
      withinBytes,
    ),
    '',
  ),
  role: v.optional(text('Role', { max: 32 }), 'editor'),
});

/** A new local account: the password is required. */
export const localSignupSchema = v.object({
  ...signupSchema.entries,
  password: v.pipe(
    text('Password', { trim: true, min: 1 }),
    v.check((p) => [...p].length >= PASSWORD_MIN, atLeast('Password', PASSWORD_MIN)),
    withinBytes,
  ),
});

export const userUpdateSchema = v.object({
  ...entityMembers,
  name: optionalText('Name', { trim: true, max: 100 }),
  email: optionalText('Email', { max: 100 }),
  isActive: v.optional(v.boolean()),
  role: optionalText('Role', { max: 32 }),
});

export type ValidationResult<T> = { ok: true; value: T } | { ok: false; errors: Record<string, string> };

/**
 * Checks value against schema. On failure, errors maps each failing member
 * (dotted path; "" for the record itself) to its first message.
 */
export function validate<S extends v.GenericSchema>(schema: S, value: unknown): ValidationResult<v.InferOutput<S>> {
  const result = v.safeParse(schema, value, { abortPipeEarly: true });
  if (result.success) return { ok: true, value: result.output };
  const errors: Record<string, string> = {};
  for (const issue of result.issues) {
    const path = (issue.path ?? []).map((item) => String(item.key)).join('.');
    if (!(path in errors)) errors[path] = issue.message;
  }
  return { ok: false, errors };
}
