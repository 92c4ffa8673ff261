// A workbook of 10 MB content in the designer and the viewer, in Chromium on
// loopback, over the stand-in BI library of the browser tests:
//  - open: from the start of the navigation to the moment the component gets
//    its configuration (the stand-in's performance mark), with the lock or
//    content reply's arrival beside it;
//  - save: from the click on the toolbar's "Save" to the success notification.
//
//   node bench/designer_open.mjs [runs] [megabytes]   (default 5 runs of 10 MB; needs
//                                                      build/tessarine-server or TESSARINE_SERVER,
//                                                      e2e/node_modules and /usr/bin/chromium)

import { spawn } from 'node:child_process';
import { mkdtempSync, readFile, rmSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';

const repo = resolve(import.meta.dirname, '..');
const require = createRequire(join(repo, 'e2e', 'package.json'));
const { chromium } = require('playwright-core');
const runs = Number(process.argv[2] ?? 5);
const megabytes = Number(process.argv[3] ?? 10);

function freePort() {
  return new Promise((ok) => {
    const probe = createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => ok(port));
    });
  });
}

// The stand-in library, served as the browser tests serve it.
async function startLibraryHost() {
  const fixtures = join(repo, 'e2e', 'fixtures', 'ostrelle');
  const mounts = { '/ostrelle/': join(fixtures, 'lib'), '/ostrelle-designer/': join(fixtures, 'designer') };
  const types = { '.mjs': 'text/javascript', '.js': 'text/javascript', '.css': 'text/css' };
  const port = await freePort();
  const server = createHttpServer((req, res) => {
    const path = (req.url ?? '/').split('?')[0];
    const prefix = Object.keys(mounts).find((p) => path.startsWith(p));
    const file = prefix && normalize(join(mounts[prefix], path.slice(prefix.length)));
    if (!file || !file.startsWith(mounts[prefix] + sep) || !types[extname(file)]) return res.writeHead(404).end();
    readFile(file, (err, body) => {
      if (err) return res.writeHead(404).end();
      res.writeHead(200, { 'Content-Type': types[extname(file)], 'Access-Control-Allow-Origin': '*' }).end(body);
    });
  });
  await new Promise((ok) => server.listen(port, '127.0.0.1', ok));
  return {
    env: { OSTRELLE_LIB: `http://127.0.0.1:${port}/ostrelle`, OSTRELLE_DESIGNER_LIB: `http://127.0.0.1:${port}/ostrelle-designer` },
    stop: () => new Promise((ok) => server.close(ok)),
  };
}

