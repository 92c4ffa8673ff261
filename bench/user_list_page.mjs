// The user administration page with many accounts in Chromium on loopback: time from
// navigation to the first page of the user list drawn, the list request's own time, and a
// filtered page (typing in the filter to the rows drawn).
//
//   node bench/user_list_page.mjs [accounts] [runs]   (defaults 10000 and 5; needs
//                                     build/tessarine-server or TESSARINE_SERVER,
//                                     e2e/node_modules, sqlite3 and /usr/bin/chromium)

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const repo = resolve(import.meta.dirname, '..');
const require = createRequire(join(repo, 'e2e', 'package.json'));
const { chromium } = require('playwright-core');
const count = Number(process.argv[2] ?? 10000);
const runs = Number(process.argv[3] ?? 5);

function freePort() {
  return new Promise((ok) => {
    const probe = createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => ok(port));
    });
  });
}

async function startServer() {
  const config = mkdtempSync(join(tmpdir(), 'tessarine-bench-'));
  const port = await freePort();
  const child = spawn(process.env.TESSARINE_SERVER ?? join(repo, 'build', 'tessarine-server'), [], {
    env: { PATH: process.env.PATH, HOME: config, XDG_CONFIG_HOME: config, PORT: String(port), APP_LAUNCH_MODE: 'test' },
    stdio: 'ignore',
  });
  const url = `http://localhost:${port}`;
  for (let i = 0; i < 200; i++) {
    try {
      if ((await fetch(`${url}/view/api/app/init`)).ok) break;
    } catch {}
    await new Promise((r) => setTimeout(r, 50));
  }
  const dir = join(config, 'tessarine');
  const db = join(dir, readdirSync(dir).find((name) => name.endsWith('.db')));
  return {
    url,
    sql: (statement) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, statement], { encoding: 'utf8' }),
    stop: async () => {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await ended;
      rmSync(config, { recursive: true, force: true });
    },
  };
}

// Marks the frame after the user list shows a row whose text is window.__want.
const MARK_ROWS = `
  window.__markRows = (want) => {
    window.__rowsDrawn = undefined;
    const seen = () => [...document.querySelectorAll('.user-list tbody tr')].some((row) => row.textContent.includes(want));
    const done = () => requestAnimationFrame(() => { window.__rowsDrawn = performance.now(); });
    if (seen()) return done();
    new MutationObserver((_, observer) => {
      if (!seen()) return;
      observer.disconnect();
      done();
    }).observe(document, { childList: true, subtree: true, characterData: true });
  };
  window.__markRows('Person 00001');
`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await startServer();
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  // The first sign-up administers the installation.
  const account = { name: 'Admin Bench', email: 'bench@example.com', password: 'bench-password', role: 'editor' };
  const made = await fetch(`${server.url}/view/api/user/create`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(account),
  });
  if (!made.ok) throw new Error(`sign-up: ${made.status}`);
  const stamp = '2026-01-01 00:00:00.000+00:00';
  server.sql(`
    begin;
    with recursive n(i) as (select 1 union all select i + 1 from n where i < ${count})
    insert into user (id, version, created_date, created_by_id, updated_date, updated_by_id, name, email, is_active, role)
      select printf('u%031x', i), 1, '${stamp}', printf('u%031x', i), '${stamp}', printf('u%031x', i), printf('Person %05d', i),
             printf('person%05d@example.com', i), i % 11 <> 0, case i % 4 when 0 then 'viewer' when 1 then 'editor' when 2 then 'manager' else 'editor' end from n;
    commit;`);

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  const login = await page.evaluate(
    async ({ email, password }) =>
      (await fetch('/view/api/user/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email, password }) })).status,
    account,
  );
  if (login !== 200) throw new Error(`sign-in: ${login}`);
  await context.addInitScript(MARK_ROWS);

  const drawn = [];
  const listRequest = [];
  const filtered = [];
  let bytes = 0;
  for (let run = 0; run <= runs; run++) {
    const response = page.waitForResponse((r) => r.url().includes('/view/api/user/list'));
    await page.goto(`${server.url}/user`);
    bytes = (await (await response).body()).length;
    await page.waitForFunction(() => window.__rowsDrawn !== undefined, undefined, { timeout: 60_000 });
    const timing = await page.evaluate(() => {
      const navigation = performance.getEntriesByType('navigation')[0];
      const list = performance.getEntriesByType('resource').find((entry) => entry.name.includes('/view/api/user/list'));
      return { drawn: window.__rowsDrawn - navigation.startTime, list: list ? list.responseEnd - list.requestStart : NaN };
    });
    // Typing a filter (after the 200 ms pause the list waits for) to its rows drawn.
    const want = `Person ${String(count - run).padStart(5, '0')}`;
    await page.evaluate((w) => window.__markRows(w), want);
    const start = await page.evaluate(() => performance.now());
    await page.getByLabel('Filter').fill(want.toLowerCase());
    await page.waitForFunction(() => window.__rowsDrawn !== undefined, undefined, { timeout: 60_000 });
    const end = await page.evaluate(() => window.__rowsDrawn);
    if (run === 0) continue;
    drawn.push(timing.drawn);
    listRequest.push(timing.list);
    filtered.push(end - start);
  }
  const total = await page.locator('.pager-count').innerText();
  console.log(`accounts: ${count + 1}, first page reply: ${(bytes / 1024).toFixed(1)} KiB, pager: ${total}`);
  console.log(`navigation to the first page of users drawn: median ${median(drawn).toFixed(0)} ms, min ${Math.min(...drawn).toFixed(0)}, max ${Math.max(...drawn).toFixed(0)} (runs: ${drawn.map((v) => v.toFixed(0)).join(', ')})`);
  console.log(`the list request: median ${median(listRequest).toFixed(1)} ms`);
  console.log(`filter typed to its rows drawn (includes the 200 ms typing pause): median ${median(filtered).toFixed(0)} ms, min ${Math.min(...filtered).toFixed(0)}, max ${Math.max(...filtered).toFixed(0)}`);
  await context.close();
} finally {
  await browser.close();
  await server.stop();
}
