// Errors of a failed request as a form shows them.

import { type ApiError, errorText, isApiError } from './api';

export interface FormErrors {
  /** The form's top error. */
  top?: string;
  /** Errors of single fields, by member name. */
  fields: Record<string, string>;
}

export const NO_ERRORS: FormErrors = { fields: {} };

interface PathError {
  path?: unknown;
  error?: unknown;
  message?: unknown;
}

/**
 * Errors of a failed request as a form shows them: a reply with "message"
 * becomes the top error, a reply with "path" and "error" marks that field,
 * and a list of such replies marks each.
 */
export function serverErrors(err: unknown): FormErrors {
  if (!isApiError(err)) return { top: errorText(err), fields: {} };
  const reply = (err as ApiError).reply as unknown;
  const items: PathError[] = Array.isArray(reply) ? (reply as PathError[]) : [reply as PathError];
  const out: FormErrors = { fields: {} };
  for (const item of items) {
    if (!item || typeof item !== 'object') continue;
    if (typeof item.path === 'string' && item.error !== undefined) {
      out.fields[item.path] = typeof item.error === 'string' ? item.error : JSON.stringify(item.error);
    } else if (typeof item.message === 'string' && !out.top) {
      out.top = item.message;
    }
  }
  if (!out.top && Object.keys(out.fields).length === 0) out.top = err.message;
  return out;
}

