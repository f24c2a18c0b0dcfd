#include "format/entry_copy.h"

namespace vusk {

CopyResult CopyEntryData(PackageStream& stream, std::FILE* dest,
                         unsigned char* buffer, uint32_t size) {
  // Unsigned 32-bit counter: sizes up to 4 GiB - 1 are copied whole.
  uint32_t remaining = size;
  while (remaining != 0) {
    size_t chunk = remaining < kCopyChunk ? remaining : kCopyChunk;
    if (dest == nullptr) {
      // Only reading: the bytes need not leave the stream's buffer.
      if (stream.Skip(chunk) != chunk) return CopyResult::kReadFailed;
    } else {
      if (stream.Read(buffer, chunk) != chunk) return CopyResult::kReadFailed;
      if (std::fwrite(buffer, 1, chunk, dest) != chunk) {
        return CopyResult::kWriteFailed;
      }
    }
    remaining -= static_cast<uint32_t>(chunk);
  }
  return CopyResult::kDone;
}

}  // namespace vusk
