// Writes vusk-layout.js at build time from the built module: the offsets of
// the binding's records and the module's default settings, as the module
// itself gives them (vusk_web_layout in web/binding.cpp). The page reads the
// listing and its default settings through that file, so that a field moved
// or a default changed in C++ moves the page with it.
//
// Usage: node make-layout.js vusk-core.js vusk.wasm vusk-layout.js
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const [core, wasm, out] = process.argv.slice(2);
  const factory = require(path.resolve(core));
  const module = await factory({ wasmBinary: fs.readFileSync(wasm), print() {}, printErr() {} });
  const layout = JSON.parse(module.UTF8ToString(module._vusk_web_layout()));
  fs.writeFileSync(out,
      '// Made by the build from vusk.wasm (web/make-layout.js): the binding\'s\n' +
      '// record layouts and the module\'s default settings. Do not edit.\n' +
      '(function(root) {\n' +
      '  \'use strict\';\n' +
      '  const layout = ' + JSON.stringify(layout) + ';\n' +
      '  root.VuskLayout = layout;\n' +
      '  if (typeof module === \'object\' && module.exports) module.exports = layout;\n' +
      '})(typeof self !== \'undefined\' ? self : globalThis);\n');
}

main().catch((e) => {
  console.error('make-layout: ' + (e && e.message || e));
  process.exit(1);
});
