// Lighthouse's performance, accessibility and best-practices scores of every page of the client,
// at phone size (Lighthouse's mobile settings, simulated slow network and CPU) and desktop size,
// against the plain service on a free loopback port with the stand-in BI library beside it.
//
//   node bench/lighthouse.mjs [page...]     (default: every page; needs build/tessarine-server
//                                             or TESSARINE_SERVER, e2e/node_modules and
//                                             Chromium at CHROME_PATH, default /usr/bin/chromium)
//
// Prints one table row per page with the three scores at both sizes, then every audit that cost
// a score point, so that a drop says where it comes from. Run it by hand (inside
// `bash scripts/private-net.sh` to keep its ports its own); it is no test: scores vary with
// the machine's load by a point or two.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer as createHttpServer } from 'node:http';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';

const repo = resolve(import.meta.dirname, '..');
const require = createRequire(join(repo, 'e2e', 'package.json'));
const puppeteer = require('puppeteer-core');
const { default: lighthouse, desktopConfig } = await import(require.resolve('lighthouse'));
const chromePath = process.env.CHROME_PATH ?? '/usr/bin/chromium';
const CATEGORIES = ['performance', 'accessibility', 'best-practices'];

function freePort() {
  return new Promise((ok) => {
    const probe = createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => ok(port));
    });
  });
}

/** The stand-in library of the browser tests, from a port of its own (another origin). */
async function startLibrary() {
  const fixtures = join(repo, 'e2e', 'fixtures', 'ostrelle');
  const mounts = { '/ostrelle/': join(fixtures, 'lib'), '/ostrelle-designer/': join(fixtures, 'designer') };
  const types = { '.mjs': 'text/javascript', '.js': 'text/javascript', '.css': 'text/css' };
  const server = createHttpServer((req, res) => {
    const path = decodeURIComponent((req.url ?? '/').split('?')[0]);
    const prefix = Object.keys(mounts).find((p) => path.startsWith(p));
    const cors = { 'Access-Control-Allow-Origin': '*' };
    if (!prefix) return res.writeHead(404, cors).end();
    const file = normalize(join(mounts[prefix], path.slice(prefix.length)));
    const type = types[extname(file)];
    if (!file.startsWith(mounts[prefix] + sep) || !type) return res.writeHead(404, cors).end();
    readFile(file).then(
      (body) => res.writeHead(200, { ...cors, 'Content-Type': `${type}; charset=utf-8`, 'Cache-Control': 'max-age=3600' }).end(body),
      () => res.writeHead(404, cors).end(),
    );
  });
  const port = await freePort();
  await new Promise((ok) => server.listen(port, '127.0.0.1', ok));
  const base = `http://127.0.0.1:${port}`;
  return { env: { OSTRELLE_LIB: `${base}/ostrelle`, OSTRELLE_DESIGNER_LIB: `${base}/ostrelle-designer` }, stop: () => server.close() };
}

