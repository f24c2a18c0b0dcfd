// The web viewer's rows, measured in headless Chromium beside the native
// programs in the same run. Each row alternates the page and its native
// reference run by run (who goes first swaps every run), after one untimed
// warm-up of each, and reports medians of wall time with min and max:
//   web-listing         the page opens a package of 200,000 empty entries
//                       until its first rows are shown / native `vusk list`
//                       of it                                   goal <= 3 x
//   web-listing-folder  the same, then the folder of the 200,000 entries
//                       shown (every name decoded and sorted) / `vusk list`
//   web-listing-memory  WebAssembly memory after the page opened those
//                       200,000 entries / peak RSS of `vusk list`
//                                                   goal <= 3 x, <= 64 MiB
//   web-checksum        the page opens a 1 GiB package with CRC=1 (the open
//                       reads the whole body) / `floor_crc` of it goal <= 2 x
//   web-checksum-read   the same open / the page's fastest read of the same
//                       File: four workers, a quarter each, read through
//                       the quarter's byte stream              goal <= 1.2 x
//   web-read-parallel   that read / floor_crc (the one-reader reads below
//                       stand beside it)
//   web-check-http      bytes the server sent for the viewer's Check of the
//                       1 GiB package by URL / its size        goal <= 1.05
//   web-read            its floor in the page: the 1 GiB package read in a
//                       worker with FileReaderSync in the page's 16 MiB
//                       slices, nothing done with the bytes / floor_crc
//   web-read-stream     the same read through the Blob's byte stream, the
//                       fastest a page can read a file / floor_crc
//   web-checksum-memory the checksum in the page with the reads free: the
//                       WebAssembly core opening a 1 GiB package with CRC=1
//                       from bytes in memory / floor_crc
//   web-memory          peak WebAssembly memory listing a 1.5 GiB package
//                       (and the bytes read), beside the peak resident set
//                       of native `vusk list` of it        goal <= 64 MiB
// The full run also reads the 1 GiB package once with FileReaderSync
// slices of 1, 4, 16 and 64 MiB.
// The page's worker and compiled module stay between runs, as on a page
// where one package is opened after another.
// usage: node bench/web_bench.mjs --bin DIR --web DIR --scratch DIR [--quick] [--runs N]
//        [--only ROW,ROW...]
// puppeteer-core comes from tests/web (scripts/test-web.sh installs it).
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const here = path.dirname(new URL(import.meta.url).pathname);
const require = createRequire(path.join(here, '../tests/web/package.json'));
const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const quick = args.includes('--quick');
const runs = Number(opt('--runs', quick ? 1 : 5));
const bin = path.resolve(opt('--bin', 'build/release/bin'));
const web = path.resolve(opt('--web', 'build/wasm/vusk-web'));
const scratch = path.resolve(opt('--scratch', '/tmp'));
const kMiB = 1024 * 1024;
const only = new Set((opt('--only', '') || '').split(',').filter(Boolean));
const wanted = (name) => only.size === 0 || only.has(name);

let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (e) {
  console.log('web rows skipped: puppeteer-core is not installed (run scripts/test-web.sh)');
  process.exit(0);
}
if (!fs.existsSync(path.join(web, 'vusk.wasm'))) {
  console.log('web rows skipped: no web build in ' + web + ' (run scripts/test-web.sh)');
  process.exit(0);
}
const { startServer } = await import(path.join(here, '../tests/web/server.mjs'));
const { writeSparsePackage } = await import(path.join(here, '../tests/web/fixtures.mjs'));

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const spread = (xs) => median(xs).toFixed(1) + ' ms (' + Math.min(...xs).toFixed(1) + '-' + Math.max(...xs).toFixed(1) + ')';

