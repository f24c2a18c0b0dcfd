// The chunked copy of an entry's bytes out of the package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "format/package_stream.h"

namespace vusk {

constexpr size_t kCopyChunk = 0x8000;

enum class CopyResult { kDone, kReadFailed, kWriteFailed };

// Positions `stream` at an entry's offset, a signed 32-bit position.
inline bool SeekToEntry(PackageStream& stream, uint32_t offset) {
  return offset <= 0x7FFFFFFFu && stream.Seek(offset);
}

// Copies `size` bytes from the stream's position through `buffer`
// (kCopyChunk bytes) to `dest`, or only reads them when `dest` is null.
// Stops at the first read or write that does not complete.
CopyResult CopyEntryData(PackageStream& stream, std::FILE* dest,
                         unsigned char* buffer, uint32_t size);

}  // namespace vusk
