// The web viewer in a headless Chromium, driven as a person uses it: packages
// are dropped on the page (picked through its file input), and what the
// page lists, downloads and reports is compared with the command-line tool
// on the same files.
//
// Environment: VUSK_WEB (the built page, build/wasm/vusk-web), VUSK_BIN (the
// Linux build's bin folder), VUSK_WEB_OUTPUT (where screenshots are kept),
// CHROMIUM (default /usr/bin/chromium).
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { startServer } from './server.mjs';
import { writePackage, ordinaryEntries, codePageEntries, writeSparsePackage } from './fixtures.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '../..');
const webDir = process.env.VUSK_WEB || path.join(root, 'build/wasm/vusk-web');
const bin = process.env.VUSK_BIN || path.join(root, 'build/linux/bin');
const output = process.env.VUSK_WEB_OUTPUT || path.join(root, 'build/wasm/web-test-output');
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
// Not the machine's zone, whatever it is: both sides must turn the
// package's time into the same local time.
const kZone = 'America/St_Johns';

let work;      // packages and downloads
let server;
let slowServer;
let browser;

// --- The tool ---
function vusk(args, { cwd, module } = {}) {
  const full = module ? ['--module', module, ...args] : args;
  // XDG_CONFIG_HOME: no user's vusk.cfg of this machine.
  const env = { ...process.env, TZ: kZone, XDG_CONFIG_HOME: path.join(work, 'no-config') };
  return spawnSync(path.join(bin, 'vusk'), full, { cwd, env, encoding: 'utf8' });
}

function toolListing(file, module) {
  const r = vusk(['list', '--json', path.basename(file)], { cwd: path.dirname(file), module });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout).entries;
}

// The tool's error line without its "vusk: " prefix.
function toolError(args, file, module) {
  const r = vusk([...args, path.basename(file)], { cwd: path.dirname(file), module });
  assert.notEqual(r.status, 0, 'the tool accepted ' + file);
  const line = r.stderr.trim().split('\n').pop();
  assert.match(line, /^vusk: /);
  return line.slice('vusk: '.length);
}

// A copy of the module with its own vusk.cfg, for settings other than the
// defaults.
function moduleWith(settings) {
  const dir = fs.mkdtempSync(path.join(work, 'module-'));
  fs.copyFileSync(path.join(bin, 'vusk.wcx'), path.join(dir, 'vusk.wcx'));
  fs.writeFileSync(path.join(dir, 'vusk.cfg'),
      '[Settings]\n' + Object.entries(settings).map(([k, v]) => k + '=' + v).join('\n') + '\n');
  return path.join(dir, 'vusk.wcx');
}

// --- The page ---
async function newPage({ width = 1280, height = 900, mobile = false, from = server } = {}) {
  const page = await browser.newPage();
  await page.emulateTimezone(kZone);
  await page.setViewport({ width, height, isMobile: mobile, hasTouch: mobile, deviceScaleFactor: 1 });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.errors = errors;
  await page.goto(from.url + '/index.html');
  await page.waitForFunction(() => customElements.get('vusk-viewer') !== undefined);
  return page;
}

async function setSettings(page, settings) {
  await page.evaluate((s) => {
    const f = document.querySelector('vusk-viewer .vusk-settings-form').elements;
    for (const key of ['CRC', 'ChangeName', 'Modify']) if (key in s) f[key].checked = s[key] === 1;
    if ('CodePage' in s) f.CodePage.value = String(s.CodePage);
    document.querySelector('vusk-viewer').settings = {
      CRC: f.CRC.checked ? 1 : 0, ChangeName: f.ChangeName.checked ? 1 : 0,
      Modify: f.Modify.checked ? 1 : 0, CodePage: Number(f.CodePage.value),
    };
  }, settings);
}