function timeNative(argv) {
  const start = process.hrtime.bigint();
  const r = spawnSync(argv[0], argv.slice(1), { stdio: ['ignore', 'ignore', 'pipe'] });
  if (r.status !== 0) throw new Error(argv.join(' ') + ': ' + r.stderr);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// Peak resident set of `argv` in KiB (GNU time).
function peakKiB(argv) {
  const r = spawnSync('/usr/bin/time', ['-f', '%M', ...argv], { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
  if (r.status !== 0) throw new Error(argv.join(' ') + ': ' + r.stderr);
  return Number(r.stderr.trim().split('\n').pop());
}

// Both sides once untimed, then `runs` alternating runs: [page, native].
async function alternate(page, native) {
  await page();
  await native();
  const times = [[], []];
  const sides = [page, native];
  for (let i = 0; i < runs; ++i) {
    for (const k of i % 2 ? [1, 0] : [0, 1]) times[k].push(await sides[k]());
  }
  return times;
}

const listPkg = path.join(scratch, 'web-list.vusk');
const bigPkg = path.join(scratch, 'web-big.vusk');
const sparsePkg = path.join(scratch, 'web-sparse.vusk');
const listCount = quick ? 20000 : 200000;
const bigMiB = quick ? 64 : 1024;
execFileSync(path.join(bin, 'vusk-pack'), ['--synthetic', String(listCount), '0', '40', listPkg]);
execFileSync(path.join(bin, 'vusk-pack'), ['--synthetic', String(bigMiB), String(kMiB), '40', bigPkg]);
writeSparsePackage(sparsePkg, 1.5 * 1024 * kMiB);

const server = await startServer({ '/': web, '/packages/': scratch });
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
  protocolTimeout: 600000,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});

// The viewer's page with `file` picked (and not opened yet).
async function pageWith(file, settings) {
  const page = await browser.newPage();
  await page.goto(server.url + '/index.html');
  await page.waitForFunction(() => customElements.get('vusk-viewer') !== undefined);
  await page.evaluate(() => {
    document.getElementById('pick').addEventListener('change', (e) => e.stopImmediatePropagation(), true);
  });
  await (await page.$('#pick')).uploadFile(file);
  await page.evaluate((settings) => {
    const viewer = document.querySelector('vusk-viewer');
    viewer.settings = Object.assign({}, viewer.settings, settings);
  }, settings);
  return page;
}

// One open of the picked file in the viewer, timed until its rows are shown
// (and with `folder`, until that folder's rows are); the viewer's stats.
function openOnce(page, folder) {
  return page.evaluate(async (folder) => {
    const viewer = document.querySelector('vusk-viewer');
    const file = document.getElementById('pick').files[0];
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const start = performance.now();
    await new Promise((resolve, reject) => {
      const done = (e) => {
        viewer.removeEventListener('vusk-open', done);
        viewer.removeEventListener('vusk-error', done);
        if (e.type === 'vusk-error') reject(new Error(e.detail.message)); else resolve();
      };
      viewer.addEventListener('vusk-open', done);
      viewer.addEventListener('vusk-error', done);
      viewer.openFile(file);
    });
    if (folder) {
      await frame();
      const row = viewer.querySelector('tr[data-kind=folder][data-path="' + folder + '"]');
      if (!row) throw new Error('no row for ' + folder);
      row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      if (!viewer.querySelector('tr[data-kind=file]')) throw new Error(folder + ' shows no entries');
    }
    await frame();
    return { ms: performance.now() - start, stats: viewer.package.stats };
  }, folder);
}

// A worker of the page's own folder running `body` (a function's source,
// given the picked file and `arg`); its answer.
function inWorker(page, body, arg) {
  return page.evaluate(async (body, arg) => {
    const file = document.getElementById('pick').files[0];
    const source = 'onmessage = async (e) => { try { postMessage(await (' + body + ')(e.data.file, e.data.arg)); }' +
        ' catch (x) { postMessage({ error: String(x && x.message || x) }); } };';
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    const worker = new Worker(url);
    try {
      const r = await new Promise((resolve) => {
        worker.onmessage = (e) => resolve(e.data);
        worker.postMessage({ file, arg });
      });
      if (r && r.error) throw new Error(r.error);
      return r;
    } finally {
      worker.terminate();
      URL.revokeObjectURL(url);
    }
  }, body.toString(), arg);
}

// The worker side of web-read: the file read in `slice`-byte pieces with
// FileReaderSync, or through its byte stream (slice 0); ms.
function readBlob(file, slice) {
  const start = performance.now();
  let n = 0;
  if (slice > 0) {
    const reader = new FileReaderSync();
    for (let p = 0; p < file.size; p += slice) {
      n += reader.readAsArrayBuffer(file.slice(p, Math.min(p + slice, file.size))).byteLength;
    }
  } else {
    return (async () => {
      const stream = file.stream().getReader({ mode: 'byob' });
      let buffer = new ArrayBuffer(16 * 1024 * 1024);
      for (;;) {
        const { done, value } = await stream.read(new Uint8Array(buffer));
        if (done) break;
        n += value.length;
        buffer = value.buffer;
      }
      if (n !== file.size) throw new Error('read ' + n + ' of ' + file.size + ' bytes');
      return performance.now() - start;
    })();
  }
  if (n !== file.size) throw new Error('read ' + n + ' of ' + file.size + ' bytes');
  return performance.now() - start;
}

// The page's fastest read of the picked file: `readers` workers, a part
// each, read through the part's byte stream into a `slice`-byte buffer; ms.
function readParallel(page, readers, slice) {
  return page.evaluate(async (readers, slice) => {
    const file = document.getElementById('pick').files[0];
    const source = 'onmessage = async (e) => { const { file, start, end, slice } = e.data; let n = 0;' +
        " const r = file.slice(start, end).stream().getReader({ mode: 'byob' }); let b = new ArrayBuffer(slice);" +
        ' for (;;) { const { done, value } = await r.read(new Uint8Array(b)); if (done) break; n += value.length; b = value.buffer; }' +
        ' postMessage(n); };';
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    const workers = Array.from({ length: readers }, () => new Worker(url));
    try {
      const part = Math.ceil(file.size / readers);
      const start = performance.now();
      const got = await Promise.all(workers.map((w, k) => new Promise((resolve) => {
        w.onmessage = (e) => resolve(e.data);
        w.postMessage({ file, start: Math.min(file.size, k * part), end: Math.min(file.size, (k + 1) * part), slice });
      })));
      const ms = performance.now() - start;
      if (got.reduce((a, b) => a + b, 0) !== file.size) throw new Error('read ' + got + ' of ' + file.size);
      return ms;
    } finally {
      for (const w of workers) w.terminate();
      URL.revokeObjectURL(url);
    }
  }, readers, slice);
}

// Bytes the server sent for one Check of `name` opened by URL in the viewer.
async function checkTraffic(name) {
  const page = await browser.newPage();
  await page.goto(server.url + '/index.html');
  await page.waitForFunction(() => customElements.get('vusk-viewer') !== undefined);
  await page.evaluate((url) => new Promise((resolve, reject) => {
    const viewer = document.querySelector('vusk-viewer');
    viewer.addEventListener('vusk-open', resolve, { once: true });
    viewer.addEventListener('vusk-error', (e) => reject(new Error(e.detail.message)), { once: true });
    viewer.openUrl(url);
  }), '/packages/' + name);
  const file = path.join(scratch, name);
  const before = server.sent.get(file) || 0;
  const ok = await page.evaluate(async () => (await document.querySelector('vusk-viewer').check()).ok);
  const sent = (server.sent.get(file) || 0) - before;
  await page.close();
  if (!ok) throw new Error('the check of ' + name + ' failed');
  return sent;
}

// The worker side of web-checksum-memory: the page's engine opening, with
// CRC=1, a package of `size` bytes that the reader answers from memory (the
// body's bytes are zeros: the checksum runs all the same, then fails); ms.
// The first open is not counted.
async function checksumFromMemory(file, { base, size }) {
  importScripts(base + 'vusk-core.js', base + 'vusk-engine.js');
  const module = await WebAssembly.compileStreaming(fetch(base + 'vusk.wasm'));
  const core = await VuskCore({
    print() {}, printErr() {},
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((i) => receive(i, module));
      return {};
    },
  });
  const engine = new VuskEngine.Engine(core);
  const zeros = new Uint8Array(16 * 1024 * 1024);
  const reader = { size, mtime: 0, read: (position, length) => zeros.subarray(0, Math.min(length, zeros.length)) };
  const times = [];
  for (let i = 0; i < 2; ++i) {
    const start = performance.now();
    const r = engine.open(reader, { CRC: 1 });
    times.push(performance.now() - start);
    if (r.ok) throw new Error('a body of zeros passed its checksum');
  }
  return times[1];
}

