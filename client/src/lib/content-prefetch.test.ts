// Which page addresses are fetched ahead of the app's start, and the coding
// of content saves by size, host and a person's pinned choice.

import { afterEach, describe, expect, it, vi } from 'vitest';
import { prefetchUrlOf } from './content-prefetch';
import { COMPRESS_MIN_BYTES, UPLOAD_CODING_KEY, uploadCoding } from './workbook-content';

const ID = '0123456789abcdef0123456789abcdef';

describe('prefetchUrlOf', () => {
  const cases: [string, ReturnType<typeof prefetchUrlOf>][] = [
    [`/workbook/${ID}/editor`, { page: 'editor', url: `/view/api/workbook/${ID}/content` }],
    [`/workbook/${ID}/editor/`, { page: 'editor', url: `/view/api/workbook/${ID}/content` }],
    [`/workbook/${ID}/viewer`, { page: 'viewer', url: `/view/api/workbook/${ID}/content` }],
    [`/workbook/${ID}`, undefined],
    [`/workbook/${ID}/edit`, undefined],
    [`/workbook/${ID.slice(1)}/editor`, undefined],
    [`/workbook/${ID}x/editor`, undefined],
    [`/team/${ID}/editor`, undefined],
    ['/workbook/list/all', { page: 'list', url: '/view/api/workbook/list/my' }],
    ['/workbook/list/member', { page: 'list', url: '/view/api/workbook/list/my' }],
    ['/workbook', { page: 'list', url: '/view/api/workbook/list/my' }],
    ['/workbook/list/other', undefined],
    ['/team/list/all', undefined],
    ['/', undefined],
  ];
  it.each(cases)('%s', (path, want) => {
    expect(prefetchUrlOf(path)).toEqual(want);
  });
});

describe('uploadCoding', () => {
  afterEach(() => vi.unstubAllGlobals());
  const big = COMPRESS_MIN_BYTES;
  const cases: [string, number, string, string | null][] = [
    ['large, across a network', big, 'books.example.com', 'gzip'],
    ['large, to an address', big, '192.168.1.20', 'gzip'],
    ['small, across a network', big - 1, 'books.example.com', 'identity'],
    ['large, same machine by name', big, 'localhost', 'identity'],
    ['large, same machine by address', big, '127.0.0.1', 'identity'],
    ['large, same machine by v6 address', big, '[::1]', 'identity'],
    ['large, a name under localhost', big, 'app.localhost', 'identity'],
  ];
  it.each(cases)('%s', (_name, size, host, want) => {
    vi.stubGlobal('localStorage', { getItem: () => null });
    expect(uploadCoding(size, host)).toBe(want);
  });

  it('a pinned choice wins; anything else pinned is ignored', () => {
    for (const [pinned, host, size, want] of [
      ['gzip', 'localhost', 10, 'gzip'],
      ['identity', 'books.example.com', big, 'identity'],
      ['brotli', 'books.example.com', big, 'gzip'],
    ] as const) {
      vi.stubGlobal('localStorage', { getItem: (key: string) => (key === UPLOAD_CODING_KEY ? pinned : null) });
      expect(uploadCoding(size, host)).toBe(want);
    }
  });

  it('without the browser compressor, always as it is', () => {
    vi.stubGlobal('localStorage', { getItem: () => null });
    vi.stubGlobal('CompressionStream', undefined);
    expect(uploadCoding(big, 'books.example.com')).toBe('identity');
  });
});
