// The viewer's programming interface, a plain JavaScript module:
//
//   import { open } from './vusk.js';
//   const pkg = await open(file, { CRC: 0, ChangeName: 1, Modify: 1, CodePage: 1252 });
//   pkg.entries   // [{ index, name, size, time, generated }], as the Linux module lists them
//   pkg.product   // the product name the manifest declares ("VUSK" without one)
//   const blob = await pkg.read(pkg.entries[0]);   // the generated script too
//   const result = await pkg.check({ onProgress }); // the body checksum, as `vusk test` reports it
//   pkg.close();
//
// `open` takes a Blob or File, or { url } for a package on a web server (read by
// HTTP range requests, or downloaded whole where the server has none). The
// core runs in a worker (vusk-worker.js, vusk-core.js, vusk.wasm beside this
// file) and reads the package by ranges, so a large one is never loaded
// whole. Failures reject with a VuskError whose message is the tool's line
// ("NAME: damaged package (directory or checksum) (code 13)").
//
// vusk.wasm is compiled once for the page. A worker whose package was closed
// serves the next open. `pkg.entries` is made on first use; `pkg.listing`
// answers a name, size or folder by index without it, which is how the
// viewer shows 200,000 entries without making 200,000 objects first.

import './vusk-protocol.js';
import './vusk-layout.js';

const { ops, errors } = globalThis.VuskProtocol;
const kLayout = globalThis.VuskLayout;

// The module's defaults (vusk.cfg's keys), as the module gives them.
export const defaultSettings = Object.freeze(Object.assign({}, kLayout.defaults));

export class VuskError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'VuskError';
    this.code = code;
  }
}

const kWorkerUrl = new URL('./vusk-worker.js', import.meta.url);
const kWasmUrl = new URL('./vusk.wasm', import.meta.url);

// vusk.wasm, compiled once for the page; every worker instantiates it.
let compiled = null;
function compiledModule() {
  if (!compiled) {
    compiled = (async () => {
      const response = await fetch(kWasmUrl);
      if (!response.ok) throw new Error('cannot load vusk.wasm: ' + response.status);
      // Streaming needs the server to say application/wasm.
      const type = response.headers.get('Content-Type') || '';
      if (WebAssembly.compileStreaming && type.startsWith('application/wasm')) {
        return WebAssembly.compileStreaming(response);
      }
      return WebAssembly.compile(await response.arrayBuffer());
    })();
    compiled.catch(() => { compiled = null; });  // the next open tries again
  }
  return compiled;
}

// One worker and the calls waiting on it.
class Channel {
  constructor() {
    this.worker = new Worker(kWorkerUrl);
    this.next = 0;
    this.calls = new Map();
    this.broken = false;
    this.large = false;  // its memory grew past kKeepMemory
    this.worker.onmessage = (event) => this._receive(event.data);
    this.worker.onerror = (event) => {
      this.broken = true;
      this._failAll(event.message || errors.workerFailed.text);
    };
    this.ready = compiledModule().then((module) => this._post({ op: ops.init, module }));
    this.ready.catch(() => { this.broken = true; });
  }

  async call(message, onProgress) {
    await this.ready;
    return this._post(message, onProgress);
  }

  pending() { return this.calls.size; }

  _post(message, onProgress) {
    const id = ++this.next;
    return new Promise((resolve, reject) => {
      this.calls.set(id, { resolve, reject, onProgress });
      this.worker.postMessage(Object.assign({ id }, message));
    });
  }

  _receive(msg) {
    const call = this.calls.get(msg.id);
    if (!call) return;
    if (msg.progress) {
      if (call.onProgress) call.onProgress(msg.progress);
      return;
    }
    this.calls.delete(msg.id);
    if (msg.error !== undefined) {
      // What the runtime threw (not a result code): the worker's state is
      // not to be trusted with another package.
      this.broken = true;
      call.reject(new VuskError(msg.error, 0));
    } else {
      call.resolve(msg.result);
    }
  }

  _failAll(text, cancelled = false) {
    for (const call of this.calls.values()) {
      const error = new VuskError(text, 0);
      error.cancelled = cancelled;
      call.reject(error);
    }
    this.calls.clear();
  }

  close() {
    this.broken = true;
    this._failAll(errors.closed.text, errors.closed.cancelled);
    this.worker.terminate();
  }
}

// A worker whose package was closed waits here for the next open: that open
// then costs neither a worker's start nor an instantiation, and runs code
// the engine has already optimised. One that a large package grew is ended
// instead, as WebAssembly memory never shrinks.
const kKeepMemory = 64 * 1024 * 1024;
let idle = null;

