import { describe, expect, it } from 'vitest';
import { teamRoute, workbookRoute, type ObjectRoute } from './routes';

const id = 'a'.repeat(32);

describe('workbookRoute', () => {
  const cases: [string | undefined, ObjectRoute][] = [
    [undefined, { kind: 'redirect', to: '/workbook/list/all' }],
    ['', { kind: 'redirect', to: '/workbook/list/all' }],
    ['list/all', { kind: 'list', list: 'all' }],
    ['list/admin', { kind: 'list', list: 'admin' }],
    ['list/member', { kind: 'list', list: 'member' }],
    ['list/other', { kind: 'todo' }],
    ['list', { kind: 'todo' }],
    ['list/all/more', { kind: 'todo' }],
    ['create', { kind: 'create' }],
    ['create/more', { kind: 'todo' }],
    [id, { kind: 'page', id, edit: false }],
    [`${id}/edit`, { kind: 'page', id, edit: true }],
    [`${id}/editor`, { kind: 'editor', id }],
    [`${id}/viewer`, { kind: 'viewer', id }],
    [`${id}/other`, { kind: 'todo' }],
    [`${id}/edit/more`, { kind: 'todo' }],
    ['a'.repeat(31), { kind: 'todo' }],
    ['a'.repeat(33), { kind: 'todo' }],
    ['short/edit', { kind: 'todo' }],
  ];
  for (const [rest, route] of cases) {
    it(`"${rest}"`, () => expect(workbookRoute(rest)).toEqual(route));
  }
});

describe('teamRoute', () => {
  const cases: [string | undefined, ObjectRoute][] = [
    [undefined, { kind: 'redirect', to: '/team/list/all' }],
    ['list/admin', { kind: 'list', list: 'admin' }],
    ['list/x', { kind: 'todo' }],
    ['create', { kind: 'create' }],
    [id, { kind: 'page', id, edit: false }],
    [`${id}/edit`, { kind: 'page', id, edit: true }],
    // A team page says itself when it does not know the id.
    ['abc', { kind: 'page', id: 'abc', edit: false }],
    [`${id}/editor`, { kind: 'todo' }],
    [`${id}/edit/x`, { kind: 'todo' }],
  ];
  for (const [rest, route] of cases) {
    it(`"${rest}"`, () => expect(teamRoute(rest)).toEqual(route));
  }
});
