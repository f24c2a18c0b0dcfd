// The WebAssembly build run over the package fuzzer's corpus in Node, with
// the fuzzer's input form (fuzz/README.md): byte 0 sets vusk.cfg, byte 1 the
// operations, the rest is the package. A finding is a trap or exception of
// the runtime, a result code outside the interface's, an extracted entry of
// another size than listed, or WebAssembly memory past the bound. The corpus
// is run three times over: the heap the program holds after the third pass
// must be where the first left it (what the C library sets up once, and the
// binding's last message, are there after the first), so nothing an input
// takes is kept. Before the corpus, the page's copy of the records' layouts
// and the defaults (vusk-layout.js, made by the build) must be what the
// module gives: a field moved in C++ with a stale page fails here.
//
// usage: node fuzz_wasm.mjs WEB_DIR SECONDS CORPUS_DIR...
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const [webDir, secondsArg, ...corpora] = process.argv.slice(2);
const seconds = Number(secondsArg);
const kMemoryBound = 64 * 1024 * 1024;
const kMaxCalls = 10000;
const kCodes = new Set([0, 10, 11, 12, 13, 14, 15, 18, 19]);

const VuskCore = require(path.resolve(webDir, 'vusk-core.js'));
const { Engine, memoryReader } = require(path.resolve(webDir, 'vusk-engine.js'));
// The page's reading of the listing the worker sends.
const { Listing } = await import(path.resolve(webDir, 'vusk.js'));
const wasmBinary = fs.readFileSync(path.join(webDir, 'vusk.wasm'));

// The page's layout file against the module's own answer.
{
  const core = await VuskCore({ wasmBinary, print() {}, printErr() {} });
  const fromModule = JSON.parse(core.UTF8ToString(core._vusk_web_layout()));
  const fromFile = require(path.resolve(webDir, 'vusk-layout.js'));
  if (JSON.stringify(fromFile) !== JSON.stringify(fromModule)) {
    console.error('fuzz_wasm: vusk-layout.js is not the module\'s layout: ' + JSON.stringify(fromFile) +
                  ' against ' + JSON.stringify(fromModule));
    process.exit(1);
  }
}

async function newEngine() {
  // Node 20 would fetch the wasm by a file path it cannot take: hand it over.
  const core = await VuskCore({ wasmBinary, print() {}, printErr() {} });
  return new Engine(core);
}

function settingsOf(byte, bytes) {
  switch (byte >> 6) {
    case 0: return { CRC: byte & 3, ChangeName: (byte >> 2) & 3, Modify: (byte >> 4) & 3, CodePage: 1252 };
    case 1: return null;
    default: return bytes;  // a vusk.cfg holding the package bytes
  }
}

// The page's view of a listing: a name and a folder for every entry, the
// same one by one as all at once.
function checkListing(opened) {
  const listing = new Listing(opened);
  const names = listing.names();
  if (names.length !== opened.count) throw new Error(names.length + ' names for ' + opened.count + ' entries');
  if (listing.folders.length !== opened.folderCount) throw new Error('folders miscounted');
  for (let i = 0; i < opened.count; ++i) {
    const folder = listing.folders[listing.folder(i)];
    if (folder === undefined || !names[i].startsWith(folder)) throw new Error('entry ' + i + ' not in its folder');
    if (i < kMaxCalls && listing.name(i) !== names[i]) throw new Error('entry ' + i + ' named two ways');
  }
}

function runOne(engine, input) {
  const config = input.length > 0 ? input[0] : 0;
  const ops = input.length > 1 ? input[1] : 0;
  const bytes = input.subarray(Math.min(2, input.length));
  const reader = memoryReader(bytes, 0);
  // Inputs of an even length open as the page opens a Blob: the directory's
  // range, as the trailer gives it, handed to the open from memory first;
  // the others as a URL is opened, without.
  const range = bytes.length % 2 === 0 ? engine.directoryRange(reader) : null;
  const ahead = range && { start: range.start, bytes: bytes.slice(range.start, range.end) };
  const opened = engine.open(reader, settingsOf(config, bytes), ahead);
  if (!kCodes.has(opened.code === undefined ? 0 : opened.code)) throw new Error('open gave code ' + opened.code);
  if (opened.ok) {
    checkListing(opened);
    const count = Math.min(opened.count, kMaxCalls);
    for (let i = 0; i < count; ++i) {
      const op = (ops >> (2 * (i % 4))) & 3;
      if (op === 0) continue;
      if (op === 1) {
        const r = engine.test(opened.id, i);
        if (!kCodes.has(r.code)) throw new Error('test gave code ' + r.code);
        continue;
      }
      let size = 0;
      const r = engine.extract(opened.id, i, (piece) => { size += piece.length; });
      if (!kCodes.has(r.code)) throw new Error('extract gave code ' + r.code);
      const listed = new Listing(opened).size(i);
      if (r.ok && size !== listed) {
        throw new Error('entry ' + i + ' listed ' + listed + ' bytes, extracted ' + size);
      }
    }
    // A third of the inputs also run the check, whose pass over the body
    // the entries' reads share.
    if (input.length % 3 === 0) {
      const c = engine.checkPackage(opened.id);
      if (c.tried !== opened.count || c.failed > c.tried) throw new Error('check tried ' + c.tried + ' of ' + opened.count);
    }
    engine.close(opened.id, opened.file);
  }
  if (engine.memoryBytes() > kMemoryBound) throw new Error('WebAssembly memory grew to ' + engine.memoryBytes());
}

const files = [];
for (const dir of corpora) {
  if (!fs.existsSync(dir)) continue;
  for (const name of fs.readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    if (fs.statSync(full).isFile()) files.push(full);
  }
}
if (files.length === 0) {
  console.error('fuzz_wasm: no corpus in ' + corpora.join(' '));
  process.exit(1);
}

let engine = await newEngine();
const findings = [];
let runs = 0;
const heap = [];
const end = Date.now() + seconds * 1000;
const inputs = files.map((file) => new Uint8Array(fs.readFileSync(file)));
for (let pass = 0; pass < 3; ++pass) {
  for (let i = 0; i < files.length; ++i) {
    if (Date.now() > end && pass > 0) break;
    try {
      runOne(engine, inputs[i]);
    } catch (e) {
      if (pass === 0) findings.push(files[i] + ': ' + (e && e.message || e));
      // A trap leaves the instance in no known state.
      engine = await newEngine();
    }
    if (pass === 0) ++runs;
  }
  heap.push(engine.heapInUse());
}
const kept = heap[2] - heap[0];
if (findings.length === 0 && kept > 256) {
  findings.push('the heap grew by ' + kept + ' bytes over two more passes of the corpus');
}
for (const f of findings) console.error('fuzz_wasm: ' + f);
console.log('fuzz_wasm figures: inputs=' + runs + ' of ' + files.length + ' findings=' + findings.length +
            ' memory=' + engine.memoryBytes() + ' heap=' + heap.join(','));
// The closing line the test runners read.
console.log((runs - findings.length) + ' passed, ' + findings.length + ' failed');
process.exit(findings.length === 0 ? 0 : 1);
