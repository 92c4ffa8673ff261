// Cold and warm load of the client's start page in Chromium on loopback:
// bytes transferred, requests (and those to other hosts), and when the landing
// view is drawn; then the size of every client file, plain and gzip-compressed.
//
//   node bench/client_load.mjs [runs]      (default 5; needs build/tessarine-server or
//                                           TESSARINE_SERVER,
//                                           e2e/node_modules and /usr/bin/chromium)
//
// "Drawn" is the moment the browser puts the frame showing the landing's heading on the
// screen (Element Timing's render time, rounded by Chromium to a few milliseconds); every
// part of the landing is drawn in that one frame. Beside it, each run's phases: the page in,
// the script in, the fonts in, DOMContentLoaded, the landing in the document (the script's work done) and
// the first frame begun after that, which is where an earlier version of this benchmark
// stopped the clock: the browser's style, layout and painting of that frame come after it.
// Run it under `taskset -c A,B` for the figure of a 2-core machine on a bigger one.
//
//   node bench/client_load.mjs [runs] --forms
//
// measures instead, cold loads only, one form after the other in each run, the page as
// served against forms of it rewritten in the browser (the service is not changed): the
// landing's markup, taken from a live render, already in the page (the script takes it
// over as it starts); the same with the style sheet inlined; with the script started only
// after the first frame (its module preloaded); and with no script at all, which draws but
// does not work: the floor of a drawn landing. Every form, the served one included, comes
// from the benchmark's interception of "/", without the service's headers (its
// Content-Security-Policy would refuse the starter of the third form).

import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';

const repo = resolve(import.meta.dirname, '..');
const require = createRequire(join(repo, 'e2e', 'package.json'));
const { chromium } = require('playwright-core');
const args = process.argv.slice(2);
const runs = Number(args.find((a) => /^\d+$/.test(a)) ?? 5);
const formsOnly = args.includes('--forms');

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
    env: { PATH: process.env.PATH, HOME: config, XDG_CONFIG_HOME: config, PORT: String(port) },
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

// The heading carries an `elementtiming` name (added here, and again should a render drop
// it), so the browser reports the frame that first shows it.
const MARK_LANDING = `
  window.__phases = {};
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.identifier === 'landing' && window.__landingDrawn === undefined)
        window.__landingDrawn = entry.renderTime || entry.loadTime;
    }
  }).observe({ type: 'element', buffered: true });
  new MutationObserver(() => {
    const heading = document.querySelector('.landing h1');
    if (!heading) return;
    if (!heading.hasAttribute('elementtiming')) heading.setAttribute('elementtiming', 'landing');
    if (window.__phases.inDocument !== undefined) return;
    window.__phases.inDocument = performance.now();
    requestAnimationFrame(() => { window.__phases.frameBegun = performance.now(); });
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['elementtiming'] });
`;

// The phases of one load, in milliseconds from the navigation's start.
const READ_PHASES = () => {
  const nav = performance.getEntriesByType('navigation')[0];
  const script = performance
    .getEntriesByType('resource')
    .find((e) => new URL(e.name).pathname.endsWith('.js'));
  const fonts = performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname.endsWith('.woff2'));
  return {
    page: nav.responseEnd,
    script: script ? script.responseEnd : NaN,
    // After "drawn", the first drawing used a stand-in face and changes once more.
    fonts: fonts.length > 0 ? Math.max(...fonts.map((e) => e.responseEnd)) : NaN,
    dcl: nav.domContentLoadedEventEnd,
    inDocument: window.__phases.inDocument,
    frameBegun: window.__phases.frameBegun,
    drawn: window.__landingDrawn,
  };
};

