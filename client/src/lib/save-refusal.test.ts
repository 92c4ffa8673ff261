import { describe, expect, it } from 'vitest';
import { ApiError, HttpError } from './api';
import { saveRefusalOf, unsavedFileName } from './save-refusal';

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
