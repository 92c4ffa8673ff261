// Validation messages of the sign-in, sign-up and user update forms.

import { describe, expect, it } from 'vitest';
import { localSignupSchema, loginSchema, signupSchema, userUpdateSchema, validate } from './validation';

describe('sign-in', () => {
  const cases: { name: string; input: Record<string, unknown>; errors?: Record<string, string> }[] = [
    { name: 'valid', input: { email: 'ann@example.com', password: 'secret77' } },
    { name: 'missing e-mail', input: { password: 'secret77' }, errors: { email: 'Email is required' } },
    { name: 'empty e-mail', input: { email: '', password: 'secret77' }, errors: { email: 'Email is required' } },
    { name: 'blank e-mail', input: { email: '   ', password: 'secret77' }, errors: { email: 'Email is required' } },
    {
      name: 'long e-mail',
      input: { email: `${'a'.repeat(95)}@example.com`, password: 'secret77' },
      errors: { email: 'Email must be at most 100 characters' },
    },
    { name: 'empty password', input: { email: 'ann@example.com', password: '' }, errors: { password: 'Password is required' } },
    {
      name: 'short password',
      input: { email: 'ann@example.com', password: 'abc' },
      errors: { password: 'Password must be at least 7 characters' },
    },
    {
      name: 'spaces do not count',
      input: { email: 'ann@example.com', password: '  abcdef  ' },
      errors: { password: 'Password must be at least 7 characters' },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const result = validate(loginSchema, c.input);
      if (c.errors) expect(result).toEqual({ ok: false, errors: c.errors });
      else expect(result.ok).toBe(true);
    });
  }

  it('an address that is not one says what is wanted, in words for people', () => {
    const result = validate(loginSchema, { email: 'not-an-address', password: 'secret77' });
    expect(result).toEqual({ ok: false, errors: { email: 'Email must be an e-mail address, such as name@example.com' } });
  });

  it('trims what it sends', () => {
    const result = validate(loginSchema, { email: '  ann@example.com ', password: ' secret77 ' });
    expect(result).toEqual({ ok: true, value: { email: 'ann@example.com', password: 'secret77' } });
  });
});

describe('sign-up', () => {
  it('names every failing field at once', () => {
    expect(validate(signupSchema, { name: '  ', email: '', password: 'x'.repeat(73) })).toEqual({
      ok: false,
      errors: {
        name: 'Name is required',
        email: 'Email is required',
        password: 'Password must be at most 72 bytes (most accented letters and symbols count as 2 or more)',
      },
    });
  });

  it('limits the name to 100 characters', () => {
    const result = validate(signupSchema, { name: 'n'.repeat(101), email: 'a@example.com', password: '' });
    expect(result).toEqual({ ok: false, errors: { name: 'Name must be at most 100 characters' } });
  });

  it('accepts an empty password and defaults the role to editor', () => {
    expect(validate(signupSchema, { name: ' Ann ', email: ' a@example.com', password: '' })).toEqual({
      ok: true,
      value: { name: 'Ann', email: 'a@example.com', password: '', role: 'editor' },
    });
  });

  it('limits the role to 32 characters', () => {
    const result = validate(signupSchema, { name: 'Ann', email: 'a@example.com', role: 'r'.repeat(33) });
    expect(result).toEqual({ ok: false, errors: { role: 'Role must be at most 32 characters' } });
  });
});

describe('user update', () => {
  const stored = {
    id: 'f'.repeat(32),
    version: 2,
    createdDate: '2026-01-02T03:04:05.678Z',
    updatedDate: '2026-01-02T03:04:05.678Z',
    createdBy: 'f'.repeat(32),
    updatedBy: 'f'.repeat(32),
    name: 'Ann',
    email: 'ann@example.com',
    isActive: true,
    role: 'editor',
  };

  it('accepts a stored user', () => {
    expect(validate(userUpdateSchema, stored).ok).toBe(true);
  });

  const cases: { name: string; change: Record<string, unknown>; path: string }[] = [
    { name: 'id over 32', change: { id: 'f'.repeat(33) }, path: 'id' },
    { name: 'version not an integer', change: { version: 1.5 }, path: 'version' },
    { name: 'date not a date', change: { createdDate: 'yesterday' }, path: 'createdDate' },
    { name: 'role over 32', change: { role: 'r'.repeat(33) }, path: 'role' },
    { name: 'name over 100', change: { name: 'n'.repeat(101) }, path: 'name' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const result = validate(userUpdateSchema, { ...stored, ...c.change });
      expect(result.ok).toBe(false);
      if (!result.ok) expect(Object.keys(result.errors)).toEqual([c.path]);
    });
  }
});

describe('passwords of new accounts', () => {
  const base = { name: 'Ann', email: 'ann@example.com' };
  const cases: { name: string; password: string; local?: string; optional?: string }[] = [
    { name: 'empty', password: '', local: 'Password is required' },
    { name: 'two characters', password: 'ab', local: 'Password must be at least 7 characters', optional: 'Password must be at least 7 characters' },
    { name: 'seven', password: 'abcdefg' },
    { name: 'seventeen', password: 'p'.repeat(17) },
    { name: 'a passphrase', password: 'correct horse battery staple and a long passphrase' },
    { name: '72 bytes', password: 'p'.repeat(72) },
    {
      name: '73 bytes',
      password: 'p'.repeat(73),
      local: 'Password must be at most 72 bytes (most accented letters and symbols count as 2 or more)',
      optional: 'Password must be at most 72 bytes (most accented letters and symbols count as 2 or more)',
    },
    { name: '36 two-byte letters (72 bytes)', password: 'ä'.repeat(36) },
    {
      name: '37 two-byte letters (74 bytes)',
      password: 'ä'.repeat(37),
      local: 'Password must be at most 72 bytes (most accented letters and symbols count as 2 or more)',
      optional: 'Password must be at most 72 bytes (most accented letters and symbols count as 2 or more)',
    },
    { name: 'seven characters of four bytes', password: '😀'.repeat(7) },
    {
      name: 'six characters of four bytes',
      password: '😀'.repeat(6),
      local: 'Password must be at least 7 characters',
      optional: 'Password must be at least 7 characters',
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      for (const [schema, error] of [
        [localSignupSchema, c.local],
        [signupSchema, c.optional],
      ] as const) {
        const result = validate(schema, { ...base, password: c.password });
        if (error) expect(result).toEqual({ ok: false, errors: { password: error } });
        else expect(result.ok).toBe(true);
      }
    });
  }
});
