#include "format/package_stream.h"

#include <cstring>
#include <new>

#include "platform/platform.h"

namespace vusk {

PackageStream::OpenStatus PackageStream::Open(
    const char* path, std::unique_ptr<PackageStream>* out) {
  // Only a regular file: a FIFO or a device could block or never end.
  std::FILE* f = platform::OpenRegularFile(path);
  if (f == nullptr) return OpenStatus::kCannotOpen;
  // The stream does its own buffering; the C stream would only copy twice.
  std::setvbuf(f, nullptr, _IONBF, 0);
  auto* buffer = new (std::nothrow) unsigned char[kBufferSize];
  if (buffer == nullptr) {
    std::fclose(f);
    return OpenStatus::kNoMemory;
  }
  auto* stream = new (std::nothrow) PackageStream(f, buffer);
  if (stream == nullptr) {
    delete[] buffer;
    std::fclose(f);
    return OpenStatus::kNoMemory;
  }
  out->reset(stream);
  return OpenStatus::kOk;
}

PackageStream::PackageStream(std::FILE* file, unsigned char* buffer)
    : file_(file), buffer_(buffer) {}

PackageStream::~PackageStream() {
  std::fclose(file_);
  delete[] buffer_;
}

bool PackageStream::Seek(int64_t position) {
  if (position < 0) return false;
  // Within the buffered window: no system call (the manifest copy seeks back
  // into the directory this way).
  if (position >= bufferStart_ &&
      position <= bufferStart_ + static_cast<int64_t>(len_)) {
    pos_ = static_cast<size_t>(position - bufferStart_);
    return true;
  }
  if (!platform::SeekStream(file_, position, SEEK_SET)) return false;
  bufferStart_ = position;
  pos_ = len_ = 0;
  return true;
}

int64_t PackageStream::Size() const { return platform::StreamSize(file_); }

bool PackageStream::Refill() {
  bufferStart_ += static_cast<int64_t>(len_);
  pos_ = len_ = 0;
  len_ = std::fread(buffer_, 1, kBufferSize, file_);
  return len_ != 0;
}

int PackageStream::ReadByteSlow() {
  if (!Refill()) return -1;
  return buffer_[pos_++];
}

size_t PackageStream::Read(void* dst, size_t n) {
  auto* out = static_cast<unsigned char*>(dst);
  size_t done = 0;
  size_t avail = len_ - pos_;
  if (avail != 0) {
    size_t take = avail < n ? avail : n;
    std::memcpy(out, buffer_ + pos_, take);
    pos_ += take;
    done = take;
  }
  while (done < n) {
    size_t want = n - done;
    if (want >= kBufferSize) {
      // Reads of a whole buffer or more go straight to the caller's memory.
      // Smaller ones share one system call per buffer: the call costs more
      // than copying a 16 KiB chunk out of a cached buffer.
      bufferStart_ += static_cast<int64_t>(len_);
      pos_ = len_ = 0;
      size_t got = std::fread(out + done, 1, want, file_);
      bufferStart_ += static_cast<int64_t>(got);
      done += got;
      if (got < want) break;
    } else {
      if (!Refill()) break;
      size_t take = len_ < want ? len_ : want;
      std::memcpy(out + done, buffer_, take);
      pos_ = take;
      done += take;
    }
  }
  return done;
}

size_t PackageStream::Skip(size_t n) {
  size_t done = 0;
  while (done < n) {
    if (pos_ == len_ && !Refill()) break;
    size_t avail = len_ - pos_;
    size_t take = avail < n - done ? avail : n - done;
    pos_ += take;
    done += take;
  }
  return done;
}

}  // namespace vusk
