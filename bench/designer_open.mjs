// A workbook of 10 MB content in the designer and the viewer, in Chromium, over
// the stand-in BI library of the browser tests, on loopback or on a throttled
// network (Chromium's network emulation):
//  - open: from the start of the navigation to the moment the component gets
//    its configuration (the stand-in's performance mark), split into phases:
//    page start (the app's script in), the content's request asked, its wait
//    (the service), its transfer (with the browser's decompression), the library
//    in, the designer's lock asked and in, the reply parsed
//    ("tessarine:workbook-parsed"), the hand-over to the component;
//  - save: from the click on the toolbar's "Save" to the success notification,
//    split into serialising and compressing (click → request start), upload and
//    service (→ reply's first byte), the reply, and the notification.
//
//   node bench/designer_open.mjs [runs] [megabytes] [options]
//     --network=MBIT     throttle download and upload to MBIT Mbit/s (latency 10 ms), the
//                        browser standing for a client elsewhere on the network
//     --remote           the browser stands for a client elsewhere, on loopback's speed
//     --upload=gzip|identity   pin the coding of saves (default: the client's own choice)
//     --trace=DIR        write a Chromium performance trace of each path's last run to DIR
//                        and print the main thread's busiest work in each
//   (default 5 runs of 10 MB on loopback; needs build/tessarine-server or TESSARINE_SERVER,
//    e2e/node_modules and /usr/bin/chromium)

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFile, readFileSync, rmSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';

const repo = resolve(import.meta.dirname, '..');
const require = createRequire(join(repo, 'e2e', 'package.json'));
const { chromium } = require('playwright-core');
const positional = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const option = (name) => process.argv.find((a) => a.startsWith(`--${name}=`))?.split('=')[1];
const runs = Number(positional[0] ?? 5);
const megabytes = Number(positional[1] ?? 10);
const network = option('network') ? Number(option('network')) : undefined;
const uploadCoding = option('upload');
const traceDir = option('trace');

/** A new tab, throttled when asked, with the save coding pinned when asked. */
async function newPage(context) {
  const page = await context.newPage();
  if (network) {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    const bytesPerSecond = (network * 1e6) / 8;
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false,
      latency: 10,
      downloadThroughput: bytesPerSecond,
      uploadThroughput: bytesPerSecond,
    });
  }
  return page;
}

/**
 * The renderer main thread's busy time in a trace, each top-level task put down to the kind
 * of work that took most of it: where a path's time goes. Work the trace does not break down
 * (reading a reply's body, JSON.parse, encoding a request body) is "native".
 */
function traceSummary(file) {
  const { traceEvents } = JSON.parse(readFileSync(file, 'utf8'));
  const main = traceEvents.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain' &&
    traceEvents.some((x) => x.pid === e.pid && x.tid === e.tid && x.ph === 'X' && x.dur > 1000));
  const events = traceEvents
    .filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur > 0)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const kinds = [
    [/^(v8\.compileModule|v8\.evaluateModule|EvaluateScript|v8\.compile|CompileScript)$/, 'script load'],
    [/^(FunctionCall|v8\.callFunction|RunMicrotasks|TimerFire|FireAnimationFrame|EventDispatch)$/, 'JavaScript'],
    [/^(Layout|UpdateLayoutTree|Paint|PrePaint|Layerize|Commit|ParseAuthorStyleSheet)$/, 'style and layout'],
    [/^ParseHTML$/, 'HTML'],
    [/GC|Scavenge/, 'garbage collection'],
  ];
  const native = 'native (body read, JSON parse, body encoding)';
  const totals = new Map();
  let busy = 0;
  for (let i = 0; i < events.length; i++) {
    const task = events[i];
    if (task.name !== 'RunTask') continue;
    const end = task.ts + task.dur;
    let kind = native;
    let most = 0;
    for (let j = i + 1; j < events.length && events[j].ts < end; j++) {
      const found = kinds.find(([re]) => re.test(events[j].name))?.[1];
      if (found && events[j].dur > most) [kind, most] = [found, events[j].dur];
    }
    if (most < task.dur / 2) kind = native;
    busy += task.dur;
    totals.set(kind, (totals.get(kind) ?? 0) + task.dur);
    while (i + 1 < events.length && events[i + 1].ts < end) i++; // nested in this task
  }
  const parts = [...totals].sort((a, b) => b[1] - a[1]).map(([n, d]) => `${n} ${(d / 1000).toFixed(0)}`);
  return `main thread busy ${(busy / 1000).toFixed(0)} ms: ${parts.join(', ')}`;
}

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
    // The header that makes the browser a remote client (--remote, --network) comes with the
    // library's requests too: its preflight is answered, and kept by the browser.
    if (req.method === 'OPTIONS') {
      return res
        .writeHead(204, { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'x-forwarded-for', 'Access-Control-Max-Age': '600' })
        .end();
    }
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
  `median ${median(values).toFixed(0)} ms (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)}, ${values.length} runs: ${values.map((v) => v.toFixed(0)).join(', ')})`;

