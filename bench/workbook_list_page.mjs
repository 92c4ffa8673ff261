// The workbook list page with many workbooks in Chromium on loopback: time
// from navigation to the first rows drawn, the list request's own time, how
// many rows are in the document, and the time of a re-sort and a search.
//
//   node bench/workbook_list_page.mjs [workbooks] [runs] [--network=MBIT]
//     (defaults 10000 and 5, loopback; --network throttles both ways to MBIT Mbit/s with
//      10 ms latency through Chromium's network emulation, the browser standing for a client
//      elsewhere: the service trusts loopback as its proxy and the browser sends
//      X-Forwarded-For, so the list comes gzipped as it would to such a client; needs
//      build/tessarine-server or
//      TESSARINE_SERVER, e2e/node_modules, sqlite3 and /usr/bin/chromium)

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const repo = resolve(import.meta.dirname, '..');
const require = createRequire(join(repo, 'e2e', 'package.json'));
const { chromium } = require('playwright-core');
const positional = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const count = Number(positional[0] ?? 10000);
const runs = Number(positional[1] ?? 5);
const network = Number(process.argv.find((a) => a.startsWith('--network='))?.split('=')[1] ?? 0);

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
    env: {
      PATH: process.env.PATH,
      HOME: config,
      XDG_CONFIG_HOME: config,
      PORT: String(port),
      APP_LAUNCH_MODE: 'test',
      ...(network ? { TRUSTED_PROXIES: '127.0.0.1, ::1' } : {}),
    },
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

