// How a failed request lands on a form: top error, field errors, lists.

import { describe, expect, it } from 'vitest';
import { ApiError, HttpError } from './api';
import { serverErrors } from './errors';

describe('serverErrors', () => {
  const cases: { name: string; err: unknown; want: ReturnType<typeof serverErrors> }[] = [
    {
      name: 'a message becomes the top error',
      err: new ApiError('Team name taken', 400, { type: 'e', code: 'dup', message: 'Team name taken' }),
      want: { top: 'Team name taken', fields: {} },
    },
    {
      name: 'path and error mark the field',
      err: new ApiError('Bad request', 400, { path: 'name', error: 'Name is required' }),
      want: { fields: { name: 'Name is required' } },
    },
    {
      name: 'a list marks each field',
      err: new ApiError('Bad request', 400, [
        { path: 'name', error: 'Name is required' },
        { path: 'description', error: 'Description must be at most 250 characters' },
      ] as unknown as Record<string, unknown>),
      want: { fields: { name: 'Name is required', description: 'Description must be at most 250 characters' } },
    },
    {
      name: 'a reply without either keeps the error text',
      err: new ApiError('Not Found', 404, {}),
      want: { top: 'Not Found', fields: {} },
    },
    { name: 'other failures show their text', err: new HttpError('Bad Gateway', 502), want: { top: 'Bad Gateway', fields: {} } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(serverErrors(c.err)).toEqual(c.want);
    });
  }
});
