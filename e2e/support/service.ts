// Starts the real tessarine-server for one test file: a fresh configuration
// folder, a free port, test mode (local accounts) unless told otherwise.

import { type ChildProcess, execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const REPO = resolve(import.meta.dirname, '../..');
export const SERVER_BINARY = process.env.TESSARINE_SERVER ?? join(REPO, 'build', 'tessarine-server');

export interface ServiceOptions {
  /** Extra environment (GOOGLE_CLIENT_ID, NODE_ENV, OSTRELLE_LIB ...). */
  env?: Record<string, string>;
  /** APP_LAUNCH_MODE=test (local accounts offered); on unless false. */
  testMode?: boolean;
  /** Use this configuration folder (left in place at stop) instead of a fresh one. */
  configDir?: string;
  /** Listen on this port (one chosen before, e.g. for an address registered elsewhere). */
  port?: number;
}

export interface Service {
  url: string;
  port: number;
  configDir: string;
  /** Runs SQL on the service's database file (fixtures such as making an admin). */
  sql: (statement: string) => string;
  stop: () => Promise<void>;
  log: () => string;
}

export function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      probe.close(() => ok(port));
    });
  });
}

/** How long a starting service may take to answer (a loaded machine included). */
const READY_DEADLINE_MS = 30_000;

async function waitReady(url: string, child: ChildProcess, output: () => string): Promise<void> {
  const until = Date.now() + READY_DEADLINE_MS;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`tessarine-server ended (${child.exitCode}):\n${output()}`);
    try {
      const res = await fetch(`${url}/view/api/app/init`);
      // Only an answer while our process runs is its answer.
      if (res.ok && child.exitCode === null) return;
    } catch {
      // not listening yet
    }
    if (Date.now() >= until) throw new Error(`tessarine-server did not answer at ${url} within ${READY_DEADLINE_MS} ms:\n${output()}`);
    await new Promise((r) => setTimeout(r, 50)); // the pause between two asks
  }
}

export async function startService(options: ServiceOptions = {}): Promise<Service> {
  const ownFolder = options.configDir === undefined;
  const configDir = options.configDir ?? mkdtempSync(join(tmpdir(), 'tessarine-e2e-'));
  const port = options.port ?? (await freePort());
  const env: Record<string, string> = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: configDir,
    XDG_CONFIG_HOME: configDir,
    PORT: String(port),
    ...(options.testMode === false ? {} : { APP_LAUNCH_MODE: 'test' }),
    ...options.env,
  };
  const child = spawn(SERVER_BINARY, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const keep = (chunk: Buffer) => {
    output += chunk.toString();
    if (output.length > 200_000) output = output.slice(-100_000);
  };
  child.stdout!.on('data', keep);
  child.stderr!.on('data', keep);
  const url = `http://localhost:${port}`;
  await waitReady(url, child, () => output);

  const databaseFile = () => {
    const dir = join(configDir, 'tessarine');
    const file = readdirSync(dir).find((name) => /\.(db|sqlite3?)$/.test(name));
    if (!file) throw new Error(`no database file in ${dir}`);
    return join(dir, file);
  };

  return {
    url,
    port,
    configDir,
    sql: (statement) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', databaseFile(), statement], { encoding: 'utf8' }),
    log: () => output,
    stop: async () => {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await ended;
      }
      if (ownFolder) rmSync(configDir, { recursive: true, force: true });
    },
  };
}
