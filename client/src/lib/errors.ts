// Errors of a failed request as a form shows them.

import { errorText } from './api';

export interface FormErrors {
  /** The form's top error. */
  top?: string;
  /** Errors of single fields, by member name (from the form's own checks). */
  fields: Record<string, string>;
}

export const NO_ERRORS: FormErrors = { fields: {} };

/**
 * A failed request as the form shows it: the service's refusal is one "message", which
 * becomes the top error; any other failure its text for people.
 */
export function serverErrors(err: unknown): FormErrors {
  return { top: errorText(err), fields: {} };
}
