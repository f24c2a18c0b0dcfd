// The web viewer's rows, measured in headless Chromium beside the native
// programs in the same run (medians of wall time, as bench.py):
//   web-listing   the page lists a package of 200,000 empty entries (open to
//                 rows shown) / native `vusk list` of it          goal <= 3 x
//   web-checksum  the page opens a 1 GiB package with CRC=1 (the open reads
//                 the whole body) / `floor_crc` of it               goal <= 2 x
//   web-memory    peak WebAssembly memory listing a 1.5 GiB package
//                                                                goal <= 64 MiB
// usage: node bench/web_bench.mjs --bin DIR --web DIR --scratch DIR [--quick] [--runs N]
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

function timeNative(argv) {
  const start = process.hrtime.bigint();
  const r = spawnSync(argv[0], argv.slice(1), { stdio: ['ignore', 'ignore', 'pipe'] });
  if (r.status !== 0) throw new Error(argv.join(' ') + ': ' + r.stderr);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const listPkg = path.join(scratch, 'web-list.vusk');
const bigPkg = path.join(scratch, 'web-big.vusk');
const sparsePkg = path.join(scratch, 'web-sparse.vusk');
execFileSync(path.join(bin, 'vusk-pack'), ['--synthetic', quick ? '20000' : '200000', '0', '40', listPkg]);
execFileSync(path.join(bin, 'vusk-pack'), ['--synthetic', quick ? '64' : '1024', '1048576', '40', bigPkg]);
writeSparsePackage(sparsePkg, 1.5 * 1024 * 1024 * 1024);

const server = await startServer({ '/': web });
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});

// Times, in the page, open() of the picked file until its rows are shown.
async function timePage(file, settings, n) {
  const page = await browser.newPage();
  await page.goto(server.url + '/index.html');
  await page.waitForFunction(() => customElements.get('vusk-viewer') !== undefined);
  const input = await page.$('#pick');
  await page.evaluate(() => { document.getElementById('pick').addEventListener('change', (e) => e.stopImmediatePropagation(), true); });
  await input.uploadFile(file);
  const result = await page.evaluate(async (settings, n) => {
    const viewer = document.querySelector('vusk-viewer');
    const file = document.getElementById('pick').files[0];
    viewer.settings = Object.assign({}, viewer.settings, settings);
    const times = [];
    let stats = null;
    for (let i = 0; i <= n; ++i) {  // the first run warms up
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
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      if (i > 0) times.push(performance.now() - start);
      stats = viewer.package.stats;
    }
    return { times, stats };
  }, settings, n);
  await page.close();
  return result;
}

const rows = [];
const failures = [];
async function row(name, work) {
  try {
    rows.push(await work());
  } catch (e) {
    failures.push(name + ': ' + e.message);
  }
}

await row('web-listing', async () => {
  const web = await timePage(listPkg, {}, runs);
  const native = [];
  timeNative([path.join(bin, 'vusk'), 'list', listPkg]);
  for (let i = 0; i < runs; ++i) native.push(timeNative([path.join(bin, 'vusk'), 'list', listPkg]));
  return ['web-listing', median(web.times), 'vusk list ' + median(native).toFixed(1) + ' ms', median(web.times) / median(native), '<= 3 x'];
});

await row('web-checksum', async () => {
  const web = await timePage(bigPkg, { CRC: 1 }, runs);
  const floor = [];
  timeNative([path.join(bin, 'floor_crc'), bigPkg]);
  for (let i = 0; i < runs; ++i) floor.push(timeNative([path.join(bin, 'floor_crc'), bigPkg]));
  return ['web-checksum', median(web.times), 'floor_crc ' + median(floor).toFixed(1) + ' ms', median(web.times) / median(floor), '<= 2 x'];
});

await row('web-memory', async () => {
  const web = await timePage(sparsePkg, {}, 1);
  const mib = web.stats.memory / 1048576;
  return ['web-memory', median(web.times), 'WebAssembly memory ' + mib.toFixed(1) + ' MiB, ' + web.stats.bytesRead + ' bytes read', mib / 64, '<= 64 MiB (÷ 64 MiB <= 1)'];
});

await browser.close();
await server.close();

console.log('web viewer rows, ' + runs + ' run' + (runs === 1 ? '' : 's') + ' per row (median wall time)');
console.log();
console.log('| row | page, ms | beside it | ratio | goal |');
console.log('|---|---|---|---|---|');
for (const [name, ms, other, ratio, goal] of rows) {
  console.log('| ' + [name, ms.toFixed(1), other, ratio.toFixed(2) + (quick ? ' (not judged)' : ''), goal].join(' | ') + ' |');
}
for (const f of failures) console.log('FAILED ' + f);
process.exit(failures.length ? 1 : 0);
