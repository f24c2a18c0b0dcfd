// The chunked copy of an entry's bytes out of the package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "format/layout.h"
#include "format/package_stream.h"
#include "format/status.h"

namespace vusk {

constexpr size_t kCopyChunk = 0x8000;

// False for an offset the signed 32-bit position cannot reach.
inline bool IsReachable(uint32_t offset) {
  return offset <= kMaxReachableOffset;
}

// The copies below give kOk, kReadFailed (the package ended or a read
// failed) or kWriteFailed.

// Copies `size` bytes at `offset` through `buffer` (kCopyChunk bytes) to
// `dest`, chunk by chunk. Stops at the first read or write that does not
// complete; a chunk that is not read whole is not written.
Status CopyEntryData(PackageStream& stream, uint32_t offset, uint32_t size,
                     std::FILE* dest, unsigned char* buffer);

// Copies `size` bytes at `offset` to `dest`, a new file written from its
// start: inside the system where it can, otherwise straight out of the
// stream's buffer. A package that ends early leaves in `dest` every byte it
// has, and gives kReadFailed.
Status ExtractEntryData(PackageStream& stream, uint32_t offset, uint32_t size,
                        std::FILE* dest);

// Reads `size` bytes at `offset` without copying them anywhere: kOk when
// all of them are there, else kReadFailed.
Status ReadEntryData(PackageStream& stream, uint32_t offset, uint32_t size);

}  // namespace vusk