if (traceDir) mkdirSync(traceDir, { recursive: true });
const host = await startLibraryHost();
// On a throttled network the browser stands for a client elsewhere: the service, told that
// loopback is its proxy, sees the address the header names and compresses as it would for it
// (a client on loopback itself gets large replies uncompressed).
const asRemote = network !== undefined || process.argv.includes('--remote');
const remote = asRemote ? { TRUSTED_PROXIES: '127.0.0.1, ::1' } : {};
const server = await startServer({ ...host.env, ...remote });
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const results = { designer: [], viewer: [], save: [] };
const phases = { designer: [], viewer: [], save: [] };
const traces = [];
try {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
    extraHTTPHeaders: asRemote ? { 'X-Forwarded-For': '198.51.100.20' } : {},
  });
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

  const markAt = (page, name) => page.evaluate((n) => performance.getEntriesByName(n)[0]?.startTime ?? NaN, name);
  if (uploadCoding) await context.addInitScript((c) => localStorage.setItem('tessarine.uploadCoding', c), uploadCoding);

  /** The phases of opening, from the page's own timing entries (ms since navigation). */
  const openPhases = (page, suffix, mark, bundle) =>
    page.evaluate(
      ({ suffix, mark, bundle }) => {
        const resources = performance.getEntriesByType('resource');
        // A designer that reads the document with the lock (earlier clients) has no content reply;
        // a reply read by a worker has its timing there (the page's marks tell when it was in).
        const early = performance.getEntriesByName('tessarine:reply-status').length > 0;
        const reply = resources.find((e) => e.name.endsWith(suffix)) ?? (early ? undefined : resources.find((e) => e.name.endsWith('/lock')));
        const script = resources.find((e) => /\/assets\/index-[^/]*\.js$/.test(e.name));
        const lib = resources.find((e) => e.name.endsWith(`/dist/${bundle}/index.js`));
        const lock = resources.find((e) => e.name.endsWith('/lock'));
        const at = (n) => performance.getEntriesByName(n)[0]?.startTime ?? NaN;
        return {
          'page start': script?.responseEnd ?? NaN,
          asked: reply?.startTime ?? NaN,
          'wait (service)': reply ? reply.responseStart - reply.requestStart : NaN,
          transfer: reply ? reply.responseEnd - reply.responseStart : NaN,
          'status in': at('tessarine:reply-status'),
          'body in': at('tessarine:reply-body'),
          'library in': lib?.responseEnd ?? NaN,
          ...(lock ? { 'lock asked': lock.startTime, 'lock in': lock.responseEnd } : {}),
          parsed: at('tessarine:workbook-parsed'),
          'in the component': at(mark),
          'reply kB on the wire': reply ? reply.encodedBodySize / 1000 : NaN,
        };
      },
      { suffix, mark, bundle },
    );

  for (let i = 0; i < runs; i++) {
    const tracing = traceDir && i === runs - 1;
    // The designer: a new tab each time (the library's files from the browser's cache).
    page = await newPage(context);
    if (tracing) await browser.startTracing(page, { path: join(traceDir, 'designer-open.json') });
    await page.goto(`${server.url}/workbook/${workbook.id}/editor`);
    await page.waitForFunction(() => performance.getEntriesByName('ostrelle:designer-config').length > 0, null, { timeout: 120_000 });
    if (tracing) {
      await browser.stopTracing();
      traces.push(['designer open', join(traceDir, 'designer-open.json')]);
    }
    results.designer.push(await markAt(page, 'ostrelle:designer-config'));
    phases.designer.push(await openPhases(page, '/content', 'ostrelle:designer-config', 'dt'));

    // Save from the toolbar: the designer reports a changed configuration (an
    // import of the same document with one more field), then Save until the
    // success notification.
    await page.getByRole('textbox', { name: 'Workbook configuration' }).waitFor({ timeout: 300_000 });
    await page.locator('input[type=file]').setInputFiles({
      name: 'big.tswb',
      mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify({ ...content, run: i })),
    }, { timeout: 300_000 });
    const save = page.locator('.workbook-toolbar').getByRole('button', { name: 'Save', exact: true });
    await save.waitFor({ timeout: 300_000 });
    await page.waitForFunction(() => !document.querySelector('.workbook-toolbar .button.primary').disabled, null, { timeout: 120_000 });
    await page.evaluate(() => performance.clearResourceTimings());
    if (tracing) await browser.startTracing(page, { path: join(traceDir, 'designer-save.json') });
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
          window.__saveClicked = start;
          button.click();
        }),
    );
    if (tracing) {
      await browser.stopTracing();
      traces.push(['designer save', join(traceDir, 'designer-save.json')]);
    }
    results.save.push(elapsed);
    phases.save.push(
      await page.evaluate((total) => {
        const post = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/content'));
        const click = window.__saveClicked;
        return {
          'serialise and compress': post.startTime - click,
          'upload and service': post.responseStart - post.startTime,
          reply: post.responseEnd - post.responseStart,
          'to the notification': click + total - post.responseEnd,
        };
      }, elapsed),
    );

    await page.close();

    // The viewer, likewise.
    page = await newPage(context);
    if (tracing) await browser.startTracing(page, { path: join(traceDir, 'viewer-open.json') });
    await page.goto(`${server.url}/workbook/${workbook.id}/viewer`);
    await page.waitForFunction(() => performance.getEntriesByName('ostrelle:viewer-config').length > 0, null, { timeout: 120_000 });
    if (tracing) {
      await browser.stopTracing();
      traces.push(['viewer open', join(traceDir, 'viewer-open.json')]);
    }
    results.viewer.push(await markAt(page, 'ostrelle:viewer-config'));
    phases.viewer.push(await openPhases(page, '/content', 'ostrelle:viewer-config', 'rt'));
    await page.close();
  }
  await context.close();
} finally {
  await browser.close();
  await server.stop();
  await host.stop();
}

/** Medians of each phase. */
const phaseLine = (list) =>
  Object.keys(list[0])
    .map((k) => `${k} ${median(list.map((p) => p[k])).toFixed(0)}`)
    .join(', ');
console.log(`network: ${network ? `${network} Mbit/s each way, 10 ms latency` : 'loopback'}; saves: ${uploadCoding ?? "the client's choice"}`);
console.log(`designer: navigation → configuration in the component: ${summary(results.designer)}`);
console.log(`          phases (ms since navigation; wait and transfer are durations): ${phaseLine(phases.designer)}`);
console.log(`viewer:   navigation → configuration in the component: ${summary(results.viewer)}`);
console.log(`          phases: ${phaseLine(phases.viewer)}`);
console.log(`save:     toolbar click → success notification: ${summary(results.save)}`);
console.log(`          phases (ms): ${phaseLine(phases.save)}`);
for (const [name, file] of traces) console.log(`trace ${name} (${file}): ${traceSummary(file)}`);