const rows = [];
const failures = [];
async function row(name, work) {
  if (!wanted(name)) return;
  try {
    rows.push(await work());
  } catch (e) {
    failures.push(name + ': ' + e.message);
  }
}
const nativeList = () => timeNative([path.join(bin, 'vusk'), 'list', listPkg]);
const nativeCrc = () => timeNative([path.join(bin, 'floor_crc'), bigPkg]);
const ratioRow = (name, what, [page, native], label, goal) =>
  [name, what + ': ' + spread(page), label + ': ' + spread(native), median(page) / median(native), goal];

const listPage = await pageWith(listPkg, {});
await row('web-listing', async () => ratioRow('web-listing', 'open, ' + listCount + ' entries',
    await alternate(async () => (await openOnce(listPage)).ms, nativeList), 'vusk list', '<= 3 x'));
await row('web-listing-folder', async () => ratioRow('web-listing-folder', 'open, then the folder of ' + listCount,
    await alternate(async () => (await openOnce(listPage, 'Data/')).ms, nativeList), 'vusk list', 'informative'));
await row('web-listing-memory', async () => {
  const { stats } = await openOnce(listPage);
  const mib = stats.memory / kMiB;
  const nativeMiB = peakKiB([path.join(bin, 'vusk'), 'list', listPkg]) / 1024;
  return ['web-listing-memory', 'WebAssembly memory ' + mib.toFixed(1) + ' MiB, ' + listCount + ' entries',
    'vusk list peak RSS ' + nativeMiB.toFixed(1) + ' MiB', mib / nativeMiB, '<= 3 x, <= 64 MiB (' + mib.toFixed(1) + ' MiB)'];
});
await listPage.close();

