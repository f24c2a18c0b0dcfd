// The worker behind web/vusk.js: the core runs here, so its reads may block.
// A Blob is read by slices with FileReaderSync and a URL by synchronous
// range requests; only what the core asks for is ever fetched. The page
// hands over vusk.wasm compiled once (the first message, "init"); a worker
// serves the packages opened through it until the page ends it.
'use strict';
importScripts('vusk-core.js', 'vusk-protocol.js', 'vusk-engine.js');

const { ops, errors } = VuskProtocol;

let engine = null;
let ready = null;
let compiled = null;  // vusk.wasm, for the checksum's readers
const packages = new Map();  // the binding's handle -> the package's file

function start(module) {
  compiled = module;
  return new Promise((resolve, reject) => {
    VuskCore({
      print() {},
      printErr() {},
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports)
            .then((instance) => receive(instance, module), reject);
        return {};
      },
    }).then((core) => {
      engine = new VuskEngine.Engine(core);
      resolve();
    }, reject);
  });
}

// What a package's directory may take in memory to be fetched ahead.
const kAheadLimit = 64 * 1024 * 1024;

function blobReader(blob, mtime) {
  const reader = new FileReaderSync();
  return {
    size: blob.size,
    mtime,
    read(position, length) {
      return new Uint8Array(
          reader.readAsArrayBuffer(blob.slice(position, position + length)));
    },
    // The browser hands a Blob's range over several times faster than
    // FileReaderSync reads it, but only to code that can wait: the reads of
    // a range known before the core runs. arrayBuffer(), not the Blob's
    // byte stream: after a worker has read about 1 GiB synchronously,
    // Chromium's stream of the next package never delivers.
    readAhead(start, end) {
      return blob.slice(start, end).arrayBuffer().then((b) => new Uint8Array(b));
    },
  };
}

function rangeRequest(url, first, last, type) {
  const xhr = new XMLHttpRequest();
  xhr.open('GET', url, false);
  xhr.responseType = type;
  xhr.setRequestHeader('Range', 'bytes=' + first + '-' + last);
  xhr.send();
  return xhr;
}

function lastModified(xhr) {
  const t = Date.parse(xhr.getResponseHeader('Last-Modified') || '');
  return Number.isNaN(t) ? Date.now() : t;
}

// A URL: by ranges where the server answers them (206 with the total in
// Content-Range), else the whole file once, kept as a Blob. `hidden`: the
// server answered a range, but another origin's Content-Range is hidden
// from the page (CORS without Access-Control-Expose-Headers).
function urlReader(url) {
  const probe = rangeRequest(url, 0, 0, 'blob');
  if (probe.status !== 200 && probe.status !== 206) {
    throw new Error('HTTP ' + probe.status + ' ' + probe.statusText);
  }
  const range = /\/(\d+)\s*$/.exec(probe.getResponseHeader('Content-Range') || '');
  const mtime = lastModified(probe);
  if (probe.status === 200) return { reader: blobReader(probe.response, mtime), ranges: false };
  if (!range) {
    // Ranges, but no size to read: take the whole file.
    const hidden = probe.getResponseHeader('Content-Range') === null &&
        new URL(url).origin !== self.location.origin;
    const whole = new XMLHttpRequest();
    whole.open('GET', url, false);
    whole.responseType = 'blob';
    whole.send();
    if (whole.status !== 200) throw new Error('HTTP ' + whole.status + ' ' + whole.statusText);
    return { reader: blobReader(whole.response, mtime), ranges: false, hidden };
  }
  const size = Number(range[1]);
  return {
    ranges: true,
    reader: {
      size,
      mtime,
      read(position, length) {
        const xhr = rangeRequest(url, position, position + length - 1, 'arraybuffer');
        if (xhr.status !== 206) throw new Error('HTTP ' + xhr.status);
        const bytes = new Uint8Array(xhr.response);
        if (bytes.length > length) throw new Error('range answered with more bytes');
        return bytes;
      },
    },
  };
}

