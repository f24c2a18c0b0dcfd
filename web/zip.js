// A stored (uncompressed) zip written in the browser: local headers, the
// entries' Blobs as they are, the central directory, and Zip64 records where
// a count or an offset needs them. Names are UTF-8 (flag bit 11); times are
// the DOS local time and the Unix time (extra field 0x5455), which unzip and
// bsdtar restore. Each entry's CRC-32 comes with its bytes, so the local
// header is written whole and needs no data descriptor.

const kUtf8Flag = 0x0800;
const kVersionStored = 10;
const kVersionZip64 = 45;
const kMadeByUnix = 3 << 8;
const kFileMode = 0o100644;
const kMax16 = 0xFFFF;
const kMax32 = 0xFFFFFFFF;

class Bytes {
  constructor(size) {
    this.view = new DataView(new ArrayBuffer(size));
    this.at = 0;
  }
  u16(v) { this.view.setUint16(this.at, v, true); this.at += 2; return this; }
  u32(v) { this.view.setUint32(this.at, v >>> 0, true); this.at += 4; return this; }
  u64(v) {
    this.view.setUint32(this.at, v % 0x100000000, true);
    this.view.setUint32(this.at + 4, Math.floor(v / 0x100000000), true);
    this.at += 8;
    return this;
  }
  raw(bytes) { new Uint8Array(this.view.buffer, this.at, bytes.length).set(bytes); this.at += bytes.length; return this; }
  get bytes() { return new Uint8Array(this.view.buffer, 0, this.at); }
}

// DOS date and time in local time; before 1980 (or unknown) it is 1980-01-01.
function dosTime(date) {
  if (!date || date.getFullYear() < 1980) return { time: 0, date: (1 << 5) | 1 };
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

function unixTime(date) {
  const t = date ? Math.floor(date.getTime() / 1000) : 0;
  return Math.min(Math.max(t, 0), kMax32);
}

function localHeader(name, entry, crc32) {
  const dos = dosTime(entry.time);
  return new Bytes(30 + name.length + 9)
      .u32(0x04034b50).u16(kVersionStored).u16(kUtf8Flag).u16(0)
      .u16(dos.time).u16(dos.date).u32(crc32).u32(entry.size).u32(entry.size)
      .u16(name.length).u16(9).raw(name)
      .u16(0x5455).u16(5).raw([1]).u32(unixTime(entry.time)).bytes;
}

function centralHeader(name, entry, crc32, offset) {
  const zip64 = offset > kMax32;
  const dos = dosTime(entry.time);
  const extra = 9 + (zip64 ? 12 : 0);
  const b = new Bytes(46 + name.length + extra)
      .u32(0x02014b50).u16(kMadeByUnix | kVersionZip64)
      .u16(zip64 ? kVersionZip64 : kVersionStored).u16(kUtf8Flag).u16(0)
      .u16(dos.time).u16(dos.date).u32(crc32).u32(entry.size).u32(entry.size)
      .u16(name.length).u16(extra).u16(0).u16(0).u16(0)
      .u32(kFileMode * 0x10000).u32(zip64 ? kMax32 : offset).raw(name)
      .u16(0x5455).u16(5).raw([1]).u32(unixTime(entry.time));
  if (zip64) b.u16(0x0001).u16(8).u64(offset);
  return b.bytes;
}

function endRecords(count, cdOffset, cdSize) {
  const parts = [];
  const zip64 = count > kMax16 || cdOffset > kMax32 || cdSize > kMax32;
  if (zip64) {
    const at = cdOffset + cdSize;
    parts.push(new Bytes(56).u32(0x06064b50).u64(44).u16(kMadeByUnix | kVersionZip64)
        .u16(kVersionZip64).u32(0).u32(0).u64(count).u64(count).u64(cdSize).u64(cdOffset).bytes);
    parts.push(new Bytes(20).u32(0x07064b50).u32(0).u64(at).u32(1).bytes);
  }
  parts.push(new Bytes(22).u32(0x06054b50).u16(0).u16(0)
      .u16(zip64 ? kMax16 : count).u16(zip64 ? kMax16 : count)
      .u32(zip64 ? kMax32 : cdSize).u32(zip64 ? kMax32 : cdOffset).u16(0).bytes);
  return parts;
}

// `items`: [{ path, size, time, read(onProgress) -> Promise<{ blob, crc32 }> }]
// in the order they go into the zip. `onProgress({ done, total })` counts
// entry bytes. Resolves to the zip as a Blob.
export async function writeZip(items, { onProgress } = {}) {
  const encoder = new TextEncoder();
  const total = items.reduce((n, item) => n + item.size, 0);
  const parts = [];
  const central = [];
  let offset = 0;
  let done = 0;
  for (const item of items) {
    const name = encoder.encode(item.path);
    const base = done;
    const { blob, crc32 } = await item.read((p) => {
      if (onProgress) onProgress({ done: base + p.done, total });
    });
    const entry = { size: blob.size, time: item.time };
    const header = localHeader(name, entry, crc32);
    parts.push(header, blob);
    central.push(centralHeader(name, entry, crc32, offset));
    offset += header.length + blob.size;
    done += item.size;
    if (onProgress) onProgress({ done, total });
  }
  const cdSize = central.reduce((n, c) => n + c.length, 0);
  return new Blob(parts.concat(central, endRecords(items.length, offset, cdSize)),
                  { type: 'application/zip' });
}
