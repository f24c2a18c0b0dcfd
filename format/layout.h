// Package file layout: little-endian integers, a 20-byte trailer at the very
// end, a directory found through the trailer. See docs/FORMAT.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vusk {

constexpr uint32_t kPackageMagic = 0x9FE3C5A3u;

inline uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

struct PackageTrailer {
  static constexpr size_t kEncodedLength = 20;
  static constexpr size_t kMagicOffset = 0;
  static constexpr size_t kDirOffsetOffset = 4;
  static constexpr size_t kCrcOffset = 16;

  uint32_t Magic;
  uint32_t DirOffset;
  uint32_t Crc;

  static PackageTrailer DecodeFrom(
      const unsigned char (&bytes)[kEncodedLength]) {
    return PackageTrailer{LoadLe32(bytes + kMagicOffset),
                          LoadLe32(bytes + kDirOffsetOffset),
                          LoadLe32(bytes + kCrcOffset)};
  }
};

// Name field of an in-memory entry, terminating zero included.
constexpr size_t kEntryNameSize = 256;

// Offsets from 2^31 up cannot be reached by the signed 32-bit positions
// packages are read with.
constexpr uint32_t kMaxReachableOffset = 0x7FFFFFFFu;

// One entry of the in-memory list, in directory order. Entries and their
// names lie in the list's EntryArena, each sized to its name, so a listing
// of many short names costs little more than the names themselves.
struct DirEntry {
  DirEntry* Next;
  // Zero-terminated, at most kEntryNameSize bytes with the zero.
  const char* Name;
  uint32_t Offset;
  uint32_t Size;
  uint32_t Flags;
  // Its content is the generated rebuild script, not package bytes; Offset
  // and Size are then not used.
  bool Generated;
};

}  // namespace vusk
