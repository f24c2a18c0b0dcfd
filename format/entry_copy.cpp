#include "format/entry_copy.h"

#include "platform/platform.h"

namespace vusk {

Status CopyEntryData(PackageStream& stream, uint32_t offset, uint32_t size,
                     std::FILE* dest, unsigned char* buffer) {
  // Unsigned 32-bit counter: sizes up to 4 GiB - 1 are copied whole.
  uint32_t remaining = size;
  int64_t at = offset;
  while (remaining != 0) {
    size_t chunk = remaining < kCopyChunk ? remaining : kCopyChunk;
    if (stream.ReadAt(at, buffer, chunk) != chunk) {
      return Status::kReadFailed;
    }
    if (std::fwrite(buffer, 1, chunk, dest) != chunk) {
      return Status::kWriteFailed;
    }
    at += static_cast<int64_t>(chunk);
    remaining -= static_cast<uint32_t>(chunk);
  }
  return Status::kOk;
}

namespace {

// Walks [at, at + remaining) in the stream's buffer or block, handing each
// piece to `use` (false: the write failed), a short last piece included.
template <typename Use>
Status ForEachView(PackageStream& stream, int64_t at, uint32_t remaining,
                   Use use) {
  // The block's memory only for what is longer than the stream's buffer.
  size_t block = remaining > PackageStream::kBufferSize
                     ? stream.BlockSize()
                     : PackageStream::kBufferSize;
  while (remaining != 0) {
    size_t want = remaining < block ? remaining : block;
    size_t got = 0;
    const unsigned char* p = stream.BlockAt(at, want, &got);
    if (got != 0 && !use(p, got)) return Status::kWriteFailed;
    if (got != want) return Status::kReadFailed;
    at += static_cast<int64_t>(got);
    remaining -= static_cast<uint32_t>(got);
  }
  return Status::kOk;
}

}  // namespace

Status ExtractEntryData(PackageStream& stream, uint32_t offset, uint32_t size,
                        std::FILE* dest) {
  uint64_t copied = stream.CopyOut(offset, size, dest, 0);
  if (copied == size) return Status::kOk;
  // The rest goes through this process: the kernel refused, or the package
  // ends early (then the reads below find so and report it).
  if (copied != 0 &&
      !platform::SeekStream(dest, static_cast<int64_t>(copied), SEEK_SET)) {
    return Status::kWriteFailed;
  }
  // What arrives is written even when short: the prefix the package has.
  return ForEachView(
      stream, static_cast<int64_t>(offset) + static_cast<int64_t>(copied),
      static_cast<uint32_t>(size - copied),
      [dest](const unsigned char* p, size_t n) {
        return std::fwrite(p, 1, n, dest) == n;
      });
}

Status ReadEntryData(PackageStream& stream, uint32_t offset, uint32_t size) {
  uint64_t done = stream.ReadThrough(offset, size);
  return ForEachView(stream,
                     static_cast<int64_t>(offset) + static_cast<int64_t>(done),
                     static_cast<uint32_t>(size - done),
                     [](const unsigned char*, size_t) { return true; });
}

}  // namespace vusk