// The body checksum of a Blob by parallel readers (vusk-crc-worker.js), one
// part each, joined by the core's Crc32Combine: where the machine has more
// than one core and the body is large enough for the readers' start to pay.
const kCrcReaders = 4;
const kParallelFrom = 64 * 1024 * 1024;
let crcReaders = null;  // kept for the next open
let crcCalls = 0;

function crcReaderPool() {
  if (!crcReaders) {
    crcReaders = [];
    for (let i = 0; i < kCrcReaders; ++i) crcReaders.push(new Worker('vusk-crc-worker.js'));
  }
  return crcReaders;
}

function readPart(worker, blob, start, end) {
  const id = ++crcCalls;
  return new Promise((resolve, reject) => {
    const done = (event) => {
      if (event.data.id !== id) return;
      worker.removeEventListener('message', done);
      if (event.data.error !== undefined) reject(new Error(event.data.error));
      else resolve(event.data.crc);
    };
    worker.addEventListener('message', done);
    worker.postMessage({ id, module: compiled, blob, start, end });
  });
}

// The checksum of blob[0, body), or null where one reader does as well.
async function parallelBodyCrc(blob, body) {
  if (!(navigator.hardwareConcurrency > 1) || body < kParallelFrom || !compiled) return null;
  const readers = crcReaderPool();
  const part = Math.ceil(body / readers.length);
  const parts = readers.map((worker, k) => {
    const start = Math.min(body, k * part);
    const end = Math.min(body, start + part);
    return { length: end - start, crc: readPart(worker, blob, start, end) };
  });
  let crc = await parts[0].crc;
  for (let k = 1; k < parts.length; ++k) crc = engine.crcCombine(crc, await parts[k].crc, parts[k].length);
  return crc;
}

// Progress is sent at most every 50 ms, whatever the read size.
function progressSender(id, total) {
  let last = 0;
  const start = engine.bytesRead;
  return (count) => {
    const now = Date.now();
    if (now - last < 50) return;
    last = now;
    postMessage({ id, progress: { done: count - start, total } });
  };
}

// Collects an extraction into a Blob: pieces are folded into Blobs as they
// pile up, so the worker's own memory stays small whatever the entry's size.
function blobSink(withCrc) {
  const kFold = 8 * 1024 * 1024;
  let parts = [];
  let pending = [];
  let pendingBytes = 0;
  let crc = withCrc ? ZipCrc.start() : 0;
  let size = 0;
  return {
    write(bytes) {
      if (withCrc) crc = ZipCrc.update(crc, bytes);
      pending.push(bytes.slice());
      pendingBytes += bytes.length;
      size += bytes.length;
      if (pendingBytes >= kFold) {
        parts = [new Blob(parts.concat(pending))];
        pending = [];
        pendingBytes = 0;
      }
    },
    finish() {
      return { blob: new Blob(parts.concat(pending)), size, crc32: withCrc ? ZipCrc.finish(crc) : undefined };
    },
  };
}

// The zip's CRC-32 (reflected, 0xEDB88320), eight bytes a step.
const ZipCrc = (() => {
  const tables = [];
  for (let k = 0; k < 8; ++k) tables.push(new Int32Array(256));
  for (let i = 0; i < 256; ++i) {
    let c = i;
    for (let j = 0; j < 8; ++j) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    tables[0][i] = c;
  }
  for (let i = 0; i < 256; ++i) {
    for (let k = 1; k < 8; ++k) {
      const prev = tables[k - 1][i];
      tables[k][i] = tables[0][prev & 0xFF] ^ (prev >>> 8);
    }
  }
  const [t0, t1, t2, t3, t4, t5, t6, t7] = tables;
  return {
    start: () => -1,
    update(c, b) {
      let i = 0;
      const n = b.length;
      for (; i + 8 <= n; i += 8) {
        c ^= b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24);
        c = t7[c & 0xFF] ^ t6[(c >>> 8) & 0xFF] ^ t5[(c >>> 16) & 0xFF] ^ t4[c >>> 24] ^
            t3[b[i + 4]] ^ t2[b[i + 5]] ^ t1[b[i + 6]] ^ t0[b[i + 7]];
      }
      for (; i < n; ++i) c = t0[(c ^ b[i]) & 0xFF] ^ (c >>> 8);
      return c;
    },
    finish: (c) => (c ^ -1) >>> 0,
  };
})();