async function startServer(env) {
  const config = mkdtempSync(join(tmpdir(), 'tessarine-bench-'));
  const port = await freePort();
  const child = spawn(process.env.TESSARINE_SERVER ?? join(repo, 'build', 'tessarine-server'), [], {
    env: { PATH: process.env.PATH, HOME: config, XDG_CONFIG_HOME: config, PORT: String(port), APP_LAUNCH_MODE: 'test', ...env },
    stdio: 'ignore',
  });
  const url = `http://localhost:${port}`;
  for (let i = 0; i < 200; i++) {
    try {
      if ((await fetch(`${url}/view/api/app/init`)).ok) break;
    } catch {}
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

/** A workbook-like document of about size bytes: sheets of rows of numbers and labels. */
function bigContent(size) {
  const rows = [];
  const content = { title: 'Benchmark workbook', sheets: [{ name: 'Data', rows }] };
  let length = 100;
  for (let i = 0; length < size; i++) {
    const row = [i, `label-${i % 997}`, (i * 7.25) % 1000, i % 3 === 0, `region-${i % 13}`];
    rows.push(row);
    length += JSON.stringify(row).length + 1;
  }
  return content;
}

/** Calls the API inside the page, with its cookies and CSRF header. */
function pageApi(page, method, path, body) {
  return page.evaluate(
    async ({ method, path, body }) => {
      const token = document.cookie.split(';').map((p) => p.trim().split('=')).find(([n]) => n === 'csrf_token')?.[1];
      const res = await fetch(path, {
        method,
        headers: { 'Content-Type': 'application/json', ...(token ? { 'X-CSRF-TOKEN': token } : {}) },
        body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text.slice(0, 200)}`);
      return JSON.parse(text).data;
    },
    { method, path, body },
  );
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const summary = (values) =>
  `median ${median(values).toFixed(0)} ms (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)}, ${values.length} runs)`;

const host = await startLibraryHost();
const server = await startServer(host.env);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const results = { designer: [], designerReply: [], viewer: [], viewerReply: [], save: [] };
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  let page = await context.newPage();
  await page.goto(`${server.url}/`);
  const account = { name: 'Bench', email: 'bench@example.com', password: 'bench-secret-1' };
  await pageApi(page, 'POST', '/view/api/user/create', { ...account, role: 'editor' });
  await pageApi(page, 'POST', '/view/api/user/login', { email: account.email, password: account.password });
  const workbook = await pageApi(page, 'POST', '/view/api/workbook/create', { name: 'Big book', description: 'benchmark', acl: [] });
  const content = bigContent(megabytes * 1024 * 1024);
  const text = JSON.stringify({ workbookId: workbook.id, content });
  await pageApi(page, 'POST', `/view/api/workbook/${workbook.id}/content`, text);
  console.log(`content: ${(JSON.stringify(content).length / 1048576).toFixed(2)} MB`);
  await page.close();

  const replyEnd = (page, suffix) =>
    page.evaluate((s) => performance.getEntriesByType('resource').find((e) => e.name.endsWith(s))?.responseEnd ?? NaN, suffix);
  const markAt = (page, name) => page.evaluate((n) => performance.getEntriesByName(n)[0]?.startTime ?? NaN, name);

  for (let i = 0; i < runs; i++) {
    // The designer: a new tab each time (the library's files from the browser's cache).
    page = await context.newPage();
    await page.goto(`${server.url}/workbook/${workbook.id}/editor`);
    await page.waitForFunction(() => performance.getEntriesByName('ostrelle:designer-config').length > 0, null, { timeout: 120_000 });
    results.designer.push(await markAt(page, 'ostrelle:designer-config'));
    results.designerReply.push(await replyEnd(page, '/lock'));

    // Save from the toolbar: the designer reports a changed configuration (an
    // import of the same document with one more field), then Save until the
    // success notification.
    await page.getByRole('textbox', { name: 'Workbook configuration' }).waitFor();
    await page.locator('input[type=file]').setInputFiles({
      name: 'big.tswb',
      mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify({ ...content, run: i })),
    });
    const save = page.locator('.workbook-toolbar').getByRole('button', { name: 'Save', exact: true });
    await save.waitFor();
    await page.waitForFunction(() => !document.querySelector('.workbook-toolbar .button.primary').disabled, null, { timeout: 120_000 });
    const elapsed = await page.evaluate(
      () =>
        new Promise((done) => {
          const button = document.querySelector('.workbook-toolbar .button.primary');
          const observer = new MutationObserver(() => {
            const notice = [...document.querySelectorAll('.notice-text')].find((n) => n.textContent.includes('saved successfully'));
            if (notice) {
              observer.disconnect();
              done(performance.now() - start);
            }
          });
          observer.observe(document.body, { childList: true, subtree: true, characterData: true });
          const start = performance.now();
          button.click();
        }),
    );
    results.save.push(elapsed);

    await page.close();

    // The viewer, likewise.
    page = await context.newPage();
    await page.goto(`${server.url}/workbook/${workbook.id}/viewer`);
    await page.waitForFunction(() => performance.getEntriesByName('ostrelle:viewer-config').length > 0, null, { timeout: 120_000 });
    results.viewer.push(await markAt(page, 'ostrelle:viewer-config'));
    results.viewerReply.push(await replyEnd(page, '/content'));
    await page.close();
  }
  await context.close();
} finally {
  await browser.close();
  await server.stop();
  await host.stop();
}

console.log(`designer: navigation → configuration in the component: ${summary(results.designer)}`);
console.log(`          of which the lock reply (with content) complete at ${summary(results.designerReply)}`);
console.log(`viewer:   navigation → configuration in the component: ${summary(results.viewer)}`);
console.log(`          of which the content reply complete at ${summary(results.viewerReply)}`);
console.log(`save:     toolbar click → success notification: ${summary(results.save)}`);
