// What most browser test files start before their tests and stop after them: Chromium, the
// service, and (for the pages that load the BI library) the stand-in library beside it.
//
//   let browser: Browser; let service: Service; let host: LibraryHost | undefined;
//   beforeAll(async () => ({ browser, service, host } = await startSuite({ library: true })));
//   afterAll(() => stopSuite({ browser, service, host }));

import type { Browser } from 'playwright-core';
import { launchBrowser } from './browser';
import { type LibraryHost, startLibraryHost } from './library';
import { type Service, type ServiceOptions, startService } from './service';

export interface Suite {
  browser: Browser;
  service: Service;
  /** The stand-in library's host, when asked for. */
  host: LibraryHost | undefined;
}

/**
 * Starts the library host first when `library` (the service is told its addresses through
 * its environment, beside `service.env`), then the browser and the service side by side.
 */
export async function startSuite(options: { library: true; service?: ServiceOptions }): Promise<Suite & { host: LibraryHost }>;
export async function startSuite(options?: { library?: false; service?: ServiceOptions }): Promise<Suite>;
export async function startSuite(options: { library?: boolean; service?: ServiceOptions } = {}): Promise<Suite> {
  const host = options.library ? await startLibraryHost() : undefined;
  const env = { ...host?.env, ...options.service?.env };
  const [browser, service] = await Promise.all([launchBrowser(), startService({ ...options.service, env })]);
  return { browser, service, host };
}

/** Stops what startSuite started, whatever part of it did start (a failed start included). */
export async function stopSuite(suite: Partial<Suite>): Promise<void> {
  await suite.browser?.close();
  await suite.service?.stop();
  await suite.host?.stop();
}