// Runs `open(arg)` in the page (a function of the viewer's element and
// `arg`); resolves when the viewer opened the package ({ ok: true }) or says
// why not ({ ok: false, message }).
async function whenOpened(page, open, arg) {
  await page.evaluate(() => {
    const viewer = document.querySelector('vusk-viewer');
    window.vuskOpened = new Promise((resolve) => {
      const done = (e) => {
        viewer.removeEventListener('vusk-open', done);
        viewer.removeEventListener('vusk-error', done);
        resolve(e.type === 'vusk-open' ? { ok: true } : { ok: false, message: e.detail.message });
      };
      viewer.addEventListener('vusk-open', done);
      viewer.addEventListener('vusk-error', done);
    });
  });
  await open(arg);
  return page.evaluate(() => window.vuskOpened);
}

// Picks `file` in the page's file input, as a person does.
function dropPackage(page, file) {
  return whenOpened(page, async () => {
    await page.evaluate(() => { document.getElementById('pick').value = ''; });
    const input = await page.$('#pick');
    await input.uploadFile(file);
  });
}

// Opens `url` in the viewer, as a script of the embedding page does.
function openUrlIn(page, url) {
  return whenOpened(page, (u) => page.evaluate((v) => { document.querySelector('vusk-viewer').openUrl(v); }, u), url);
}

// The rows of the "All files" view, as the page shows them.
async function pageListing(page) {
  return page.evaluate(() => {
    const viewer = document.querySelector('vusk-viewer');
    const flat = viewer.querySelector('.vusk-flat');
    if (!flat.checked) flat.click();
    const more = viewer.querySelector('.vusk-more');
    while (!more.hidden) more.querySelector('button').click();
    return [...viewer.querySelectorAll('tbody tr[data-kind=file]')].map((tr) => ({
      name: tr.dataset.name,
      size: Number(tr.dataset.size),
      time: tr.querySelector('time').getAttribute('datetime'),
      generated: tr.dataset.generated === 'true',
    }));
  });
}

async function allowDownloads(page, dir) {
  fs.mkdirSync(dir, { recursive: true });
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
}

// Waits for `name` to be complete in `dir`.
async function downloaded(dir, name, timeout = 30000) {
  const file = path.join(dir, name);
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (fs.existsSync(file) && !fs.existsSync(file + '.crdownload')) return fs.readFileSync(file);
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('no download of ' + name + ' in ' + dir);
}

// Info-ZIP tests every member's CRC; Python unpacks (unzip drops control
// characters from names).
function unzip(zip, dir) {
  execFileSync('unzip', ['-tq', zip]);
  execFileSync('python3', ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])', zip, dir]);
}

function listTree(dir, prefix = '') {
  const out = [];
  for (const name of fs.readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    if (fs.statSync(full).isDirectory()) out.push(...listTree(full, prefix + name + '/'));
    else out.push(prefix + name);
  }
  return out;
}

const packages = {};

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'vusk-web-test-'));
  fs.rmSync(output, { recursive: true, force: true });
  fs.mkdirSync(output, { recursive: true });
  const put = (name, bytes) => {
    const file = path.join(work, name);
    fs.writeFileSync(file, bytes);
    return file;
  };
  packages.sample = path.join(work, 'sample.vusk');
  fs.copyFileSync(path.join(root, 'examples/sample.vusk'), packages.sample);
  packages.ordinary = put('ordinary.vusk', writePackage(ordinaryEntries()));
  packages.codePage = put('codepage.vusk', writePackage(codePageEntries()));
  packages.noManifest = put('plain.vusk', writePackage([{ name: 'a.txt', data: 'a' }, { name: 'b\\c.txt', data: 'bc' }]));
  packages.empty = put('empty.vusk', writePackage([]));
  packages.badMagic = put('magic.vusk', writePackage(ordinaryEntries(), { magic: 0x12345678 }));
  packages.cutDirectory = put('cut.vusk', writePackage(ordinaryEntries(), { extraCount: 40 }));
  packages.short = put('short.vusk', Buffer.from('0123456789'));
  packages.wrongCrc = put('wrongcrc.vusk', writePackage(ordinaryEntries(), { crc: 'wrong' }));
  // A file and a folder of one name.
  packages.clash = put('clash.vusk', writePackage([
    { name: 'Help', data: 'a file' }, { name: 'Help\\ReadMe.txt', data: 'read me' }, { name: 'Other.txt', data: 'o' }]));
  packages.many = put('many.vusk', writePackage(Array.from({ length: 1200 }, (_, i) => ({ name: 'Many\\' + i + '.txt', data: '' }))));
  // Real bytes, enough that a check or a zip of it runs for a while.
  packages.large = path.join(work, 'large.vusk');
  execFileSync(path.join(bin, 'vusk-pack'), ['--synthetic', '96', String(1024 * 1024), '40', packages.large]);
  const old = new Date('2001-02-03T04:05:06Z');
  fs.utimesSync(packages.codePage, old, old);
  packages.sparse = path.join(work, 'sparse.vusk');
  writeSparsePackage(packages.sparse, 1.5 * 1024 * 1024 * 1024);
  server = await startServer({ '/': webDir, '/packages/': work });
  // The large package sent slowly: a check or a zip of it is still running
  // when the next package is opened.
  slowServer = await startServer({ '/': webDir, '/packages/': work }, { slow: '/packages/large.vusk', delay: 150 });
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    env: { ...process.env, TZ: kZone },
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (slowServer) await slowServer.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