// A handle of a package this worker has open, never a stale one: the
// binding takes it as a pointer.
function known(handle) {
  if (!packages.has(handle)) throw new Error(errors.closed.text);
}

const handlers = {
  async [ops.open](msg) {
    let source;
    try {
      source = msg.source.url !== undefined
          ? urlReader(msg.source.url)
          : { reader: blobReader(msg.source.blob, msg.source.mtime), ranges: true };
    } catch (e) {
      // The tool's line of a failed open, with what the browser said.
      return Object.assign(engine.openFailure(e.message), { memory: engine.memoryBytes() });
    }
    const before = engine.bytesRead;
    // The directory, which the open reads whole, in one piece first.
    let ahead = null;
    const reader = source.reader;
    const range = reader.readAhead ? engine.directoryRange(reader) : null;
    if (range && range.end - range.start <= kAheadLimit) {
      try {
        ahead = { start: range.start, bytes: await reader.readAhead(range.start, range.end) };
        engine.countRead(ahead.bytes.length);
      } catch (e) {
        ahead = null;  // the open meets what failed, in its own words
      }
    }
    // The open's body checksum (CRC=1), read ahead by parallel readers.
    let bodyCrc = null;
    const body = reader.size - 20;
    if (msg.source.blob && Number(msg.settings && msg.settings.CRC) === 1 && body >= 0 && body < 0x7FFFFFEC) {
      try {
        bodyCrc = await parallelBodyCrc(msg.source.blob, body);
        if (bodyCrc !== null) engine.countRead(body);
      } catch (e) {
        bodyCrc = null;  // the core reads the body itself, and meets what failed
      }
    }
    const r = engine.open(reader, msg.settings, ahead, bodyCrc);
    if (r.ok) packages.set(r.id, r.file);
    r.bytesRead = engine.bytesRead - before;
    r.size = reader.size;
    r.ranges = source.ranges;
    r.rangesHidden = !!source.hidden;
    r.words = engine.words;
    r.memory = engine.memoryBytes();
    return r;
  },

  [ops.read](msg) {
    known(msg.package);
    const sink = blobSink(msg.crc32);
    engine.onRead = progressSender(msg.id, msg.size);
    try {
      const r = engine.extract(msg.package, msg.index, (bytes) => sink.write(bytes));
      if (!r.ok) return r;
      return Object.assign(r, sink.finish());
    } finally {
      engine.onRead = null;
    }
  },

  [ops.check](msg) {
    known(msg.package);
    engine.onRead = progressSender(msg.id, msg.total);
    try {
      return engine.checkPackage(msg.package);
    } finally {
      engine.onRead = null;
    }
  },

  [ops.close](msg) {
    const file = packages.get(msg.package);
    if (file !== undefined) {
      engine.close(msg.package, file);
      packages.delete(msg.package);
    }
    return { memory: engine.memoryBytes() };
  },

  [ops.stats]() {
    return { bytesRead: engine.bytesRead, memory: engine.memoryBytes() };
  },
};

// A listing's buffers move to the page rather than being copied.
function transfers(result) {
  return result && result.names instanceof Uint8Array
      ? [result.names.buffer, result.records.buffer, result.folders.buffer] : [];
}

// One call at a time, in the order they came: an open waits for its
// directory without letting another call in.
let queue = Promise.resolve();

async function answer(msg) {
  try {
    if (msg.op === ops.init) {
      ready = start(msg.module);
      await ready;
      postMessage({ id: msg.id, result: {} });
      return;
    }
    await ready;
    const result = await handlers[msg.op](msg);
    postMessage({ id: msg.id, result }, transfers(result));
  } catch (e) {
    postMessage({ id: msg.id, error: String(e && e.message || e) });
  }
}

onmessage = (event) => {
  queue = queue.then(() => answer(event.data));
};
