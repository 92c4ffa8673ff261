import { describe, expect, it } from 'vitest';
import { parseChoice, resolveTheme } from './theme';

describe('colour theme', () => {
  it('resolves a choice against the system preference', () => {
    const cases: [Parameters<typeof resolveTheme>[0], boolean, string][] = [
      ['system', false, 'light'],
      ['system', true, 'dark'],
      // A person's own choice wins over the system's.
      ['light', true, 'light'],
      ['dark', false, 'dark'],
    ];
    for (const [choice, prefersDark, want] of cases) expect(resolveTheme(choice, prefersDark)).toBe(want);
  });

  it('reads only the two stored choices, anything else as the system', () => {
    expect(parseChoice('dark')).toBe('dark');
    expect(parseChoice('light')).toBe('light');
    for (const stored of [null, undefined, '', 'system', 'DARK', 'blue']) expect(parseChoice(stored)).toBe('system');
  });
});
