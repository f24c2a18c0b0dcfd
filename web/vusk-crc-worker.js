// A reader of one part of a Blob for the body checksum, started by the
// viewer's worker (vusk-worker.js): a browser hands a Blob's bytes several
// times faster to a few readers at once than to one. The part is read
// through its byte stream, 8 MiB at a time (about twice as fast as
// arrayBuffer() slices), and checksummed by the core's own Crc32Update in an instance of vusk.wasm of its own; the viewer's
// worker joins the parts with the core's Crc32Combine. No memory is shared,
// so the page needs no cross-origin isolation.
'use strict';
importScripts('vusk-core.js');

const kPiece = 8 * 1024 * 1024;  // read, then copied into the instance's memory
let core = null;

function instance(module) {
  if (!core) {
    core = VuskCore({
      print() {},
      printErr() {},
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((i) => receive(i, module));
        return {};
      },
    });
  }
  return core;
}

// The checksum (from 0) of blob[start, end), read through the part's byte
// stream into a buffer of the core's own memory: no slice is copied twice.
async function partCrc(c, blob, start, end) {
  const buffer = c._malloc(kPiece);
  if (buffer === 0) throw new Error('no memory for the checksum');
  try {
    const reader = blob.slice(start, end).stream().getReader({ mode: 'byob' });
    let crc = 0;
    let bytes = new ArrayBuffer(kPiece);
    let n = 0;
    for (;;) {
      const { done, value } = await reader.read(new Uint8Array(bytes));
      if (done) break;
      c.HEAPU8.set(value, buffer);
      crc = c._vusk_web_crc_update(buffer, value.length, crc) >>> 0;
      n += value.length;
      bytes = value.buffer;
    }
    if (n !== end - start) throw new Error('the part ended early');
    return crc;
  } finally {
    c._free(buffer);
  }
}

onmessage = async (event) => {
  const { id, module, blob, start, end } = event.data;
  try {
    const c = await instance(module);
    postMessage({ id, crc: await partCrc(c, blob, start, end) });
  } catch (e) {
    postMessage({ id, error: String(e && e.message || e) });
  }
};