const bigPage = await pageWith(bigPkg, { CRC: 1 });
await row('web-checksum', async () => ratioRow('web-checksum', 'open, CRC=1, ' + bigMiB + ' MiB',
    await alternate(async () => (await openOnce(bigPage)).ms, nativeCrc), 'floor_crc', '<= 2 x'));
await row('web-checksum-read', async () => ratioRow('web-checksum-read', 'open, CRC=1, ' + bigMiB + ' MiB',
    await alternate(async () => (await openOnce(bigPage)).ms, () => readParallel(bigPage, 4, 8 * kMiB)),
    'four readers, byte streams', '<= 1.2 x'));
await row('web-read-parallel', async () => ratioRow('web-read-parallel', 'four readers, byte streams, ' + bigMiB + ' MiB',
    await alternate(() => readParallel(bigPage, 4, 8 * kMiB), nativeCrc), 'floor_crc', 'floor'));
await row('web-read', async () => ratioRow('web-read', 'FileReaderSync, 16 MiB slices, ' + bigMiB + ' MiB',
    await alternate(() => inWorker(bigPage, readBlob, 16 * kMiB), nativeCrc), 'floor_crc', 'floor'));
await row('web-read-stream', async () => ratioRow('web-read-stream', 'byte stream, ' + bigMiB + ' MiB',
    await alternate(() => inWorker(bigPage, readBlob, 0), nativeCrc), 'floor_crc', 'floor'));
await row('web-checksum-memory', async () => ratioRow('web-checksum-memory', 'core, CRC=1, from memory, ' + bigMiB + ' MiB',
    await alternate(() => inWorker(bigPage, checksumFromMemory, { base: server.url + '/', size: bigMiB * kMiB + 20 }), nativeCrc),
    'floor_crc', 'floor'));
let sweep = null;
if (!quick && wanted('web-read')) {
  try {
    sweep = [];
    for (const mib of [1, 4, 16, 64]) sweep.push(mib + ' MiB ' + (await inWorker(bigPage, readBlob, mib * kMiB)).toFixed(0) + ' ms');
  } catch (e) {
    failures.push('web-read slices: ' + e.message);
  }
}
await bigPage.close();

await row('web-check-http', async () => {
  const sent = await checkTraffic(path.basename(bigPkg));
  const size = fs.statSync(bigPkg).size;
  return ['web-check-http', 'Check by URL: ' + sent + ' bytes sent', 'package ' + size + ' bytes', sent / size, '<= 1.05'];
});

await row('web-memory', async () => {
  const page = await pageWith(sparsePkg, {});
  const { stats } = await openOnce(page);
  await page.close();
  const mib = stats.memory / kMiB;
  const nativeMiB = peakKiB([path.join(bin, 'vusk'), 'list', sparsePkg]) / 1024;
  return ['web-memory', 'WebAssembly memory ' + mib.toFixed(1) + ' MiB, ' + stats.bytesRead + ' bytes read',
    'vusk list peak RSS ' + nativeMiB.toFixed(1) + ' MiB', mib / 64, '<= 64 MiB (÷ 64 MiB <= 1)'];
});

await browser.close();
await server.close();

console.log('web viewer rows, ' + runs + ' run' + (runs === 1 ? '' : 's') + ' per row, page and reference alternating (median wall time, min-max)');
console.log();
console.log('| row | page | beside it | ratio | goal |');
console.log('|---|---|---|---|---|');
for (const [name, what, other, ratio, goal] of rows) {
  console.log('| ' + [name, what, other, ratio.toFixed(2) + (quick ? ' (not judged)' : ''), goal].join(' | ') + ' |');
}
if (sweep) console.log('\nweb-read, one read of ' + bigMiB + ' MiB with FileReaderSync by slice size: ' + sweep.join(', '));
for (const f of failures) console.log('FAILED ' + f);
process.exit(failures.length ? 1 : 0);
