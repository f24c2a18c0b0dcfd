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

// The module's defaults (vusk.cfg's keys).
export const defaultSettings = Object.freeze({ CRC: 0, ChangeName: 1, Modify: 1, CodePage: 1252 });

export class VuskError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'VuskError';
    this.code = code;
  }
}

const kWorkerUrl = new URL('./vusk-worker.js', import.meta.url);

class Channel {
  constructor() {
    this.worker = new Worker(kWorkerUrl);
    this.next = 0;
    this.calls = new Map();
    this.worker.onmessage = (event) => this._receive(event.data);
    this.worker.onerror = (event) => this._failAll(event.message || 'the viewer\'s worker failed');
  }

  call(message, onProgress) {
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
    if (msg.error !== undefined) call.reject(new VuskError(msg.error, 0));
    else call.resolve(msg.result);
  }

  _failAll(text) {
    for (const call of this.calls.values()) call.reject(new VuskError(text, 0));
    this.calls.clear();
  }

  close() {
    this._failAll('the package was closed');
    this.worker.terminate();
  }
}

function sourceName(source) {
  if (source && typeof source.url === 'string') {
    const path = new URL(source.url, location.href).pathname;
    return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1)) || source.url;
  }
  return source && source.name ? source.name : 'package';
}

const owners = new WeakMap();

export class VuskPackage {
  constructor(channel, name, opened) {
    this._channel = channel;
    this.name = name;
    this.product = opened.product;
    this.size = opened.size;
    // What the open read of the package, and the WebAssembly memory then.
    this.stats = { bytesRead: opened.bytesRead, memory: opened.memory, ranges: opened.ranges };
    const time = opened.time === null ? null : new Date(opened.time * 1000);
    this.entries = opened.names.map((name, index) => ({
      index, name, size: opened.sizes[index], time, generated: opened.generated[index],
    }));
    for (const entry of this.entries) owners.set(entry, this);
  }

  // The entry's bytes as a Blob. `options.onProgress({ done, total })`;
  // `options.crc32` also gives the zip CRC-32: { blob, crc32 }.
  async read(entry, options = {}) {
    const r = await this._channel.call(
        { op: 'read', index: entry.index, size: entry.size, crc32: !!options.crc32 },
        options.onProgress);
    if (!r.ok) throw new VuskError(this.name + ': ' + entry.name + ': ' + r.message, r.code);
    return options.crc32 ? { blob: r.blob, crc32: r.crc32 } : r.blob;
  }

  // The body checksum, then every entry read, as `vusk test` does:
  // { ok, lines } with the tool's lines. `options.onProgress({ done, total })`
  // counts the bytes read of both passes.
  async check(options = {}) {
    const r = await this._channel.call({ op: 'check', total: 2 * this.size }, options.onProgress);
    const lines = r.report.split('\n').map((line) => this.name + ': ' + line);
    return { ok: r.ok, tried: r.tried, failed: r.failed, lines };
  }

  // Bytes read so far and the WebAssembly memory.
  async readStats() {
    return this._channel.call({ op: 'stats' });
  }

  close() { this._channel.close(); }
}

export async function open(source, settings = {}) {
  const name = sourceName(source);
  const channel = new Channel();
  let msg;
  if (source && typeof source.url === 'string') {
    msg = { url: new URL(source.url, location.href).href };
  } else if (source instanceof Blob) {
    msg = { blob: source, mtime: source.lastModified !== undefined ? source.lastModified : Date.now() };
  } else {
    channel.close();
    throw new TypeError('open() takes a Blob, a File or { url }');
  }
  let opened;
  try {
    opened = await channel.call({ op: 'open', source: msg, settings: Object.assign({}, defaultSettings, settings) });
  } catch (e) {
    channel.close();
    throw e;
  }
  if (!opened.ok) {
    channel.close();
    throw new VuskError(name + ': ' + opened.message, opened.code);
  }
  return new VuskPackage(channel, name, opened);
}

// read(entry) without the package at hand.
export function read(entry, options) {
  const pkg = owners.get(entry);
  if (!pkg) return Promise.reject(new TypeError('not an entry of an open package'));
  return pkg.read(entry, options);
}
