// Starts the desktop product without a display: production mode with local accounts, HTTPS on
// https://localhost:4443 with its own certificate authority, a fresh configuration folder. The
// port is fixed, so this runs only where nothing else holds it (the suite's own network
// namespace).

import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const REPO = resolve(import.meta.dirname, '../..');
export const DESKTOP_BINARY = process.env.TESSARINE_DESKTOP ?? join(REPO, 'build', 'tessarine-desktop');
export const DESKTOP_URL = 'https://localhost:4443';

export interface Desktop {
  url: string;
  /** The product's root certificate (PEM). */
  rootCertificate: () => string;
  log: () => string;
  stop: () => Promise<void>;
}

/** GET `path` over HTTPS, trusting only the product's own root: the status, or an error. */
function get(path: string, ca: string): Promise<number> {
  return new Promise((ok, fail) => {
    const req = request(`${DESKTOP_URL}${path}`, { ca, timeout: 5_000 }, (res) => {
      res.resume();
      ok(res.statusCode ?? 0);
    });
    req.on('error', fail);
    req.on('timeout', () => req.destroy(new Error('no answer')));
    req.end();
  });
}

export async function startDesktop(env: Record<string, string> = {}): Promise<Desktop> {
  const configDir = mkdtempSync(join(tmpdir(), 'tessarine-e2e-desktop-'));
  const child: ChildProcess = spawn(DESKTOP_BINARY, [], {
    // No DISPLAY: the product serves without its tray and windows, and opens no browser.
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: configDir, XDG_CONFIG_HOME: configDir, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const keep = (chunk: Buffer) => {
    output += chunk.toString();
  };
  child.stdout!.on('data', keep);
  child.stderr!.on('data', keep);
  const rootFile = join(configDir, 'tessarine', 'keys', 'root-ca-cert.pem');
  const deadline = Date.now() + 30_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`tessarine-desktop ended (${child.exitCode}):\n${output}`);
    if (existsSync(rootFile)) {
      try {
        if ((await get('/view/api/app/init', readFileSync(rootFile, 'utf8'))) === 200) break;
      } catch {
        // not serving yet
      }
    }
    if (Date.now() > deadline) throw new Error(`tessarine-desktop did not answer at ${DESKTOP_URL} within 30 s:\n${output}`);
    await new Promise((wait) => setTimeout(wait, 100));
  }
  return {
    url: DESKTOP_URL,
    rootCertificate: () => readFileSync(rootFile, 'utf8'),
    log: () => output,
    stop: async () => {
      if (child.exitCode === null) {
        const ended = new Promise((done) => child.once('exit', done));
        child.kill('SIGTERM');
        await ended;
      }
      rmSync(configDir, { recursive: true, force: true });
    },
  };
}
