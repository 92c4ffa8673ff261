import { defineConfig } from 'vitest/config';

// Browser tests: each file starts its own service and browser; files run one
// after another (the machine has two cores and the browser wants both).
export default defineConfig({
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // bcrypt at cost 12 makes sign-up and sign-in take a good part of a second on a busy machine.
    expect: { poll: { timeout: 15_000 } },
  },
});