async function startServer(env) {
  const config = mkdtempSync(join(tmpdir(), 'tessarine-lighthouse-'));
  const port = await freePort();
  const child = spawn(process.env.TESSARINE_SERVER ?? join(repo, 'build', 'tessarine-server'), [], {
    env: { PATH: process.env.PATH, HOME: config, XDG_CONFIG_HOME: config, PORT: String(port), APP_LAUNCH_MODE: 'test', ...env },
    stdio: 'ignore',
  });
  const url = `http://localhost:${port}`;
  const until = Date.now() + 30_000;
  for (;;) {
    try {
      if ((await fetch(`${url}/view/api/app/init`)).ok) break;
    } catch {}
    if (Date.now() > until) throw new Error(`tessarine-server did not answer at ${url}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    url,
    stop: async () => {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await ended;
      rmSync(config, { recursive: true, force: true });
    },
  };
}

/** A JSON API client with its own cookies and the CSRF header taken from them. */
function apiClient(url) {
  const cookies = new Map();
  return {
    cookies,
    async call(method, path, body) {
      const headers = {};
      if (cookies.size) headers.Cookie = [...cookies].map(([k, v]) => `${k}=${v}`).join('; ');
      if (cookies.has('csrf_token')) headers['X-CSRF-TOKEN'] = cookies.get('csrf_token');
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      const res = await fetch(url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
      for (const cookie of res.headers.getSetCookie()) {
        const [pair] = cookie.split(';');
        const at = pair.indexOf('=');
        cookies.set(pair.slice(0, at).trim(), pair.slice(at + 1).trim());
      }
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
      return text ? JSON.parse(text).data : undefined;
    },
  };
}

/** An administrator (the first account), a team with a member, two workbooks with content. */
async function fill(url) {
  const admin = { name: 'Ada Admin', email: 'ada@example.com', password: 'lighthouse-1' };
  const member = { name: 'Max Member', email: 'max@example.com', password: 'lighthouse-2' };
  const api = apiClient(url);
  await api.call('POST', '/view/api/user/create', { ...admin, role: 'editor' });
  await api.call('POST', '/view/api/user/create', { ...member, role: 'editor' });
  await api.call('POST', '/view/api/user/login', { email: admin.email, password: admin.password });
  const init = await api.call('GET', '/view/api/app/init');
  const other = apiClient(url);
  await other.call('POST', '/view/api/user/login', { email: member.email, password: member.password });
  const memberId = (await other.call('GET', '/view/api/app/init')).user.id;
  const team = await api.call('POST', '/view/api/team/create', { name: 'Analysts', description: 'The analysts of the company' });
  await api.call('POST', '/view/api/team/update', { id: team.id, members: [{ member: memberId, role: 'editor', name: member.name }] });
  const workbook = await api.call('POST', '/view/api/workbook/create', {
    name: 'Quarterly figures',
    description: 'Sales by quarter',
    acl: [{ team: team.id, role: 'viewer' }],
  });
  await api.call('POST', `/view/api/workbook/${workbook.id}/content`, { workbookId: workbook.id, content: { title: 'Quarterly figures' } });
  await api.call('POST', '/view/api/workbook/create', { name: 'Budget', description: 'Next year', acl: [] });
  await api.call('POST', '/view/api/recent/add', { entity: 'workbook', id: workbook.id });
  await api.call('POST', '/view/api/recent/add', { entity: 'team', id: team.id });
  if (init.user.role !== 'admin') throw new Error(`the first account is ${init.user.role}, not admin`);
  return { cookies: api.cookies, teamId: team.id, workbookId: workbook.id };
}

const args = process.argv.slice(2);
const library = await startLibrary();
const service = await startServer(library.env);
const browser = await puppeteer.launch({
  executablePath: chromePath,
  headless: true,
  args: ['--no-sandbox', '--disable-dev-shm-usage'],
});
try {
  const data = await fill(service.url);
  const pages = [
    { name: 'landing', path: '/', signedIn: false },
    { name: 'home', path: '/' },
    { name: 'teams', path: '/team/list/all' },
    { name: 'team', path: `/team/${data.teamId}` },
    { name: 'workbooks', path: '/workbook/list/all' },
    { name: 'workbook', path: `/workbook/${data.workbookId}` },
    { name: 'designer', path: `/workbook/${data.workbookId}/editor` },
    { name: 'viewer', path: `/workbook/${data.workbookId}/viewer` },
    { name: 'users', path: '/user' },
    { name: 'activity', path: '/activity' },
    { name: 'account', path: '/account' },
  ].filter((p) => args.length === 0 || args.includes(p.name));

  const rows = [];
  const losses = [];
  for (const target of pages) {
    const row = { page: target.name };
    for (const [size, config] of [
      ['mobile', undefined],
      ['desktop', desktopConfig],
    ]) {
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      if (target.signedIn !== false) {
        const host = new URL(service.url).hostname;
        await context.setCookie(...[...data.cookies].map(([name, value]) => ({ name, value, domain: host, path: '/' })));
      }
      const result = await lighthouse(
        service.url + target.path,
        // The session cookie must survive: Lighthouse would clear the origin's storage first.
        { output: 'json', logLevel: 'error', onlyCategories: CATEGORIES, disableStorageReset: true },
        config,
        page,
      );
      await context.close();
      // LIGHTHOUSE_REPORTS=folder keeps each run's whole report there.
      if (process.env.LIGHTHOUSE_REPORTS) {
        const { writeFileSync } = await import('node:fs');
        writeFileSync(join(process.env.LIGHTHOUSE_REPORTS, `${target.name}-${size}.json`), JSON.stringify(result.lhr));
      }
      const { categories, audits } = result.lhr;
      for (const category of CATEGORIES) {
        row[`${size} ${category}`] = Math.round((categories[category].score ?? 0) * 100);
        for (const ref of categories[category].auditRefs) {
          const audit = audits[ref.id];
          if (ref.weight > 0 && audit.score !== null && audit.score < 1) {
            losses.push(`${target.name} ${size} ${category}: ${ref.id} (${audit.displayValue ?? Math.round(audit.score * 100)})`);
            // A layout shift names the elements that moved, the way to mend it.
            if (ref.id === 'cumulative-layout-shift') {
              for (const item of audits['layout-shifts']?.details?.items ?? []) {
                losses.push(`    moved: ${item.node?.selector ?? item.node?.snippet ?? '?'} (${item.score?.toFixed(3)})`);
              }
            }
          }
        }
      }
    }
    rows.push(row);
    console.error(`${target.name} done`);
  }

  const columns = ['page', ...['mobile', 'desktop'].flatMap((size) => CATEGORIES.map((c) => `${size} ${c}`))];
  console.log(`| ${columns.join(' | ')} |`);
  console.log(`|${columns.map(() => '---').join('|')}|`);
  for (const row of rows) console.log(`| ${columns.map((c) => row[c]).join(' | ')} |`);
  if (losses.length) {
    console.log('\nAudits below full marks:');
    for (const line of losses) console.log(`  ${line}`);
  }
} finally {
  await browser.close();
  await service.stop();
  library.stop();
}
