// Packages for the web tests, written here from a list of entries, with
// knobs to damage each part (docs/FORMAT.md has the layout).
import fs from 'node:fs';

export const kMagic = 0x9FE3C5A3;

// PackedInt of a value from 0 to 2^31 - 1.
export function packedInt(v) {
  const out = [(v & 0x3F) | (v > 0x3F ? 0x40 : 0)];
  v = Math.floor(v / 64);
  for (let i = 1; v > 0 && i < 5; ++i) {
    const last = i === 4;
    out.push(last ? v & 0x1F : (v & 0x7F) | (v > 0x7F ? 0x80 : 0));
    v = Math.floor(v / 128);
  }
  return Buffer.from(out);
}

const kCrcTable = (() => {
  const t = new Uint32Array(256);
  for (let i = 0; i < 256; ++i) {
    let r = i << 24;
    for (let k = 0; k < 8; ++k) r = (r & 0x80000000) ? ((r << 1) ^ 0x04C11DB7) : (r << 1);
    t[i] = r >>> 0;
  }
  return t;
})();

// The body checksum: CRC-32, polynomial 0x04C11DB7, most significant bit first.
export function bodyCrc(bytes) {
  let r = 0xFFFFFFFF;
  for (const b of bytes) r = (kCrcTable[((r >>> 24) ^ b) & 0xFF] ^ (r << 8)) >>> 0;
  return (~r) >>> 0;
}

function u32(v) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(v >>> 0);
  return b;
}

function record(name, offset, size) {
  const bytes = Buffer.concat([Buffer.isBuffer(name) ? name : Buffer.from(name, 'utf8'), Buffer.from([0])]);
  return Buffer.concat([packedInt(bytes.length), bytes, u32(offset), u32(size), u32(0)]);
}

// entries: [{ name ('\\'-separated, a string or raw bytes), data }].
// damage: { magic, extraCount, crc } where crc is 'right' (the default),
// 'wrong' or 'none' (0); extraCount records more than the directory holds.
export function writePackage(entries, damage = {}) {
  const body = [];
  const records = [];
  let offset = 0;
  for (const e of entries) {
    const data = Buffer.isBuffer(e.data) ? e.data : Buffer.from(e.data || '');
    records.push(record(e.name, offset, data.length));
    body.push(data);
    offset += data.length;
  }
  const directory = Buffer.concat([packedInt(records.length + (damage.extraCount || 0)), ...records]);
  const head = Buffer.concat([...body, directory]);
  const trailer = Buffer.alloc(20);
  trailer.writeUInt32LE(damage.magic === undefined ? kMagic : damage.magic, 0);
  trailer.writeUInt32LE(offset, 4);
  let crc = 0;
  if (damage.crc === undefined || damage.crc === 'right') crc = bodyCrc(head);
  if (damage.crc === 'wrong') crc = (bodyCrc(head) ^ 1) >>> 0;
  trailer.writeUInt32LE(crc, 16);
  return Buffer.concat([head, trailer]);
}

export const kManifest = '[Setup]\r\nProduct=WebPack\r\nVersion=2\r\n';

// The entries of the ordinary fixture: nested folders, an empty entry, a
// manifest pair, names that need escapes in JSON.
export function ordinaryEntries() {
  return [
    { name: 'System\\Manifest.ini', data: kManifest },
    { name: 'System\\Manifest.int', data: '[Setup]\r\nLocalized=1\r\n' },
    { name: 'System\\WebPack.u', data: Buffer.alloc(70000, 7) },
    { name: 'Maps\\Deep\\Deeper\\Level "One".map', data: 'map data' },
    { name: 'Maps\\Empty.txt', data: '' },
    { name: 'Help\\Liesmich ä ö ü €.txt', data: 'Hallo' },
    { name: 'Help\\ReadMe.txt', data: 'Read me\r\n' },
    { name: 'Textures\\Tab\tand %.utx', data: 'tex' },
  ];
}

// Names in Windows-1252 bytes, as packages made on Windows store them.
export function codePageEntries() {
  return [
    { name: Buffer.from([0x48, 0x65, 0x6C, 0x70, 0x5C, 0x43, 0x61, 0x66, 0xE9, 0x2E, 0x74, 0x78, 0x74]), data: 'cafe' },
    { name: Buffer.from([0x4D, 0x75, 0x73, 0x69, 0x63, 0x5C, 0x80, 0x20, 0x9C, 0x2E, 0x75, 0x6D, 0x78]), data: 'euro' },
    { name: Buffer.from([0x53, 0x79, 0x73, 0x74, 0x65, 0x6D, 0x5C, 0x81, 0x2E, 0x69, 0x6E, 0x69]), data: 'undefined byte' },
  ];
}

// A package of `total` bytes whose entries lie in a hole: only the first
// bytes and the directory at the end are written, so the file is sparse
// and nothing reads it whole without being seen to.
export function writeSparsePackage(path, total) {
  const big = 0x40000000;  // a 1 GiB entry, never written
  const entries = [
    { name: 'System\\Manifest.ini', offset: 0, size: Buffer.byteLength(kManifest) },
    { name: 'Data\\Huge.bin', offset: 4096, size: big },
    { name: 'Data\\Tail.bin', offset: 4096 + big, size: 256 * 1024 * 1024 },
  ];
  const directory = Buffer.concat([packedInt(entries.length),
    ...entries.map((e) => record(e.name, e.offset, e.size))]);
  const dirOffset = total - 20 - directory.length;
  const trailer = Buffer.alloc(20);
  trailer.writeUInt32LE(kMagic, 0);
  trailer.writeUInt32LE(dirOffset, 4);
  const fd = fs.openSync(path, 'w');
  try {
    fs.writeSync(fd, Buffer.from(kManifest), 0, Buffer.byteLength(kManifest), 0);
    fs.ftruncateSync(fd, total);
    fs.writeSync(fd, Buffer.concat([directory, trailer]), 0, directory.length + 20, dirOffset);
  } finally {
    fs.closeSync(fd);
  }
}