function takeChannel() {
  const channel = idle && !idle.broken ? idle : new Channel();
  idle = null;
  return channel;
}

function giveBack(channel) {
  if (channel.broken || channel.large || idle) channel.close();
  else idle = channel;
}

// The memory a close reported: a worker grown past kKeepMemory ends, now
// when it waits, or when the package it serves by then is closed.
function noteMemory(channel, memory) {
  if (memory <= kKeepMemory) return;
  channel.large = true;
  if (idle === channel) {
    idle = null;
    channel.close();
  }
}

// Starts a worker ahead of the first open (the viewer does when it is
// built), so that open does not wait for one.
export function prepare() {
  if (!idle) idle = new Channel();
}

// A name as the tool shows it: UTF-8, and a name that is not (the
// CodePage=0 setting keeps stored bytes) byte by byte as Latin-1.
const utf8 = new TextDecoder('utf-8', { fatal: true });
function decodeName(bytes) {
  try {
    return utf8.decode(bytes);
  } catch (e) {
    let latin1 = '';
    for (const b of bytes) latin1 += String.fromCharCode(b);
    return latin1;
  }
}

// `count` zero-ended names, each as decodeName gives it; at once where all
// are UTF-8.
function decodeNames(bytes, count) {
  let names;
  try {
    names = utf8.decode(bytes).split('\0');
  } catch (e) {
    names = [];
    for (let start = 0, end; (end = bytes.indexOf(0, start)) >= 0; start = end + 1) {
      names.push(decodeName(bytes.subarray(start, end)));
    }
  }
  names.length = count;
  return names;
}

// The listing as the worker sends it (web/vusk-engine.js): the names' bytes,
// a record an entry (WebEntry, read by the module's layout) and the folders. Nothing is made per entry until it
// is asked for, so a package of 200,000 entries is shown without decoding
// 200,000 names first.
export class Listing {
  constructor(opened) {
    const e = kLayout.entry;
    this._words = e.size >> 2;
    this._size = e.bytes >> 2;
    this._flags = e.flags >> 2;
    this._nameAt = e.nameAt >> 2;
    this._folder = e.folder >> 2;
    this._generated = e.generatedFlag;
    this.count = opened.count;
    this._bytes = opened.names;
    this._records = opened.records;
    this._names = null;  // every name, once names() ran
    // Folder 0 is the top, "", then "A/", "A/B/", ...
    this.folders = decodeNames(opened.folders, opened.folderCount);
  }

  size(i) { return this._records[this._words * i + this._size]; }
  generated(i) { return (this._records[this._words * i + this._flags] & this._generated) !== 0; }
  folder(i) { return this._records[this._words * i + this._folder]; }

  name(i) {
    if (this._names) return this._names[i];
    const start = this._records[this._words * i + this._nameAt];
    const end = i + 1 < this.count ? this._records[this._words * (i + 1) + this._nameAt] - 1 : this._bytes.length - 1;
    return decodeName(this._bytes.subarray(start, end));
  }

  // Every name, in listing order, decoded at once (cheaper than one by one
  // for many).
  names() {
    if (!this._names) this._names = decodeNames(this._bytes, this.count);
    return this._names;
  }

  totalSize() {
    let total = 0;
    for (let i = 0; i < this.count; ++i) total += this.size(i);
    return total;
  }
}

// A server on another origin that answers ranges but hides Content-Range
// from the page (no Access-Control-Expose-Headers: Content-Range) makes the
// page download the package whole: said once in the console for each
// origin, and on every such package.
const warnedOrigins = new Set();
function rangesHiddenWarning(name) {
  const text = name + ': ' + errors.rangesHidden.text;
  return text;
}
function warnOnce(origin, text) {
  if (warnedOrigins.has(origin)) return;
  warnedOrigins.add(origin);
  console.warn(text + ' (' + origin + ')');
}

function sourceName(source) {
  if (source && typeof source.url === 'string') {
    const path = new URL(source.url, location.href).pathname;
    return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1)) || source.url;
  }
  return source && source.name ? source.name : 'package';
}

const kOwner = Symbol('package');

