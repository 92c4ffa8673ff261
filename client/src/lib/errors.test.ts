// How a failed request lands on a form: top error, field errors, lists.

import { describe, expect, it, vi } from 'vitest';
import { ApiError, HttpError, NetworkError } from './api';
import { serverErrors } from './errors';

describe('serverErrors', () => {
  const cases: { name: string; err: unknown; want: ReturnType<typeof serverErrors> }[] = [
    {
      name: 'a message becomes the top error',
      err: new ApiError('Team name taken', 400, { type: 'e', code: 'dup', message: 'Team name taken' }),
      want: { top: 'Team name taken', fields: {} },
    },
    {
      name: 'a reply without either keeps the error text',
      err: new ApiError('Not Found', 404, {}),
      want: { top: 'Not Found', fields: {} },
    },
    {
      name: 'a failed service says so in words for people',
      err: new HttpError(502, 'Bad Gateway'),
      want: { top: 'The service ran into a problem and could not answer.', fields: {} },
    },
    {
      name: 'no answer at all',
      err: new NetworkError(new TypeError('Failed to fetch')),
      want: { top: 'The Tessarine service could not be reached. Check that it is running.', fields: {} },
    },
    {
      name: 'a browser text goes to the console, not to the form',
      err: new TypeError('Failed to fetch dynamically imported module: http://x/main.mjs'),
      want: { top: 'This page could not be loaded. Check that the Tessarine service is running, then try again.', fields: {} },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      expect(serverErrors(c.err)).toEqual(c.want);
    });
  }
});
