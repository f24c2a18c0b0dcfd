// Memory that the system reads into or writes from.
//
// A copy between the page cache and this process runs at its fastest only
// when the process's side is aligned: on some processors a read() into an
// address 16 bytes past a 32-byte boundary costs six times one into an
// aligned one. The heap gives no such promise (glibc's malloc returns large
// blocks 16 bytes past a page, small ones wherever its history puts them),
// so every buffer handed to read/write, ReadFile/WriteFile or a reply to the
// kernel comes from here: a page boundary from a page up, 64 bytes below.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/platform.h"

namespace vusk::platform {

constexpr size_t kPageSize = 4096;
// A cache line, and twice what the widest vector copy needs.
constexpr size_t kMinBufferAlignment = 64;

// The alignment an AlignedBuffer of `size` bytes has at least.
constexpr size_t BufferAlignment(size_t size) {
  return size >= kPageSize ? kPageSize : kMinBufferAlignment;
}

// An owned block of `Size()` bytes at an address that is a multiple of
// BufferAlignment(Size()). Contents start undefined. Never throws: a block
// the system cannot give leaves the buffer empty (Data() null, Size() 0).
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  explicit AlignedBuffer(size_t size) {
    if (size == 0) return;
    data_ = static_cast<unsigned char*>(
        AllocateAligned(size, BufferAlignment(size)));
    if (data_ != nullptr) size_ = size;
  }
  ~AlignedBuffer() { FreeAligned(data_); }

  AlignedBuffer(AlignedBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
    if (this != &other) {
      FreeAligned(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  unsigned char* Data() const { return data_; }
  char* Chars() const { return reinterpret_cast<char*>(data_); }
  size_t Size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vusk::platform
