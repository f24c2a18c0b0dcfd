// Buffered read stream over the package file. Positions are absolute file
// offsets; reads past the end come back short.
//
// Two ways in: a sequential cursor (Seek, ReadByte, Read) for the directory,
// and reads by position (ReadAt, ViewAt) for everything else, which never
// move the cursor, so no caller has to save and restore it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "format/status.h"
#include "platform/aligned_buffer.h"
#include "platform/platform.h"

namespace vusk {

class PackageStream {
 public:
  // kOk, kCannotOpen or kNoMemory; never throws; `out` is set only on kOk.
  static Status Open(const char* path, std::unique_ptr<PackageStream>* out);

  ~PackageStream();
  PackageStream(const PackageStream&) = delete;
  PackageStream& operator=(const PackageStream&) = delete;

  // Size of the file now, or -1.
  int64_t Size() const;

  // False once the file's size or last-write time differs from what it was
  // at the open (and for good then: bytes read before may be stale), or
  // when the system cannot tell; errno (GetLastError) says which.
  bool Unchanged();
  // True, with the error Unchanged() gives, once Unchanged() found a
  // change; asks the system nothing.
  bool KnownChanged();

  // A reader of the same file by position for another thread, which neither
  // moves nor waits for this stream's reads; null where there is none.
  // Closed by platform::ClosePositionalReader, before the stream goes.
  platform::PositionalReader* OpenPositionalReader() {
    return platform::OpenPositionalReader(file_);
  }
  // Bytes from which a read of the package is worth a second thread and
  // reader: a read from the page cache is bound by one core's copy, and a
  // second core nearly halves the time; below it the thread's start is not
  // worth it.
  static constexpr int64_t kTwoReadersFrom = 64 * 1024 * 1024;

  // --- Sequential cursor ---
  // False for a negative position. Costs no system call: the next read
  // goes there.
  bool Seek(int64_t position);
  int64_t Tell() const { return position_; }

  // Next byte, or -1 at the end of the file or on a read error.
  int ReadByte() {
    uint64_t i = static_cast<uint64_t>(position_ - bufferStart_);
    if (i < len_) {
      ++position_;
      return buffer_.Data()[i];
    }
    return ReadByteSlow();
  }

  // Reads up to `n` bytes at the cursor; returns how many arrived.
  size_t Read(void* dst, size_t n);

  // --- Reads by position ---
  // Reads up to `n` bytes at `offset`; returns how many arrived.
  size_t ReadAt(int64_t offset, void* dst, size_t n);

  // Up to `n` bytes at `offset` inside the stream's own buffer, valid until
  // the next call on the stream; `*got` is how many (0 at the end of the
  // file or on a read error). `n` counts at most kBufferSize.
  const unsigned char* ViewAt(int64_t offset, size_t n, size_t* got);

  // Up to `n` bytes at `offset`, like ViewAt, but a piece of more than
  // kBufferSize is read straight into a block of the stream's own: one
  // system call a block where the system cannot copy an entry for us.
  // `n` counts at most BlockSize().
  const unsigned char* BlockAt(int64_t offset, size_t n, size_t* got);
  // kBlockSize once the block is there (made on first use), kBufferSize
  // when its memory cannot be had.
  size_t BlockSize();

  // --- Work the system does without copying through this process ---
  // Copies up to `n` bytes at `offset` to `dest` from its position
  // `destOffset`; returns how many arrived (0 where the system cannot). The
  // caller copies whatever is left through ViewAt.
  uint64_t CopyOut(int64_t offset, uint64_t n, std::FILE* dest,
                   int64_t destOffset);
  // Reads up to `n` bytes at `offset` into a sink, every page read and none
  // copied; returns how many (0 where the system cannot). The caller reads
  // whatever is left through ViewAt.
  uint64_t ReadThrough(int64_t offset, uint64_t n);
  // Whether ReadThrough can serve at all on this system.
  bool HasSink();

  // Four times a 64 KiB read: on a warm page cache the system call, not the
  // copy, is what a sequential read of the package costs.
  static constexpr size_t kBufferSize = 256 * 1024;
  // A whole entry's copy or test goes in reads of this size, as large as a
  // floor reader's: where every read is a costly call (wine, the web) a
  // quarter of them matters.
  static constexpr size_t kBlockSize = 1024 * 1024;

 private:
  PackageStream(std::FILE* file, platform::AlignedBuffer buffer);
  int ReadByteSlow();
  // Loads the buffer with the bytes from `offset`, reading ahead; when fewer
  // than `need` arrive, reads the rest of those alone, so that a bad sector
  // past them fails no read that never asked for it. False when none came.
  bool Fill(int64_t offset, size_t need);
  // Reads straight into `dst` at `offset`, bypassing the buffer.
  size_t ReadDirect(int64_t offset, void* dst, size_t n);

  std::FILE* file_;
  platform::AlignedBuffer buffer_;
  platform::AlignedBuffer block_;  // BlockAt's; empty until first used
  bool blockTried_ = false;
  platform::FileVersion opened_{};
  bool versionKnown_ = false;
  bool changed_ = false;
  // Opened at the first ReadThrough; null until then or when none opens.
  platform::Sink* sink_ = nullptr;
  bool sinkTried_ = false;
  // The buffer holds len_ bytes from file offset bufferStart_.
  int64_t bufferStart_ = 0;
  size_t len_ = 0;
  // The cursor of Seek/ReadByte/Read.
  int64_t position_ = 0;
  // Where the underlying file stands; -1 when not known.
  int64_t filePos_ = 0;
};

}  // namespace vusk
