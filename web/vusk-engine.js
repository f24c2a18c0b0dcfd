// The binding's calls in JavaScript, for the page's worker and for Node (the
// fuzz run): packages are read through a reader { size, mtime, read(position,
// length) -> Uint8Array }, which only ever fetches what the core asks for.
// A classic script: importScripts() in the worker, require() in Node.
(function(root) {
  'use strict';

  // The page's settings, as vusk.cfg holds them; each switch is on only
  // when it is exactly 1, as in the module.
  const kDefaults = { CRC: 0, ChangeName: 1, Modify: 1, CodePage: 1252 };

  function settingsText(settings) {
    const s = Object.assign({}, kDefaults, settings || {});
    const lines = ['[Settings]'];
    for (const key of Object.keys(kDefaults)) {
      const value = Number(s[key]);
      lines.push(key + '=' + (Number.isInteger(value) ? value : kDefaults[key]));
    }
    return lines.join('\n') + '\n';
  }

  // Sequential reads (the checksum, a large entry) fetch ahead in growing
  // windows: each Blob read or HTTP request has a cost of its own that a 1 MiB
  // piece does not hide. A read elsewhere starts small again, so a listing
  // fetches little more than the trailer, the directory and the manifest.
  function readAhead(reader) {
    const kLargest = 16 * 1024 * 1024;
    let cache = null;  // { start, bytes }
    let window = 0;
    let next = -1;
    return {
      size: reader.size,
      mtime: reader.mtime,
      read(position, length) {
        if (cache && position >= cache.start && position + length <= cache.start + cache.bytes.length) {
          next = position + length;
          return cache.bytes.subarray(position - cache.start, next - cache.start);
        }
        window = position === next ? Math.min(Math.max(2 * window, length), kLargest) : 0;
        const want = Math.min(Math.max(length, window), reader.size - position);
        const bytes = reader.read(position, want);
        cache = want > length ? { start: position, bytes } : null;
        next = position + Math.min(length, bytes.length);
        return bytes.subarray(0, Math.min(length, bytes.length));
      },
    };
  }

  // Zero-separated names as the tool shows them: UTF-8, and a name that is
  // not (the CodePage=0 setting keeps stored bytes) byte by byte as Latin-1.
  function decodeNames(bytes) {
    const strict = new TextDecoder('utf-8', { fatal: true });
    try {
      return strict.decode(bytes).split('\0');
    } catch (e) {
      const out = [];
      let start = 0;
      for (let i = 0; i < bytes.length; ++i) {
        if (bytes[i] !== 0) continue;
        const one = bytes.subarray(start, i);
        try {
          out.push(strict.decode(one));
        } catch (bad) {
          let latin1 = '';
          for (const b of one) latin1 += String.fromCharCode(b);
          out.push(latin1);
        }
        start = i + 1;
      }
      return out;
    }
  }

  // WebResult: Code, Errno, Message (web/binding.cpp).
  const kResultSize = 12;

  class Engine {
    constructor(core) {
      this.core = core;
      this.bytesRead = 0;
      this.onRead = null;  // called with the running count after each read
      this.sink = null;    // where an extraction's bytes go
      this.next = 0;
      core._vusk_web_init();
      core.RANGEFS.addSink('out', (bytes) => {
        if (this.sink) this.sink(bytes);
      });
      this.result = core._malloc(kResultSize);
      this.check = core._malloc(16);
    }

    // Peak WebAssembly memory so far: the memory only ever grows.
    memoryBytes() { return this.core.HEAPU8.length; }

    _result() {
      const h = this.core.HEAP32;
      const at = this.result >> 2;
      return {
        code: h[at],
        errno: h[at + 1],
        message: this.core.UTF8ToString(this.core.HEAPU32[at + 2]),
      };
    }

    _cstring(text) {
      const n = this.core.lengthBytesUTF8(text) + 1;
      const p = this.core._malloc(n);
      this.core.stringToUTF8(text, p, n);
      return p;
    }

    // Counts what is read of the package, whatever reads it.
    _counted(reader) {
      const engine = this;
      return {
        size: reader.size,
        mtime: reader.mtime,
        read(position, length) {
          const bytes = reader.read(position, length);
          engine.bytesRead += bytes.length;
          if (engine.onRead) engine.onRead(engine.bytesRead);
          return bytes;
        },
      };
    }

    // Opens a package; { ok: true, id, entries, product, time } or
    // { ok: false, code, errno, message } with the tool's words.
    // `settings` is an object of vusk.cfg's keys, or the bytes of a whole
    // vusk.cfg (the fuzz run), or null for none.
    open(reader, settings) {
      const fs = this.core.FS;
      if (settings === null) {
        try { fs.unlink('/vusk/vusk.cfg'); } catch (e) { /* none there */ }
      } else {
        fs.writeFile('/vusk/vusk.cfg',
                     settings instanceof Uint8Array ? settings : settingsText(settings));
      }
      const name = 'package-' + (++this.next);
      this.core.RANGEFS.addFile(name, readAhead(this._counted(reader)));
      const path = this._cstring('/vusk-io/' + name);
      const handle = this.core._vusk_web_open(path, this.result);
      this.core._free(path);
      if (handle === 0) {
        this.core.RANGEFS.remove(name);
        return Object.assign({ ok: false }, this._result());
      }
      return Object.assign({ ok: true, id: handle, file: name },
                           this._listing(handle));
    }

    _listing(handle) {
      const core = this.core;
      const l = core._vusk_web_listing(handle) >> 2;
      const count = core.HEAPU32[l];
      const records = core.HEAPU32[l + 1] >> 2;
      const names = core.HEAPU32[l + 2];
      const namesSize = core.HEAPU32[l + 3];
      const time = core.HEAPF64[(l + 4) >> 1];
      const product = core.UTF8ToString(core.HEAPU32[l + 6]);
      const nameList = decodeNames(core.HEAPU8.subarray(names, names + namesSize));
      const sizes = new Array(count);
      const generated = new Array(count);
      for (let i = 0; i < count; ++i) {
        sizes[i] = core.HEAPU32[records + 2 * i];
        generated[i] = (core.HEAPU32[records + 2 * i + 1] & 1) !== 0;
      }
      nameList.length = count;
      return {
        names: nameList, sizes, generated, product,
        time: Number.isNaN(time) ? null : time,
      };
    }

    // Extracts entry `index` through the module; `sink(bytes)` takes each
    // piece as it comes (a view valid for the call only).
    extract(id, index, sink) {
      this.sink = sink;
      try {
        const rc = this.core._vusk_web_extract(id, index, this.result);
        return Object.assign({ ok: rc === 0 }, this._result());
      } finally {
        this.sink = null;
      }
    }

    // A host's Test of entry `index`.
    test(id, index) {
      const rc = this.core._vusk_web_test(id, index, this.result);
      return Object.assign({ ok: rc === 0 }, this._result());
    }

    heapInUse() { return this.core._vusk_web_heap_in_use(); }

    // The body checksum and a test of every entry, as vusk test runs them.
    checkPackage(id) {
      const core = this.core;
      core._vusk_web_check(id, this.check);
      const at = this.check >> 2;
      return {
        ok: core.HEAP32[at] === 1,
        tried: core.HEAPU32[at + 1],
        failed: core.HEAPU32[at + 2],
        report: core.UTF8ToString(core.HEAPU32[at + 3]),
      };
    }

    close(id, file) {
      this.core._vusk_web_close(id);
      this.core.RANGEFS.remove(file);
    }
  }

  // A reader over bytes in memory (Node, tests).
  function memoryReader(bytes, mtime) {
    return {
      size: bytes.length,
      mtime: mtime === undefined ? Date.now() : mtime,
      read(position, length) { return bytes.subarray(position, position + length); },
    };
  }

  const api = { Engine, memoryReader, settingsText, kDefaults };
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.VuskEngine = api;
  }
})(typeof self !== 'undefined' ? self : this);