async function measure(page, cdp, origin, load) {
  const requests = new Map();
  // data: URLs (inlined files) are no network requests: their bytes came with the file that held them.
  const onRequest = (e) => {
    if (!e.request.url.startsWith('data:')) requests.set(e.requestId, { url: e.request.url, bytes: 0, status: 0 });
  };
  const onResponse = (e) => {
    const r = requests.get(e.requestId);
    if (r) r.status = e.response.status;
  };
  const onFinished = (e) => {
    const r = requests.get(e.requestId);
    if (r) r.bytes = e.encodedDataLength;
  };
  const onFailed = (e) => {
    const r = requests.get(e.requestId);
    if (r) r.failed = true;
  };
  cdp.on('Network.requestWillBeSent', onRequest);
  cdp.on('Network.responseReceived', onResponse);
  cdp.on('Network.loadingFinished', onFinished);
  cdp.on('Network.loadingFailed', onFailed);
  await load();
  // A promise in the page rather than Playwright's waitForFunction, whose injected script and
  // polling would run on the page's main thread while the landing is drawn.
  await page.evaluate(
    () =>
      new Promise((done) => {
        const check = () =>
          window.__landingDrawn !== undefined && window.__phases.frameBegun !== undefined ? done() : setTimeout(check, 20);
        check();
      }),
  );
  await page.waitForLoadState('networkidle');
  const phases = await page.evaluate(READ_PHASES);
  cdp.off('Network.requestWillBeSent', onRequest);
  cdp.off('Network.responseReceived', onResponse);
  cdp.off('Network.loadingFinished', onFinished);
  cdp.off('Network.loadingFailed', onFailed);
  const list = [...requests.values()];
  return {
    drawn: phases.drawn,
    phases,
    bytes: list.reduce((sum, r) => sum + r.bytes, 0),
    requests: list.length,
    outside: list.filter((r) => !r.url.startsWith(origin)).length,
    notModified: list.filter((r) => r.status === 304).length,
    list,
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// The forms of the index page compared by --forms: name -> the page's text.
async function pageForms(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${url}/`);
  await page.waitForSelector('.landing h1');
  const markup = await page.evaluate(() => document.getElementById('app').innerHTML);
  await context.close();
  const html = await (await fetch(`${url}/`)).text();
  const styleLink = /<link rel="stylesheet"[^>]*href="(\/assets\/[^"]+\.css)"[^>]*>/.exec(html);
  const script = /<script type="module"[^>]*src="([^"]+)"[^>]*><\/script>/.exec(html);
  if (!styleLink || !script || !html.includes('<div id="app"></div>')) throw new Error('the index page is not of the expected form');
  const css = await (await fetch(`${url}${styleLink[1]}`)).text();
  const prerendered = html.replace('<div id="app"></div>', () => `<div id="app">${markup}</div>`);
  const afterFirstFrame =
    `<link rel="modulepreload" href="${script[1]}" /><script>requestAnimationFrame(() => setTimeout(() => {` +
    ` const s = document.createElement('script'); s.type = 'module'; s.src = '${script[1]}'; document.head.append(s); }));</script>`;
  return {
    'as served': html,
    'landing prerendered': prerendered,
    'prerendered, style sheet inlined': prerendered.replace(styleLink[0], () => `<style>${css}</style>`),
    'prerendered, script after the first frame': prerendered.replace(script[0], () => afterFirstFrame),
    'prerendered, no script (does not work)': prerendered.replace(script[0], ''),
  };
}

async function measureForms(browser, url) {
  const forms = await pageForms(browser, url);
  const drawn = Object.fromEntries(Object.keys(forms).map((name) => [name, []]));
  for (let i = 0; i < runs; i++) {
    for (const [name, body] of Object.entries(forms)) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      await page.addInitScript(MARK_LANDING);
      // Every form, the served one too, is answered the same way, so that each pays the same
      // for the interception.
      await page.route(`${url}/`, (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body }));
      await page.goto(`${url}/`);
      await page.evaluate(
        () =>
          new Promise((done) => {
            const check = () => (window.__landingDrawn !== undefined ? done() : setTimeout(check, 20));
            check();
          }),
      );
      drawn[name].push(await page.evaluate(() => window.__landingDrawn));
      await context.close();
    }
  }
  return drawn;
}

const server = await startServer();
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const cold = [];
const warm = [];
let forms;
try {
  if (formsOnly) forms = await measureForms(browser, server.url);
  for (let i = 0; i < (formsOnly ? 0 : runs); i++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(MARK_LANDING);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: false });
    cold.push(await measure(page, cdp, server.url, () => page.goto(`${server.url}/`)));
    warm.push(await measure(page, cdp, server.url, () => page.reload()));
    await context.close();
  }
} finally {
  await browser.close();
  await server.stop();
}

const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
const spread = (values) =>
  `${median(values).toFixed(0)} (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)})`;
const machine = () =>
  `machine: ${availableParallelism()} CPUs for this process, load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`;
if (forms) {
  console.log(`landing drawn, cold loads, ms (median of ${runs}):`);
  for (const [name, values] of Object.entries(forms)) console.log(`  ${name.padEnd(44)} ${spread(values)}`);
  console.log(machine());
  process.exit(0);
}
for (const [name, results] of [
  ['cold load', cold],
  ['reload', warm],
]) {
  const r = results[0];
  console.log(
    `${name}: ${kb(median(results.map((x) => x.bytes)))} transferred, ${r.requests} requests ` +
      `(${r.outside} to other hosts, ${r.notModified} answered 304), landing drawn at ` +
      `${spread(results.map((x) => x.drawn))} ms, median of ${results.length}`,
  );
  const phase = (key) => spread(results.map((x) => x.phases[key]));
  console.log(
    `  phases (median, ms): page in ${phase('page')}; script in ${phase('script')}; ` +
      `fonts in ${phase('fonts')}; DOMContentLoaded ${phase('dcl')}; landing in the document ${phase('inDocument')}; ` +
      `first frame begun after it ${phase('frameBegun')}`,
  );
}
console.log(machine());
console.log('\nrequests of the first cold load:');
for (const r of cold[0].list) {
  console.log(`  ${String(r.status).padStart(3)} ${kb(r.bytes).padStart(9)}  ${r.url.replace(server.url, '')}`);
}

console.log('\nclient files (dist/): plain and gzip -6');
const dist = join(repo, 'client', 'dist');
const walk = (dir) => readdirSync(dir).flatMap((name) => (statSync(join(dir, name)).isDirectory() ? walk(join(dir, name)) : [join(dir, name)]));
for (const file of walk(dist).sort()) {
  const body = readFileSync(file);
  console.log(`  ${kb(body.length).padStart(9)} ${kb(gzipSync(body).length).padStart(9)}  ${relative(dist, file)}`);
}
