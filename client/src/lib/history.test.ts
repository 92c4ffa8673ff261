import { describe, expect, it } from 'vitest';
import { formatBytes } from './history';

describe('formatBytes', () => {
  const cases: [number, string][] = [
    [0, '0 bytes'],
    [1, '1 byte'],
    [1023, '1023 bytes'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [10 * 1024, '10 KB'],
    [999 * 1024, '999 KB'],
    [10 * 1024 * 1024, '10 MB'],
    [10.4 * 1024 * 1024, '10 MB'],
    [2.25 * 1024 * 1024 * 1024, '2.3 GB'],
  ];
  for (const [bytes, want] of cases) {
    it(String(bytes), () => expect(formatBytes(bytes)).toBe(want));
  }
});
