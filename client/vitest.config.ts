import { defineConfig } from 'vitest/config';

// Unit tests of the client's pure logic (no browser: the browser tests are in e2e/).
export default defineConfig({
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
