// Buffered read stream over the package file. Positions are absolute file
// offsets; reads past the end come back short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace vusk {

class PackageStream {
 public:
  enum class OpenStatus { kOk, kCannotOpen, kNoMemory };

  // Never throws; `out` is set only on kOk.
  static OpenStatus Open(const char* path, std::unique_ptr<PackageStream>* out);

  ~PackageStream();
  PackageStream(const PackageStream&) = delete;
  PackageStream& operator=(const PackageStream&) = delete;

  // False for a negative position or when the system refuses the seek.
  bool Seek(int64_t position);
  int64_t Tell() const { return bufferStart_ + static_cast<int64_t>(pos_); }
  // Size of the file now, or -1.
  int64_t Size() const;

  // Next byte, or -1 at the end of the file or on a read error.
  int ReadByte() {
    if (pos_ < len_) return buffer_[pos_++];
    return ReadByteSlow();
  }

  // Reads up to `n` bytes; returns how many arrived.
  size_t Read(void* dst, size_t n);

  // Reads up to `n` bytes into the stream's own buffer and drops them;
  // returns how many arrived. A test of the data without copying it.
  size_t Skip(size_t n);

  // Four times a 64 KiB read: on a warm page cache the system call, not the
  // copy, is what a sequential read of the package costs.
  static constexpr size_t kBufferSize = 256 * 1024;

 private:
  PackageStream(std::FILE* file, unsigned char* buffer);
  int ReadByteSlow();
  bool Refill();

  std::FILE* file_;
  unsigned char* buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  // File offset of buffer_[0]; the underlying file sits at bufferStart_+len_.
  int64_t bufferStart_ = 0;
};

}  // namespace vusk
