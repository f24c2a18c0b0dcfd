// The worker behind web/vusk.js: the core runs here, so its reads may block.
// A Blob is read by slices with FileReaderSync and a URL by synchronous
// range requests; only what the core asks for is ever fetched. One worker
// holds one open package.
'use strict';
importScripts('vusk-core.js', 'vusk-engine.js');

let engine = null;
let opened = null;  // { id, file }
const ready = (async () => {
  const response = await fetch('vusk.wasm');
  if (!response.ok) throw new Error('cannot load vusk.wasm: ' + response.status);
  const wasmBinary = await response.arrayBuffer();
  const core = await VuskCore({ wasmBinary, print() {}, printErr() {} });
  engine = new VuskEngine.Engine(core);
})();

function blobReader(blob, mtime) {
  const reader = new FileReaderSync();
  return {
    size: blob.size,
    mtime,
    read(position, length) {
      return new Uint8Array(
          reader.readAsArrayBuffer(blob.slice(position, position + length)));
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
// Content-Range), else the whole file once, kept as a Blob.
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
    const whole = new XMLHttpRequest();
    whole.open('GET', url, false);
    whole.responseType = 'blob';
    whole.send();
    if (whole.status !== 200) throw new Error('HTTP ' + whole.status + ' ' + whole.statusText);
    return { reader: blobReader(whole.response, mtime), ranges: false };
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

const handlers = {
  open(msg) {
    let source;
    try {
      source = msg.source.url !== undefined
          ? urlReader(msg.source.url)
          : { reader: blobReader(msg.source.blob, msg.source.mtime), ranges: true };
    } catch (e) {
      // The tool's shape of a failed open, with what the browser said.
      return { ok: false, code: 15, errno: 0,
               message: 'cannot open the package: ' + e.message + ' (code 15)' };
    }
    const before = engine.bytesRead;
    const r = engine.open(source.reader, msg.settings);
    if (r.ok) opened = { id: r.id, file: r.file };
    r.bytesRead = engine.bytesRead - before;
    r.size = source.reader.size;
    r.ranges = source.ranges;
    r.memory = engine.memoryBytes();
    return r;
  },

  read(msg) {
    const sink = blobSink(msg.crc32);
    engine.onRead = progressSender(msg.id, msg.size);
    try {
      const r = engine.extract(opened.id, msg.index, (bytes) => sink.write(bytes));
      if (!r.ok) return r;
      return Object.assign(r, sink.finish());
    } finally {
      engine.onRead = null;
    }
  },

  check(msg) {
    engine.onRead = progressSender(msg.id, msg.total);
    try {
      return engine.checkPackage(opened.id);
    } finally {
      engine.onRead = null;
    }
  },

  stats() {
    return { bytesRead: engine.bytesRead, memory: engine.memoryBytes() };
  },
};

onmessage = async (event) => {
  const msg = event.data;
  try {
    await ready;
    postMessage({ id: msg.id, result: handlers[msg.op](msg) });
  } catch (e) {
    postMessage({ id: msg.id, error: String(e && e.message || e) });
  }
};