export class VuskPackage {
  constructor(channel, name, opened) {
    this._channel = channel;
    this._id = opened.id;
    this._closed = false;
    this.name = name;
    this.product = opened.product;
    this.size = opened.size;
    this.time = opened.time === null ? null : new Date(opened.time * 1000);
    // What the open read of the package, and the worker's WebAssembly memory
    // then.
    this.stats = { bytesRead: opened.bytesRead, memory: opened.memory, ranges: opened.ranges };
    // The tool's words the page says itself.
    this.words = opened.words;
    // Why the package was read whole, when the page could not help it.
    this.warning = opened.rangesHidden ? rangesHiddenWarning(name) : '';
    this.listing = new Listing(opened);
    this._made = new Array(this.listing.count);  // entries made so far
    this._entries = null;
    // One class a package, the package on its prototype: entries stay plain
    // records of their own fields and are cheap to make by the thousand.
    const time = this.time;
    this._Entry = class {
      constructor(index, entryName, size, generated) {
        this.index = index;
        this.name = entryName;
        this.size = size;
        this.time = time;
        this.generated = generated;
      }
    };
    Object.defineProperty(this._Entry.prototype, kOwner, { value: this });
  }

  // Every entry, made on first use.
  get entries() {
    if (!this._entries) {
      const names = this.listing.names();
      for (let i = 0; i < this._made.length; ++i) {
        if (!this._made[i]) this._made[i] = this._makeEntry(i, names[i]);
      }
      this._entries = this._made;
    }
    return this._entries;
  }

  // Entry `index` (the same object as entries[index]).
  entryAt(index) {
    if (!(index >= 0 && index < this._made.length)) return undefined;
    return this._made[index] || (this._made[index] = this._makeEntry(index, this.listing.name(index)));
  }

  _makeEntry(index, name) {
    const l = this.listing;
    return new this._Entry(index, name, l.size(index), l.generated(index));
  }

  // The entry's bytes as a Blob. `options.onProgress({ done, total })`;
  // `options.crc32` also gives the zip CRC-32: { blob, crc32 }.
  async read(entry, options = {}) {
    this._open();
    const r = await this._channel.call(
        { op: ops.read, package: this._id, index: entry.index, size: entry.size, crc32: !!options.crc32 },
        options.onProgress);
    if (!r.ok) throw new VuskError(this.name + ': ' + entry.name + ': ' + r.message, r.code);
    return options.crc32 ? { blob: r.blob, crc32: r.crc32 } : r.blob;
  }

  // The body checksum and every entry read, as `vusk test` does, in one
  // pass over the body: { ok, lines } with the tool's lines.
  // `options.onProgress({ done, total })` counts the bytes read.
  async check(options = {}) {
    this._open();
    const r = await this._channel.call({ op: ops.check, package: this._id, total: this.size }, options.onProgress);
    const lines = r.report.split('\n').map((line) => this.name + ': ' + line);
    return { ok: r.ok, tried: r.tried, failed: r.failed, lines };
  }

  // Bytes read so far and the WebAssembly memory.
  async readStats() {
    return this._channel.call({ op: ops.stats });
  }

  _open() {
    if (this._closed) throw new VuskError(this.name + ': ' + errors.closed.text, 0);
  }

  // Ends the package; its worker waits for the next open, or ends too
  // when a call of this package is still running there.
  close() {
    if (this._closed) return;
    this._closed = true;
    const channel = this._channel;
    if (channel.pending() > 0) {
      channel.close();
      return;
    }
    // The worker answers in order, so an open posted after this close finds
    // the package gone: the channel waits for the next open at once, and a
    // viewer that closes one package and opens the next gets this worker.
    channel.call({ op: ops.close, package: this._id })
        .then((r) => noteMemory(channel, r.memory), () => channel.close());
    noteMemory(channel, this.stats.memory);
    giveBack(channel);
  }
}

export async function open(source, settings = {}) {
  const name = sourceName(source);
  let msg;
  if (source && typeof source.url === 'string') {
    msg = { url: new URL(source.url, location.href).href };
  } else if (source instanceof Blob) {
    msg = { blob: source, mtime: source.lastModified !== undefined ? source.lastModified : Date.now() };
  } else {
    throw new TypeError('open() takes a Blob, a File or { url }');
  }
  const channel = takeChannel();
  let opened;
  try {
    opened = await channel.call({ op: ops.open, source: msg, settings: Object.assign({}, defaultSettings, settings) });
  } catch (e) {
    channel.close();
    throw e;
  }
  if (opened.rangesHidden) warnOnce(new URL(msg.url).origin, rangesHiddenWarning(name));
  if (!opened.ok) {
    noteMemory(channel, opened.memory);
    giveBack(channel);
    throw new VuskError(name + ': ' + opened.message, opened.code);
  }
  return new VuskPackage(channel, name, opened);
}

// read(entry) without the package at hand.
export function read(entry, options) {
  const pkg = entry && entry[kOwner];
  if (!pkg || pkg.entryAt(entry.index) !== entry) {
    return Promise.reject(new TypeError(errors.notAnEntry.text));
  }
  return pkg.read(entry, options);
}
