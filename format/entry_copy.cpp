#include "format/entry_copy.h"

namespace vusk {

CopyResult CopyEntryData(PackageStream& stream, uint32_t offset, uint32_t size,
                         std::FILE* dest, unsigned char* buffer) {
  // Unsigned 32-bit counter: sizes up to 4 GiB - 1 are copied whole.
  uint32_t remaining = size;
  int64_t at = offset;
  while (remaining != 0) {
    size_t chunk = remaining < kCopyChunk ? remaining : kCopyChunk;
    if (stream.ReadAt(at, buffer, chunk) != chunk) {
      return CopyResult::kReadFailed;
    }
    if (std::fwrite(buffer, 1, chunk, dest) != chunk) {
      return CopyResult::kWriteFailed;
    }
    at += static_cast<int64_t>(chunk);
    remaining -= static_cast<uint32_t>(chunk);
  }
  return CopyResult::kDone;
}

CopyResult ReadEntryData(PackageStream& stream, uint32_t offset,
                         uint32_t size) {
  uint32_t remaining = size;
  int64_t at = offset;
  while (remaining != 0) {
    size_t want = remaining < PackageStream::kBufferSize
                      ? remaining
                      : PackageStream::kBufferSize;
    size_t got = 0;
    stream.ViewAt(at, want, &got);
    if (got != want) return CopyResult::kReadFailed;
    at += static_cast<int64_t>(got);
    remaining -= static_cast<uint32_t>(got);
  }
  return CopyResult::kDone;
}

}  // namespace vusk
