#include "format/package_stream.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace vusk {

Status PackageStream::Open(const char* path,
                           std::unique_ptr<PackageStream>* out) {
  // Only a regular file: a FIFO or a device could block or never end.
  std::FILE* f = platform::OpenRegularFile(path);
  if (f == nullptr) return Status::kCannotOpen;
  // The stream does its own buffering; the C stream would only copy twice.
  std::setvbuf(f, nullptr, _IONBF, 0);
  platform::AlignedBuffer buffer(kBufferSize);
  if (!buffer) {
    std::fclose(f);
    return Status::kNoMemory;
  }
  auto* stream = new (std::nothrow) PackageStream(f, std::move(buffer));
  if (stream == nullptr) {
    std::fclose(f);
    return Status::kNoMemory;
  }
  out->reset(stream);
  return Status::kOk;
}

PackageStream::PackageStream(std::FILE* file, platform::AlignedBuffer buffer)
    : file_(file), buffer_(std::move(buffer)) {
  versionKnown_ = platform::GetStreamVersion(file_, &opened_);
}

PackageStream::~PackageStream() {
  platform::CloseSink(sink_);
  std::fclose(file_);
}

int64_t PackageStream::Size() const { return platform::StreamSize(file_); }

bool PackageStream::Unchanged() {
  if (!changed_) {
    platform::FileVersion now;
    if (!versionKnown_ || !platform::GetStreamVersion(file_, &now)) {
      // The system's own error stays for the caller.
      return false;
    }
    changed_ = now.size != opened_.size || now.writeTime != opened_.writeTime;
    if (changed_) len_ = 0;
  }
  if (changed_) platform::SetChangedFileError();
  return !changed_;
}

bool PackageStream::KnownChanged() {
  if (changed_) platform::SetChangedFileError();
  return changed_;
}

bool PackageStream::Seek(int64_t position) {
  if (position < 0) return false;
  position_ = position;
  return true;
}

size_t PackageStream::ReadDirect(int64_t offset, void* dst, size_t n) {
  if (filePos_ != offset) {
    if (!platform::SeekStream(file_, offset, SEEK_SET)) {
      filePos_ = -1;
      return 0;
    }
    filePos_ = offset;
  }
  size_t got = std::fread(dst, 1, n, file_);
  filePos_ += static_cast<int64_t>(got);
  // A failed read leaves the file's position unknown.
  if (got < n) filePos_ = -1;
  return got;
}

bool PackageStream::Fill(int64_t offset, size_t need) {
  bufferStart_ = offset;
  len_ = 0;
  len_ = ReadDirect(offset, buffer_.Data(), kBufferSize);
  if (len_ < need) {
    // The read-ahead failed or the file ends: only the asked-for bytes
    // decide. At the end this costs one read that finds nothing. The
    // read-ahead's error is not theirs.
    platform::ClearSystemError();
    len_ += ReadDirect(offset + static_cast<int64_t>(len_),
                       buffer_.Data() + len_, need - len_);
  }
  return len_ != 0;
}

int PackageStream::ReadByteSlow() {
  if (!Fill(position_, 1)) return -1;
  ++position_;
  return buffer_.Data()[0];
}

const unsigned char* PackageStream::ViewAt(int64_t offset, size_t n,
                                           size_t* got) {
  *got = 0;
  if (offset < 0) return nullptr;
  if (n > kBufferSize) n = kBufferSize;
  uint64_t i = static_cast<uint64_t>(offset - bufferStart_);
  if (offset < bufferStart_ || i + n > len_) {
    // Refilled only when the window lacks bytes it could hold.
    if (!Fill(offset, n)) return nullptr;
    i = 0;
  }
  size_t avail = len_ - static_cast<size_t>(i);
  *got = avail < n ? avail : n;
  return buffer_.Data() + i;
}

size_t PackageStream::ReadAt(int64_t offset, void* dst, size_t n) {
  if (offset < 0) return 0;
  auto* out = static_cast<unsigned char*>(dst);
  size_t done = 0;
  while (done < n) {
    size_t want = n - done;
    int64_t at = offset + static_cast<int64_t>(done);
    uint64_t i = static_cast<uint64_t>(at - bufferStart_);
    if (at >= bufferStart_ && i < len_) {
      size_t avail = len_ - static_cast<size_t>(i);
      size_t take = avail < want ? avail : want;
      std::memcpy(out + done, buffer_.Data() + i, take);
      done += take;
    } else if (want >= kBufferSize) {
      // Reads of a whole buffer or more go straight to the caller's memory.
      // Smaller ones share one system call per buffer: the call costs more
      // than copying a chunk out of a cached buffer.
      size_t got = ReadDirect(at, out + done, want);
      done += got;
      if (got < want) break;
    } else if (!Fill(at, want)) {
      break;
    }
  }
  return done;
}

size_t PackageStream::BlockSize() {
  if (!blockTried_) {
    block_ = platform::AlignedBuffer(kBlockSize);
    blockTried_ = true;
  }
  return block_ ? kBlockSize : kBufferSize;
}

const unsigned char* PackageStream::BlockAt(int64_t offset, size_t n,
                                            size_t* got) {
  if (n <= kBufferSize || n > BlockSize() || offset < 0) {
    return ViewAt(offset, n, got);
  }
  unsigned char* block = block_.Data();
  size_t done = ReadDirect(offset, block, n);
  if (done < n) {
    // As Fill does: the reason is the one the rest of the bytes give.
    platform::ClearSystemError();
    done +=
        ReadDirect(offset + static_cast<int64_t>(done), block + done, n - done);
  }
  *got = done;
  return block;
}

uint64_t PackageStream::CopyOut(int64_t offset, uint64_t n, std::FILE* dest,
                                int64_t destOffset) {
  return platform::CopyFileRange(file_, offset, dest, destOffset, n);
}

bool PackageStream::HasSink() {
  if (!sinkTried_) {
    sink_ = platform::OpenSink();
    sinkTried_ = true;
  }
  return sink_ != nullptr;
}

uint64_t PackageStream::ReadThrough(int64_t offset, uint64_t n) {
  HasSink();
  return platform::SendToSink(sink_, file_, offset, n);
}

size_t PackageStream::Read(void* dst, size_t n) {
  size_t got = ReadAt(position_, dst, n);
  position_ += static_cast<int64_t>(got);
  return got;
}

}  // namespace vusk
