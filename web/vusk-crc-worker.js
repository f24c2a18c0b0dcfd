// A reader of one part of a Blob for the body checksum, started by the
// viewer's worker (vusk-worker.js): a browser hands a Blob's bytes several
// times faster to a few readers at once than to one. The part is read in
// 64 MiB slices through arrayBuffer(), two in flight, and checksummed by the
// core's own Crc32Update in an instance of vusk.wasm of its own; the viewer's
// worker joins the parts with the core's Crc32Combine. No memory is shared,
// so the page needs no cross-origin isolation.
'use strict';
importScripts('vusk-core.js');

const kSlice = 64 * 1024 * 1024;
const kPiece = 8 * 1024 * 1024;  // copied into the instance's memory at a time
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

// The checksum (from 0) of blob[start, end).
async function partCrc(c, blob, start, end) {
  const buffer = c._malloc(kPiece);
  if (buffer === 0) throw new Error('no memory for the checksum');
  try {
    let next = start;
    const slice = () => {
      if (next >= end) return null;
      const from = next;
      next = Math.min(end, from + kSlice);
      return blob.slice(from, next).arrayBuffer();
    };
    let crc = 0;
    let pending = [slice(), slice()];
    while (pending[0]) {
      const bytes = new Uint8Array(await pending[0]);
      pending = [pending[1], slice()];
      for (let p = 0; p < bytes.length; p += kPiece) {
        const piece = bytes.subarray(p, Math.min(bytes.length, p + kPiece));
        c.HEAPU8.set(piece, buffer);
        crc = c._vusk_web_crc_update(buffer, piece.length, crc) >>> 0;
      }
    }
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