// Marks the frame after the first list row is in the document.
const MARK_ROWS = `
  new MutationObserver((_, observer) => {
    if (!document.querySelector('.row-list .row')) return;
    observer.disconnect();
    requestAnimationFrame(() => { window.__rowsDrawn = performance.now(); });
  }).observe(document, { childList: true, subtree: true });
`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await startServer();
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const account = { name: 'Bench User', email: 'bench@example.com', password: 'bench-password', role: 'editor' };
  const made = await fetch(`${server.url}/view/api/user/create`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(account),
  });
  if (!made.ok) throw new Error(`sign-up: ${made.status}`);
  const user = server.sql(`select id from user where email='${account.email}'`).trim();
  // Workbooks, their content rows and the user's grants, written straight into the database;
  // each workbook changed at its own second, in an order that is neither by name nor by
  // creation.
  const stamp = '2026-01-01 00:00:00.000+00:00';
  server.sql(`
    begin;
    with recursive n(i) as (select 1 union all select i + 1 from n where i < ${count})
    insert into workbook_content (id, version, created_date, created_by_id, updated_date, updated_by_id, workbook_id, content)
      select printf('c%031x', i), 1, '${stamp}', '${user}', '${stamp}', '${user}', printf('w%031x', i), '{}' from n;
    with recursive n(i) as (select 1 union all select i + 1 from n where i < ${count})
    insert into workbook (id, version, created_date, created_by_id, updated_date, updated_by_id, name, description, is_active, locked_by_id, content_id)
      select printf('w%031x', i), 1, '${stamp}', '${user}',
             strftime('%Y-%m-%d %H:%M:%S', '2026-01-01', '+' || ((i * 7919) % ${count}) || ' seconds') || '.000+00:00',
             '${user}', printf('Workbook %05d', i),
             printf('Description of workbook number %d, long enough to be cut at the end of the row on a narrow screen', i),
             1, case when i % 7 = 0 then '${user}' else null end, printf('c%031x', i) from n;
    with recursive n(i) as (select 1 union all select i + 1 from n where i < ${count})
    insert into workbook_access (id, version, created_date, created_by_id, updated_date, updated_by_id, workbook_id, user_id, role)
      select printf('a%031x', i), 1, '${stamp}', '${user}', '${stamp}', '${user}', printf('w%031x', i), '${user}',
             case i % 3 when 0 then 'admin' when 1 then 'editor' else 'viewer' end from n;
    commit;`);

  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
    extraHTTPHeaders: network ? { 'X-Forwarded-For': '198.51.100.20' } : {},
  });
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  const login = await page.evaluate(
    async ({ email, password }) =>
      (await fetch('/view/api/user/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email, password }) })).status,
    account,
  );
  if (login !== 200) throw new Error(`sign-in: ${login}`);
  await context.addInitScript(MARK_ROWS);
  if (network) {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    const bytesPerSecond = (network * 1e6) / 8;
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 10, downloadThroughput: bytesPerSecond, uploadThroughput: bytesPerSecond });
  }

  const drawn = [];
  const listRequest = [];
  const asked = [];
  const after = [];
  let rowsInDocument = 0;
  let bytes = 0;
  for (let run = 0; run <= runs; run++) {
    const response = page.waitForResponse((r) => r.url().endsWith('/view/api/workbook/list/my'));
    await page.goto(`${server.url}/workbook/list/all`);
    const listed = await response;
    bytes = (await listed.body()).length;
    await page.waitForFunction(() => window.__rowsDrawn !== undefined, undefined, { timeout: 60_000 });
    const timing = await page.evaluate(() => {
      const navigation = performance.getEntriesByType('navigation')[0];
      const list = performance.getEntriesByType('resource').find((entry) => entry.name.endsWith('/view/api/workbook/list/my'));
      return {
        drawn: window.__rowsDrawn - navigation.startTime,
        list: list ? list.responseEnd - list.requestStart : NaN,
        asked: list ? list.startTime - navigation.startTime : NaN,
        after: list ? window.__rowsDrawn - list.responseEnd : NaN,
      };
    });
    rowsInDocument = await page.locator('.row-list .row').count();
    // The first load warms the browser's and the service's caches; it is not counted.
    if (run === 0) continue;
    drawn.push(timing.drawn);
    listRequest.push(timing.list);
    asked.push(timing.asked);
    after.push(timing.after);
  }
  console.log(`network: ${network ? `${network} Mbit/s each way, 10 ms latency, a client elsewhere` : 'loopback'}`);
  console.log(`workbooks: ${count}, list reply: ${(bytes / 1024).toFixed(0)} KiB, rows in the document: ${rowsInDocument}`);
  console.log(
    `navigation to first rows drawn: median ${median(drawn).toFixed(0)} ms (min ${Math.min(...drawn).toFixed(0)}, max ${Math.max(...drawn).toFixed(0)}; ` +
      `runs: ${drawn.map((v) => v.toFixed(0)).join(', ')})`,
  );
  console.log(
    `of which: until the list is asked for ${median(asked).toFixed(0)} ms, the list request ${median(listRequest).toFixed(0)} ms, ` +
      `from its reply to the rows drawn ${median(after).toFixed(0)} ms (medians)`,
  );

  // A re-sort: from the person's choice to the frame that shows the rows in the new order, for
  // each order the list offers (by name, then reversed, by creation, and back to last
  // changed).
  const resort = async (change) =>
    page.evaluate((change) => {
      const select = document.querySelector('.list-order select');
      const button = document.querySelector('.list-order button');
      const list = document.querySelector('.row-list');
      return new Promise((done) => {
        const start = performance.now();
        new MutationObserver((_, observer) => {
          observer.disconnect();
          requestAnimationFrame(() => done(performance.now() - start));
        }).observe(list, { childList: true, subtree: true, characterData: true });
        // An order that draws the same rows changes nothing to wait for.
        setTimeout(() => done(NaN), 10000);
        if (change === 'reverse') {
          button.click();
        } else {
          select.value = change;
          select.dispatchEvent(new Event('change', { bubbles: true }));
        }
      });
    }, change);
  const sorts = [];
  for (let i = 0; i < runs; i++) {
    for (const change of ['name', 'reverse', 'created', 'changed']) sorts.push([change, await resort(change)]);
  }
  for (const change of ['name', 'reverse', 'created', 'changed']) {
    const times = sorts.filter(([c]) => c === change).map(([, t]) => t);
    console.log(`re-sort (${change}) to rows drawn: median ${median(times).toFixed(0)} ms (max ${Math.max(...times).toFixed(0)})`);
  }
  const search = await page.evaluate(() => {
    const input = document.querySelector('input.search');
    const list = document.querySelector('.row-list');
    return new Promise((done) => {
      const start = performance.now();
      new MutationObserver((_, observer) => {
        observer.disconnect();
        requestAnimationFrame(() => done(performance.now() - start));
      }).observe(list, { childList: true, subtree: true, characterData: true });
      input.value = 'number 4242';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  });
  console.log(`a search over names and descriptions to rows drawn: ${search.toFixed(0)} ms`);
  await page.evaluate(() => {
    const input = document.querySelector('input.search');
    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });

  // What reading the reply costs in the page by itself (text and JSON parse).
  const parse = await page.evaluate(async () => {
    const times = [];
    for (let i = 0; i < 5; i++) {
      const token = document.cookie.split(';').map((part) => part.trim().split('=')).find(([name]) => name === 'csrf_token')?.[1] ?? '';
      const res = await fetch('/view/api/workbook/list/my', { headers: { 'X-CSRF-TOKEN': token } });
      const body = await res.arrayBuffer();
      const start = performance.now();
      const list = JSON.parse(new TextDecoder().decode(body)).data;
      if (!Array.isArray(list) || list.length === 0) throw new Error(`list reply: ${res.status}`);
      times.push(performance.now() - start);
    }
    return times.sort((a, b) => a - b)[2];
  });
  console.log(`reading the reply in the page (text and JSON parse): median ${parse.toFixed(0)} ms`);

  // Scrolling to the end draws the last rows only.
  await page.locator('.row-list').evaluate((element) => element.scrollTo(0, element.scrollHeight));
  await page.getByText(`Workbook ${String(count).padStart(5, '0')}`, { exact: true }).waitFor();
  console.log(`after scrolling to the end: ${await page.locator('.row-list .row').count()} rows in the document`);
  await context.close();
} finally {
  await browser.close();
  await server.stop();
}
