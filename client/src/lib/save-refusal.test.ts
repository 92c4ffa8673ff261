import { describe, expect, it } from 'vitest';
import { ApiError, HttpError } from './api';
import { saveFailureOf, saveRefusalOf, unsavedFileName, withRelativeTimes } from './save-refusal';

describe('saveRefusalOf', () => {
  const refusal = (code: string, message: string) => new ApiError(message, 400, { type: 'e', code, message });
  const cases: [string, unknown, ReturnType<typeof saveRefusalOf>][] = [
    ['lock held by another', refusal('wb_locked_by_another', 'This workbook is locked by Ann'), { kind: 'locked', message: 'This workbook is locked by Ann' }],
    ['stale base version', refusal('wb_content_conflict', 'Bob saved it'), { kind: 'conflict', message: 'Bob saved it' }],
    ['another refusal', refusal('workbook_not_editor', 'no'), undefined],
    ['a refusal without code', new ApiError('x', 400, {}), undefined],
    ['a server failure', new HttpError(500, 'Internal Server Error'), undefined],
    ['anything else', new Error('network'), undefined],
  ];
  for (const [what, err, want] of cases) {
    it(what, () => expect(saveRefusalOf(err)).toEqual(want));
  }
});

describe('saveFailureOf', () => {
  const refusal = (code: string, message: string, status = 400) => new ApiError(message, status, { type: 'e', code, message });
  const cases: [string, unknown, ReturnType<typeof saveFailureOf>][] = [
    ['lock held by another', refusal('wb_locked_by_another', 'locked by Ann'), { kind: 'locked', message: 'locked by Ann' }],
    [
      'session ended',
      refusal('login_required', 'Login required to access this functionality', 401),
      { kind: 'signed-out', message: 'Your session has ended, so the workbook could not be saved.' },
    ],
    [
      'demoted',
      refusal('workbook_sys_permission_error', 'Users with viewer role cannot edit a workbook'),
      { kind: 'failed', message: 'Users with viewer role cannot edit a workbook' },
    ],
    [
      'no access',
      refusal('workbook_not_editor', 'Only users with editor role can edit the workbook'),
      { kind: 'failed', message: 'Only users with editor role can edit the workbook' },
    ],
    ['a server failure', new HttpError(500, 'Internal Server Error'), { kind: 'failed', message: 'The service ran into a problem and could not answer.' }],
  ];
  for (const [what, err, want] of cases) {
    it(what, () => expect(saveFailureOf(err)).toEqual(want));
  }
});

describe('unsavedFileName', () => {
  const cases: [string, string][] = [
    ['Quarterly figures', 'Quarterly figures (unsaved).tswb'],
    ['a/b\\c:d*e?f"g<h>i|j', 'a_b_c_d_e_f_g_h_i_j (unsaved).tswb'],
    ['  ', 'workbook (unsaved).tswb'],
    ['line\nbreak', 'line_break (unsaved).tswb'],
  ];
  for (const [name, want] of cases) {
    it(JSON.stringify(name), () => expect(unsavedFileName(name)).toBe(want));
  }
});

describe('withRelativeTimes', () => {
  const now = new Date('2027-01-04T12:00:00Z');
  const said = 'This workbook was changed since you opened it: Bob saved it';
  const cases: [string, string, string][] = [
    ['seconds ago', `${said} at 2027-01-04 11:59:30 UTC`, `${said} just now`],
    ['minutes ago', `${said} at 2027-01-04 11:55:00 UTC`, `${said} 5 minutes ago`],
    ['days ago', `${said} at 2027-01-01 12:00:00 UTC`, `${said} 3 days ago`],
    ['no time in it', 'This workbook is locked by Ann', 'This workbook is locked by Ann'],
    ['not a date', `${said} at 2027-13-45 99:99:99 UTC`, `${said} at 2027-13-45 99:99:99 UTC`],
  ];
  for (const [what, message, want] of cases) {
    it(what, () => expect(withRelativeTimes(message, now)).toBe(want));
  }
});