describe('listing', () => {
  const cases = [
    ['the sample', 'sample'],
    ['nested folders, an empty entry, names JSON escapes', 'ordinary'],
    ['Windows-1252 names', 'codePage'],
    ['no manifest', 'noManifest'],
    ['no entries but the script', 'empty'],
  ];
  for (const [title, key] of cases) {
    test(title + ': the rows are those of vusk list --json', async () => {
      const page = await newPage();
      const opened = await dropPackage(page, packages[key]);
      assert.deepEqual(opened, { ok: true });
      assert.deepEqual(await pageListing(page), toolListing(packages[key]));
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  test('settings from the form list as the module does with that vusk.cfg', async () => {
    const settings = [
      { ChangeName: 0, Modify: 1, CRC: 0, CodePage: 1252 },
      { ChangeName: 1, Modify: 0, CRC: 1, CodePage: 0 },
    ];
    for (const s of settings) {
      const module = moduleWith(s);
      for (const key of ['sample', 'codePage', 'ordinary']) {
        const page = await newPage();
        await setSettings(page, s);
        assert.deepEqual(await dropPackage(page, packages[key]), { ok: true });
        assert.deepEqual(await pageListing(page), toolListing(packages[key], module), key + ' ' + JSON.stringify(s));
        await page.close();
      }
    }
  });

  test('one package after another in one page: each lists as vusk list --json', async () => {
    // The page keeps its worker for the next package; a failed open too.
    const page = await newPage();
    for (const key of ['sample', 'ordinary', 'badMagic', 'codePage', 'empty', 'sample']) {
      const opened = await dropPackage(page, packages[key]);
      if (key === 'badMagic') {
        assert.equal(opened.message, toolError(['list'], packages[key]));
        continue;
      }
      assert.deepEqual(opened, { ok: true }, key);
      assert.deepEqual(await pageListing(page), toolListing(packages[key]), key);
    }
    assert.ok(page.workers().length <= 2, page.workers().length + ' workers');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('after a checksum of 1 GiB, the next package opens in the same worker', { timeout: 300000 }, async () => {
    // Real bytes, not holes: the worker must have read them all.
    const big = path.join(work, 'big.vusk');
    execFileSync(path.join(bin, 'vusk-pack'), ['--synthetic', '1024', String(1024 * 1024), '40', big]);
    try {
      const page = await newPage();
      await setSettings(page, { CRC: 1 });
      assert.deepEqual(await dropPackage(page, big), { ok: true });
      assert.deepEqual(await dropPackage(page, packages.sample), { ok: true });
      assert.deepEqual(await pageListing(page), toolListing(packages.sample));
      // One viewer's worker (beside it, the checksum's readers it keeps).
      assert.equal(page.workers().filter((w) => w.url().endsWith('/vusk-worker.js')).length, 1);
      assert.deepEqual(page.errors, []);
      await page.close();
    } finally {
      fs.rmSync(big, { force: true });
    }
  });

  test('a 1.5 GiB package lists with a few KiB read, in little WebAssembly memory', async () => {
    const page = await newPage();
    assert.deepEqual(await dropPackage(page, packages.sparse), { ok: true });
    assert.deepEqual(await pageListing(page), toolListing(packages.sparse));
    const stats = await page.evaluate(() => document.querySelector('vusk-viewer').package.stats);
    assert.ok(stats.bytesRead < 1024 * 1024, 'read ' + stats.bytesRead + ' bytes to list');
    assert.ok(stats.memory <= 64 * 1024 * 1024, 'WebAssembly memory ' + stats.memory);
    await page.close();
  });
});

describe('downloads', () => {
  test('each entry of the sample, the script included, is what vusk extract writes', async () => {
    const extracted = path.join(work, 'extract-sample');
    const r = vusk(['extract', '-q', '-C', extracted, packages.sample]);
    assert.equal(r.status, 0, r.stderr);
    const page = await newPage();
    const dir = path.join(work, 'downloads-single');
    await allowDownloads(page, dir);
    assert.deepEqual(await dropPackage(page, packages.sample), { ok: true });
    const names = (await pageListing(page)).map((e) => e.name);
    assert.deepEqual(names.slice().sort(), listTree(extracted));
    for (const name of names) {
      const base = path.basename(name);
      fs.rmSync(path.join(dir, base), { force: true });
      await page.evaluate((n) => {
        const row = [...document.querySelectorAll('vusk-viewer tbody tr[data-kind=file]')].find((tr) => tr.dataset.name === n);
        row.click();
        document.querySelector('vusk-viewer .vusk-download').click();
      }, name);
      const got = await downloaded(dir, base);
      assert.ok(got.equals(fs.readFileSync(path.join(extracted, name))), name);
    }
    await page.close();
  });

  for (const key of ['sample', 'ordinary']) {
    test(key + ': the whole package as .zip unpacks to what vusk extract writes', async () => {
      const extracted = path.join(work, 'extract-' + key);
      const r = vusk(['extract', '-q', '-C', extracted, packages[key]]);
      assert.equal(r.status, 0, r.stderr);
      const page = await newPage();
      const dir = path.join(work, 'downloads-' + key);
      await allowDownloads(page, dir);
      assert.deepEqual(await dropPackage(page, packages[key]), { ok: true });
      await page.click('vusk-viewer .vusk-zip');
      const zipName = path.basename(packages[key]).replace(/\.vusk$/, '.zip');
      await downloaded(dir, zipName);
      const unpacked = path.join(work, 'unzip-' + key);
      unzip(path.join(dir, zipName), unpacked);
      assert.deepEqual(listTree(unpacked), listTree(extracted));
      for (const name of listTree(extracted)) {
        assert.ok(fs.readFileSync(path.join(unpacked, name)).equals(fs.readFileSync(path.join(extracted, name))), name);
      }
      await page.close();
    });
  }

  test('a folder as .zip holds that folder, and the keyboard reaches it', async () => {
    const page = await newPage();
    const dir = path.join(work, 'downloads-folder');
    await allowDownloads(page, dir);
    assert.deepEqual(await dropPackage(page, packages.ordinary), { ok: true });
    // Tree: the root, then down to "Help" (folders sorted: Help, Maps, System, Textures).
    await page.focus('vusk-viewer .vusk-tree li[role=treeitem]');
    await page.keyboard.press('ArrowDown');
    const path0 = await page.$eval('vusk-viewer .vusk-tree li[aria-selected=true]', (li) => li.dataset.path);
    assert.equal(path0, 'Help/');
    await page.keyboard.press('Enter');  // into the table
    await page.keyboard.press('Backspace');  // back to the root
    const rows = await page.$$eval('vusk-viewer tbody tr', (trs) => trs.map((tr) => tr.textContent));
    assert.ok(rows[0].startsWith('Help/'), rows.join('|'));
    await page.keyboard.press('ArrowDown');  // Maps/
    await page.keyboard.press('Enter');
    await page.click('vusk-viewer .vusk-zip');
    await downloaded(dir, 'Maps.zip');
    const unpacked = path.join(work, 'unzip-maps');
    unzip(path.join(dir, 'Maps.zip'), unpacked);
    assert.deepEqual(listTree(unpacked), ['Maps/Deep/Deeper/Level "One".map', 'Maps/Empty.txt']);
    await page.close();
  });

  test('the filter narrows the rows to matching names', async () => {
    const page = await newPage();
    assert.deepEqual(await dropPackage(page, packages.ordinary), { ok: true });
    await page.type('vusk-viewer .vusk-filter', 'readme');
    const names = await page.$$eval('vusk-viewer tbody tr', (trs) => trs.map((tr) => tr.dataset.name));
    assert.deepEqual(names, ['Help/ReadMe.txt']);
    await page.close();
  });
});

describe('failures in the tool\'s words', () => {
  const cases = [
    ['not a package', 'badMagic', {}],
    ['a directory that ends early', 'cutDirectory', {}],
    ['too short', 'short', {}],
    ['a checksum mismatch with CRC=1', 'wrongCrc', { CRC: 1 }],
  ];
  for (const [title, key, settings] of cases) {
    test(title, async () => {
      const module = Object.keys(settings).length ? moduleWith(settings) : undefined;
      const want = toolError(['list'], packages[key], module);
      const page = await newPage();
      await setSettings(page, settings);
      const opened = await dropPackage(page, packages[key]);
      assert.deepEqual(opened, { ok: false, message: want });
      assert.equal(await page.$eval('vusk-viewer .vusk-error', (e) => e.textContent), want);
      await page.close();
    });
  }

  test('Check reports as vusk test: a good package, and a body that does not match', async () => {
    for (const key of ['sample', 'wrongCrc']) {
      const r = vusk(['test', path.basename(packages[key])], { cwd: work });
      const want = (r.status === 0 ? r.stdout : r.stderr.replace(/^vusk: /gm, '')).trim();
      const page = await newPage();
      assert.deepEqual(await dropPackage(page, packages[key]), { ok: true });
      await page.click('vusk-viewer .vusk-check');
      await page.waitForSelector('vusk-viewer .vusk-report:not([hidden])');
      assert.equal(await page.$eval('vusk-viewer .vusk-report', (e) => e.textContent), want);
      await page.close();
    }
  });
});

describe('the module for scripts', () => {
  test('entries and read() through vusk.js; an entry of a closed package is refused', async () => {
    const page = await newPage();
    const r = await page.evaluate(async () => {
      const { open, read } = await import('./vusk.js');
      const blob = async (name) => (await fetch('/packages/' + name)).blob();
      const first = await open(await blob('ordinary.vusk'));
      const entries = first.entries.map((e) => ({ name: e.name, size: e.size, generated: e.generated }));
      const kept = first.entries.find((e) => e.name === 'Help/ReadMe.txt');
      const text = await (await read(kept)).text();
      first.close();
      // The next package may run in the same worker, under another handle.
      const second = await open(await blob('plain.vusk'));
      let closed = 'read';
      try {
        await read(kept);
      } catch (e) {
        closed = e.message;
      }
      const other = await (await read(second.entries.find((e) => e.name === 'b/c.txt'))).text();
      second.close();
      return { entries, text, closed, other };
    });
    assert.deepEqual(r.entries, toolListing(packages.ordinary).map(({ name, size, generated }) => ({ name, size, generated })));
    assert.equal(r.text, 'Read me\r\n');
    assert.match(r.closed, /the package was closed/);
    assert.equal(r.other, 'bc');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('embedding', () => {
  const embed = (src) => '<!DOCTYPE html><meta charset="utf-8"><link rel="stylesheet" href="/vusk-viewer.css">' +
      '<script type="module" src="/vusk-viewer.js"></script><vusk-viewer src="' + src + '"></vusk-viewer>';

  async function embedded(srv, src) {
    fs.writeFileSync(path.join(work, 'embed.html'), embed(src));
    const page = await browser.newPage();
    await page.emulateTimezone(kZone);
    await page.goto(srv.url + '/packages/embed.html');
    await page.waitForSelector('vusk-viewer tbody tr', { timeout: 20000 });
    return page;
  }

  test('<vusk-viewer src> reads a 1.5 GiB package by ranges, a few KiB of it', async () => {
    const page = await embedded(server, '/packages/sparse.vusk');
    assert.deepEqual(await pageListing(page), toolListing(packages.sparse));
    const sent = server.sent.get(packages.sparse) || 0;
    assert.ok(sent > 0 && sent < 1024 * 1024, 'the server sent ' + sent + ' bytes');
    await page.close();
  });

  test('<vusk-viewer src> takes the whole file where the server has no ranges', async () => {
    const plain = await startServer({ '/': webDir, '/packages/': work }, { ranges: false });
    try {
      const page = await embedded(plain, '/packages/ordinary.vusk');
      const listing = await pageListing(page);
      const stats = await page.evaluate(() => document.querySelector('vusk-viewer').package.stats);
      assert.equal(stats.ranges, false);
      // The server's Last-Modified has whole seconds, as the file's time.
      assert.deepEqual(listing, toolListing(packages.ordinary));
      await page.close();
    } finally {
      await plain.close();
    }
  });
});

const viewerText = (page, selector) => page.$eval('vusk-viewer ' + selector, (e) => (e.hidden ? null : e.textContent));

describe('operations', () => {
  const running = [
    ['a check', '.vusk-check', 'Checking', 'Check of large.vusk cancelled'],
    ['a zip', '.vusk-zip', 'Zipping', 'Download of large.vusk cancelled'],
  ];
  for (const [title, button, label, note] of running) {
    test('an open during ' + title + ' cancels it, said in the status line, with no error', async () => {
      const page = await newPage({ from: slowServer });
      const errors = [];
      page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
      assert.deepEqual(await openUrlIn(page, slowServer.url + '/packages/large.vusk'), { ok: true });
      await page.click('vusk-viewer ' + button);
      await page.waitForFunction((l) => document.querySelector('vusk-viewer .vusk-status').textContent.startsWith(l), {}, label);
      assert.deepEqual(await dropPackage(page, packages.sample), { ok: true });
      // Time for a late failure of the cancelled call to show.
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await viewerText(page, '.vusk-error'), null);
      const status = await viewerText(page, '.vusk-status');
      assert.ok(status.endsWith(' — ' + note), status);
      assert.deepEqual(await pageListing(page), toolListing(packages.sample));
      // The next operation runs as ever.
      await page.click('vusk-viewer .vusk-check');
      await page.waitForSelector('vusk-viewer .vusk-report:not([hidden])');
      assert.equal(await viewerText(page, '.vusk-report'), vusk(['test', 'sample.vusk'], { cwd: work }).stdout.trim());
      assert.deepEqual(page.errors, []);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test('Check over HTTP reads the body once: its entries and its checksum share the pass', async () => {
    const want = vusk(['test', 'large.vusk'], { cwd: work }).stdout.trim();
    const page = await newPage();
    assert.deepEqual(await openUrlIn(page, server.url + '/packages/large.vusk'), { ok: true });
    const before = server.sent.get(packages.large) || 0;
    await page.click('vusk-viewer .vusk-check');
    await page.waitForSelector('vusk-viewer .vusk-report:not([hidden])', { timeout: 60000 });
    assert.equal(await viewerText(page, '.vusk-report'), want);
    const sent = (server.sent.get(packages.large) || 0) - before;
    const size = fs.statSync(packages.large).size;
    assert.ok(sent <= 1.05 * size, 'Check fetched ' + sent + ' bytes of a ' + size + '-byte package');
    console.log('# Check fetched ' + sent + ' bytes of a ' + size + '-byte package');
    await page.close();
  });

  test('Check of a damaged body from a File: the mismatch, as vusk test says it', async () => {
    const r = vusk(['test', 'wrongcrc.vusk'], { cwd: work });
    const page = await newPage();
    assert.deepEqual(await dropPackage(page, packages.wrongCrc), { ok: true });
    await page.click('vusk-viewer .vusk-check');
    await page.waitForSelector('vusk-viewer .vusk-report:not([hidden])');
    assert.equal(await viewerText(page, '.vusk-report'), r.stderr.replace(/^vusk: /gm, '').trim());
    await page.close();
  });

  test('CRC=1 on a large File: the body read once, by parallel readers, with the module\'s verdict', async () => {
    // A byte of the last quarter's body changed: only its reader sees it.
    const damaged = path.join(work, 'large-damaged.vusk');
    const bytes = fs.readFileSync(packages.large);
    bytes[bytes.length - 1024 * 1024] ^= 1;
    fs.writeFileSync(damaged, bytes);
    const module = moduleWith({ CRC: 1 });
    for (const file of [packages.large, damaged]) {
      const page = await newPage();
      await setSettings(page, { CRC: 1 });
      const opened = await dropPackage(page, file);
      if (file === damaged) {
        assert.deepEqual(opened, { ok: false, message: toolError(['list'], file, module) });
      } else {
        assert.deepEqual(opened, { ok: true });
        assert.deepEqual(await pageListing(page), toolListing(file, module));
        const stats = await page.evaluate(() => document.querySelector('vusk-viewer').package.stats);
        assert.ok(stats.bytesRead <= 1.05 * bytes.length, 'read ' + stats.bytesRead + ' bytes of ' + bytes.length);
      }
      await page.close();
    }
    fs.rmSync(damaged, { force: true });
  });

  test('Download is disabled until a row is selected', async () => {
    const page = await newPage();
    assert.deepEqual(await dropPackage(page, packages.ordinary), { ok: true });
    const disabled = () => page.$eval('vusk-viewer .vusk-download', (b) => b.disabled);
    assert.equal(await disabled(), true);
    await page.click('vusk-viewer tbody tr[data-path="Help/"]');
    assert.equal(await disabled(), false);
    await page.keyboard.press('Enter');  // into Help: nothing selected there
    assert.equal(await disabled(), true);
    await page.click('vusk-viewer tbody tr[data-kind=file]');
    assert.equal(await disabled(), false);
    await page.close();
  });

  test('a file and a folder of one name: the zip keeps the folder and says what it left out, as vusk extract', async () => {
    const extracted = path.join(work, 'extract-clash');
    const r = vusk(['extract', '-C', extracted, 'clash.vusk'], { cwd: work });
    assert.equal(r.status, 1);
    const leftOut = r.stderr.split('\n').filter((l) => l.includes('left out')).map((l) => l.replace(/^vusk: /, ''));
    assert.equal(leftOut.length, 1, r.stderr);
    const page = await newPage();
    const dir = path.join(work, 'downloads-clash');
    await allowDownloads(page, dir);
    assert.deepEqual(await dropPackage(page, packages.clash), { ok: true });
    await page.click('vusk-viewer .vusk-zip');
    await downloaded(dir, 'clash.zip');
    const unpacked = path.join(work, 'unzip-clash');
    unzip(path.join(dir, 'clash.zip'), unpacked);
    assert.deepEqual(listTree(unpacked), listTree(extracted));
    assert.equal(await viewerText(page, '.vusk-error'), leftOut.join('\n'));
    assert.match(await viewerText(page, '.vusk-status'), /^Downloaded clash\.zip \(3 entries, 1 left out\)$/);
    await page.close();
  });

  const corsCases = [
    ['hidden', true],
    ['expose', false],
  ];
  for (const [cors, warned] of corsCases) {
    test('another origin whose server ' + (warned ? 'hides' : 'exposes') + ' Content-Range: ' +
         (warned ? 'read whole, warned once' : 'read by ranges, no warning'), async () => {
      const other = await startServer({ '/packages/': work }, { cors });
      try {
        const page = await newPage();
        const warnings = [];
        page.on('console', (m) => { if (m.type() === 'warn' || m.type() === 'warning') warnings.push(m.text()); });
        for (let i = 0; i < 2; ++i) {
          assert.deepEqual(await openUrlIn(page, other.url + '/packages/ordinary.vusk'), { ok: true });
          assert.deepEqual(await pageListing(page), toolListing(packages.ordinary));
          const status = await viewerText(page, '.vusk-status');
          const stats = await page.evaluate(() => document.querySelector('vusk-viewer').package.stats);
          assert.equal(stats.ranges, !warned);
          assert.equal(status.includes('ordinary.vusk: read whole: '), warned, status);
        }
        assert.equal(warnings.length, warned ? 1 : 0, warnings.join('|'));
        if (warned) assert.match(warnings[0], /Access-Control-Expose-Headers: Content-Range/);
        await page.close();
      } finally {
        await other.close();
      }
    });
  }

  test('small things: All files and a tree folder, the cursor after going up, the grouped count, no favicon.ico', async () => {
    const first = server.requests.length;
    const page = await newPage();
    assert.deepEqual(await dropPackage(page, packages.ordinary), { ok: true });
    // With All files ticked, a folder of the tree shows that folder.
    await page.click('vusk-viewer .vusk-flat');
    await page.click('vusk-viewer .vusk-tree li[data-path="Maps/"] > .vusk-tree-label');
    assert.equal(await page.$eval('vusk-viewer .vusk-flat', (c) => c.checked), false);
    assert.deepEqual(await page.$$eval('vusk-viewer tbody tr', (trs) => trs.map((tr) => tr.querySelector('.vusk-name').textContent)),
                     ['..', 'Deep/', 'Empty.txt']);
    // Up from Maps/Deep, the cursor is on Deep/.
    await page.click('vusk-viewer tbody tr[data-path="Maps/Deep/"]');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Backspace');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.path), 'Maps/Deep/');
    assert.equal(await page.$eval('vusk-viewer tbody tr[aria-selected=true]', (tr) => tr.dataset.path), 'Maps/Deep/');
    // The count grouped as the bytes are.
    assert.deepEqual(await dropPackage(page, packages.many), { ok: true });
    assert.match(await viewerText(page, '.vusk-status'), /^1,201 entries, [0-9,]+ bytes$/);
    // The page's own requests: its files and the packages, nothing it lacks.
    const asked = server.requests.slice(first);
    assert.ok(asked.includes('/index.html') && !asked.includes('/favicon.ico'), asked.join(' '));
    await page.close();
  });
});

describe('screenshots', () => {
  const sizes = [['desktop', 1280, 800, false], ['phone', 390, 844, true]];
  for (const [label, width, height, mobile] of sizes) {
    test(label + ': the System folder of the sample shows its rows', async () => {
      const page = await newPage({ width, height, mobile });
      assert.deepEqual(await dropPackage(page, packages.sample), { ok: true });
      await page.evaluate(() => {
        const row = [...document.querySelectorAll('vusk-viewer tbody tr')].find((tr) => tr.dataset.path === 'System/');
        row.click();
        row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      });
      // Every row lies inside the picture, readable: not cut by the width.
      const rows = await page.$$eval('vusk-viewer tbody tr', (trs) => trs.map((tr) => {
        const r = tr.getBoundingClientRect();
        const name = tr.querySelector('.vusk-name').getBoundingClientRect();
        return { text: tr.querySelector('.vusk-name').textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom,
                 nameWidth: name.width, size: tr.querySelector('.vusk-col-size').textContent };
      }));
      assert.deepEqual(rows.map((r) => r.text), ['..', '! make VUSK.bat', '!DemoPack.ini', '!DemoPack.int', 'DemoPack.dat']);
      for (const r of rows) {
        assert.ok(r.left >= 0 && r.right <= width && r.bottom <= height, label + ': ' + JSON.stringify(r));
        assert.ok(r.nameWidth > 8, label + ': ' + JSON.stringify(r));
      }
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(overflow <= width, 'the page is ' + overflow + ' px wide at ' + width);
      await page.screenshot({ path: path.join(output, 'viewer-' + label + '.png') });
      await page.close();
    });
  }
});
