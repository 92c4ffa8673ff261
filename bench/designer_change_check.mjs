// The designer's change check on every edit, at a workbook's size: the time of one check
// (configChanged, a walk of bounded cost) against the serialisation of both configurations it
// replaces, on a configuration of about N megabytes, in this machine's V8 (node).
//
//   node bench/designer_change_check.mjs [megabytes] [runs]
//   (default 10 MB, 50 runs; needs client/node_modules for TypeScript, which strips the types)

import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const repo = resolve(import.meta.dirname, '..');
const ts = createRequire(join(repo, 'client', 'package.json'))('typescript');
const source = readFileSync(join(repo, 'client/src/lib/config-change.ts'), 'utf8');
const dir = mkdtempSync(join(tmpdir(), 'change-check-'));
const module = join(dir, 'config-change.mjs');
const options = { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 };
writeFileSync(module, ts.transpileModule(source, { compilerOptions: options }).outputText);
const { configChanged } = await import(pathToFileURL(module).href);
rmSync(dir, { recursive: true });

const megabytes = Number(process.argv[2] ?? 10);
const runs = Number(process.argv[3] ?? 50);

/** A configuration of about `mb` megabytes of JSON: sheets of rows of mixed cells. */
function workbook(mb) {
  const rows = [];
  let size = 0;
  for (let i = 0; size < mb * 1024 * 1024; i++) {
    const row = { id: i, name: `row ${i}`, value: i * 1.5, tags: ['a', 'b', i % 7], open: i % 2 === 0 };
    size += JSON.stringify(row).length + 1;
    rows.push(row);
  }
  return { title: 'Bench', sheets: [{ name: 'Data', rows }], charts: [{ kind: 'bar', x: 'name', y: 'value' }] };
}

const base = workbook(megabytes);
const text = JSON.stringify(base);
// An edit as the library reports it: a new configuration, most of it shared with the old one,
// one value changed near the end (the worst place for a walk that stops at a difference).
const edited = { ...base, sheets: [{ ...base.sheets[0], rows: [...base.sheets[0].rows] }] };
const rows = edited.sheets[0].rows;
rows[rows.length - 1] = { ...rows[rows.length - 1], value: -1 };
// The same document parsed again: nothing shared, nothing changed (the worst case for a walk).
const reparsed = JSON.parse(text);

function time(what, fn) {
  const samples = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    fn();
    samples.push(performance.now() - start);
  }
  samples.sort((a, b) => a - b);
  const median = samples[Math.floor(samples.length / 2)];
  const p95 = samples[Math.floor(samples.length * 0.95)];
  console.log(`${what.padEnd(52)} median ${median.toFixed(3)} ms  p95 ${p95.toFixed(3)} ms`);
}

console.log(`configuration: ${(text.length / 1024 / 1024).toFixed(1)} MB of JSON, ${rows.length} rows, ${runs} runs`);
time('check, one value changed at the end', () => configChanged(base, edited));
time('check, the same document parsed again', () => configChanged(base, reparsed));
time('check, a small edit at the top', () => configChanged(base, { ...base, title: 'Changed' }));
// The largest walk a check makes: a document just inside the budget, equal, walked in full.
const rowsInBudget = 2000;
const small = () => ({ rows: Array.from({ length: rowsInBudget }, (_, i) => ({ id: i, name: `row ${i}`, value: i * 1.5, open: true })) });
const [smallA, smallB] = [small(), small()];
time(`check, ${rowsInBudget} rows walked in full (equal)`, () => configChanged(smallA, smallB));
time('before: serialise both and compare', () => JSON.stringify(edited) !== JSON.stringify(base));
