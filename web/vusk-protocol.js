// The one table of what the page's module (vusk.js) and its worker
// (vusk-worker.js) say to each other: the operations the worker answers and
// the failures that are the viewer's own, not the module's (those carry the
// module's result code and the tool's words, from the core). A classic
// script: importScripts() in the worker, an import for its effect in the
// page, require() in Node.
(function(root) {
  'use strict';

  // Each operation the page may post, with what it carries.
  const ops = Object.freeze({
    init: 'init',    // { module }: vusk.wasm compiled, once, first
    open: 'open',    // { source: { blob, mtime } | { url }, settings }
    read: 'read',    // { package, index, size, crc32 }
    check: 'check',  // { package, total }
    close: 'close',  // { package }
    stats: 'stats',  // {}
  });

  // The viewer's own failures: `code` 0 (no result code of the module).
  // `cancelled` marks the end of a call that a close or the next open cut
  // short, which a page reports as such, not as a failure.
  const errors = Object.freeze({
    closed: { text: 'the package was closed', cancelled: true },
    workerFailed: { text: 'the viewer\'s worker failed', cancelled: false },
    notAnEntry: { text: 'not an entry of an open package', cancelled: false },
    // A warning, not a failure: the package opens all the same.
    rangesHidden: {
      text: 'read whole: its server answers ranges, but does not expose their Content-Range ' +
            'to this page (Access-Control-Expose-Headers: Content-Range)',
      cancelled: false,
    },
  });

  const api = Object.freeze({ ops, errors });
  root.VuskProtocol = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof self !== 'undefined' ? self : globalThis);
