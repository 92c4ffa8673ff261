import { describe, expect, it } from 'vitest';
import { loadFailureText } from './messages';

describe('library load failure text', () => {
  const cases: [string, string, RegExp][] = [
    // An http:// library on an https:// page: the engine may block it as mixed content.
    ['http://127.0.0.1:8080/lib', 'https:', /served over HTTPS.*https:\/\/ library address/],
    ['HTTP://localhost/lib', 'https:', /served over HTTPS/],
    // Every other pairing: the network or the address.
    ['https://cdn.example.test/lib', 'https:', /Check the network connection/],
    ['http://127.0.0.1:8080/lib', 'http:', /Check the network connection/],
  ];
  for (const [address, page, want] of cases) {
    it(`${address} on ${page}`, () => {
      const text = loadFailureText('BI library', address, page);
      expect(text).toMatch(want);
      expect(text).toContain('could not be loaded from');
    });
  }
});
