// The binding's calls in JavaScript, for the page's worker and for Node (the
// fuzz run): packages are read through a reader { size, mtime, read(position,
// length) -> Uint8Array }, which only ever fetches what the core asks for.
// A classic script: importScripts() in the worker, require() in Node.
(function(root) {
  'use strict';

  // The page's settings as vusk.cfg holds them, over the module's defaults
  // (`defaults`, from its layout); each switch is on only when it is exactly
  // 1, as in the module.
  function settingsText(settings, defaults) {
    const s = Object.assign({}, defaults, settings || {});
    const lines = ['[Settings]'];
    for (const key of Object.keys(defaults)) {
      const value = Number(s[key]);
      lines.push(key + '=' + (Number.isInteger(value) ? value : defaults[key]));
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

  // A reader that answers from `ahead` ({ start, bytes }) what lies in it,
  // until forget().
  function keptFirst(reader, ahead) {
    let bytes = ahead.bytes;
    const start = ahead.start;
    return {
      size: reader.size,
      mtime: reader.mtime,
      read(position, length) {
        if (bytes && position >= start && position + length <= start + bytes.length) {
          return bytes.subarray(position - start, position - start + length);
        }
        return reader.read(position, length);
      },
      forget() { bytes = null; },
    };
  }

  class Engine {
    constructor(core) {
      this.core = core;
      this.bytesRead = 0;
      this.onRead = null;  // called with the running count after each read
      this.sink = null;    // where an extraction's bytes go
      this.next = 0;
      // The records' offsets and the defaults, as the module gives them.
      this.layout = JSON.parse(core.UTF8ToString(core._vusk_web_layout()));
      this.defaults = this.layout.defaults;
      this.words = { folderClash: core.UTF8ToString(core._vusk_web_folder_clash_reason()) };
      core._vusk_web_init();
      core.RANGEFS.addSink('out', (bytes) => {
        if (this.sink) this.sink(bytes);
      });
      this.result = core._malloc(this.layout.result.size);
      this.check = core._malloc(this.layout.check.size);
    }

    // Peak WebAssembly memory so far: the memory only ever grows.
    memoryBytes() { return this.core.HEAPU8.length; }

    _result() {
      const core = this.core;
      const r = this.layout.result;
      return {
        code: core.HEAP32[(this.result + r.code) >> 2],
        errno: core.HEAP32[(this.result + r.errno) >> 2],
        message: core.UTF8ToString(core.HEAPU32[(this.result + r.message) >> 2]),
      };
    }

    // The module's answer to an open that the page could not even start
    // (`reason`: what the browser said), in the tool's words.
    openFailure(reason) {
      const text = this._cstring(reason);
      this.core._vusk_web_open_failure(text, this.result);
      this.core._free(text);
      return Object.assign({ ok: false }, this._result());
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

    // Where the package at `reader` keeps its directory, as the core reads
    // its trailer: { start, end } from the directory to the end of the file,
    // or null when the trailer is not a package's.
    directoryRange(reader) {
      const name = 'probe-' + (++this.next);
      this.core.RANGEFS.addFile(name, this._counted(reader));
      const path = this._cstring('/vusk-io/' + name);
      const r = this.layout.range;
      const range = this.core._malloc(r.size);
      this.core._vusk_web_directory_range(path, range);
      const start = this.core.HEAPF64[(range + r.start) >> 3];
      const end = this.core.HEAPF64[(range + r.end) >> 3];
      this.core._free(range);
      this.core._free(path);
      this.core.RANGEFS.remove(name);
      return end > start ? { start, end } : null;
    }

    // Opens a package; { ok: true, id, file, count, names, records, product,
    // time } (see _listing) or { ok: false, code, errno, message } with the
    // tool's words. `settings` is an object of vusk.cfg's keys, or the bytes
    // of a whole vusk.cfg (the fuzz run), or null for none. `ahead`, when
    // given, is { start, bytes }: a range of the package the caller read
    // before (and counted with countRead), served from memory to the open.
    // `bodyCrc`, when given, is the body's checksum that the caller read
    // (counted too): the open's checksum (CRC=1) takes it instead of reading.
    open(reader, settings, ahead = null, bodyCrc = null) {
      const fs = this.core.FS;
      if (settings === null) {
        try { fs.unlink('/vusk/vusk.cfg'); } catch (e) { /* none there */ }
      } else {
        fs.writeFile('/vusk/vusk.cfg',
                     settings instanceof Uint8Array ? settings : settingsText(settings, this.defaults));
      }
      const name = 'package-' + (++this.next);
      const counted = this._counted(reader);
      const kept = ahead ? keptFirst(counted, ahead) : null;
      const core = this.core;
      this.core.RANGEFS.addFile(name, readAhead(kept || counted),
                                (position, at, length) => core._vusk_web_pass_bytes(position, at, length));
      const path = this._cstring('/vusk-io/' + name);
      if (bodyCrc !== null) this.core._vusk_web_body_crc_ahead(reader.size, bodyCrc);
      const handle = this.core._vusk_web_open(path, this.result);
      this.core._vusk_web_body_crc_ahead(-1, 0);
      this.core._free(path);
      // Only the open reads the directory.
      if (kept) kept.forget();
      if (handle === 0) {
        this.core.RANGEFS.remove(name);
        return Object.assign({ ok: false }, this._result());
      }
      return Object.assign({ ok: true, id: handle, file: name },
                           this._listing(handle));
    }

    // Bytes read of a package outside the core's reads (see open).
    countRead(n) { this.bytesRead += n; }

    // The core's join of two checksums, the second over `secondLength` bytes.
    crcCombine(first, second, secondLength) {
      return this.core._vusk_web_crc_combine(first, second, secondLength) >>> 0;
    }

    // The listing in buffers of its own, so that it crosses to the page as
    // it is, whatever the count: `names` the zero-ended UTF-8 names,
    // `records` four numbers an entry (WebEntry: size, flags, where its name
    // starts, its folder), `folders` the zero-ended folder paths.
    _listing(handle) {
      const core = this.core;
      const f = this.layout.listing;
      const l = core._vusk_web_listing(handle);
      const u32 = core.HEAPU32;
      const word = (offset) => u32[(l + offset) >> 2];
      const count = word(f.count);
      const records = word(f.entries) >> 2;
      const names = word(f.names);
      const folders = word(f.folders);
      const time = core.HEAPF64[(l + f.time) >> 3];
      return {
        count,
        names: core.HEAPU8.slice(names, names + word(f.namesSize)),
        records: u32.slice(records, records + (this.layout.entry.size >> 2) * count),
        folderCount: word(f.folderCount),
        folders: core.HEAPU8.slice(folders, folders + word(f.foldersSize)),
        product: core.UTF8ToString(word(f.product)),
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

    // The body checksum and a test of every entry, as vusk test runs them,
    // in one pass over the body.
    checkPackage(id) {
      const core = this.core;
      core._vusk_web_check(id, this.check);
      const c = this.layout.check;
      const word = (offset) => core.HEAPU32[(this.check + offset) >> 2];
      return {
        ok: word(c.ok) === 1,
        tried: word(c.tried),
        failed: word(c.failed),
        report: core.UTF8ToString(word(c.report)),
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

  const api = { Engine, memoryReader, settingsText };
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.VuskEngine = api;
  }
})(typeof self !== 'undefined' ? self : this);
