// Shared by the floor programs: the least a program must do to read a
// package's bytes and find its entries (trailer, directory, records),
// nothing more. They read with the system's own calls (read and pread;
// ReadFile on Windows) into buffers of the product's own type, so a floor is
// never faster for where its memory happens to lie.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/aligned_buffer.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bench {

using vusk::platform::AlignedBuffer;

[[noreturn]] inline void Die(const char* what) {
  std::fprintf(stderr, "floor: %s\n", what);
  std::exit(1);
}

inline uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
         (uint32_t{p[3]} << 24);
}

// A file open for reading, and its size.
struct File {
#if defined(_WIN32)
  HANDLE handle;
#else
  int fd;
#endif
  int64_t size;
};

#if defined(_WIN32)

inline File OpenFile(const char* path) {
  File f;
  f.handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size;
  if (f.handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(f.handle, &size)) {
    Die("cannot open");
  }
  f.size = size.QuadPart;
  return f;
}

// Up to `n` bytes at the file's position; 0 at its end.
inline size_t Read(File& f, void* buf, size_t n) {
  DWORD got = 0;
  if (!ReadFile(f.handle, buf, static_cast<DWORD>(n), &got, nullptr)) {
    Die("read failed");
  }
  return got;
}

// Exactly `n` bytes at `offset`.
inline void ReadAt(File& f, void* buf, size_t n, int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!ReadFile(f.handle, buf, static_cast<DWORD>(n), &got, &at) || got != n) {
    Die("short read");
  }
}

#else

inline File OpenFile(const char* path) {
  File f;
  struct stat st;
  f.fd = open(path, O_RDONLY);
  if (f.fd < 0 || fstat(f.fd, &st) != 0) Die("cannot open");
  f.size = st.st_size;
  return f;
}

inline size_t Read(File& f, void* buf, size_t n) {
  ssize_t got = read(f.fd, buf, n);
  if (got < 0) Die("read failed");
  return static_cast<size_t>(got);
}

inline void ReadAt(File& f, void* buf, size_t n, int64_t offset) {
  if (pread(f.fd, buf, n, offset) != static_cast<ssize_t>(n)) {
    Die("short read");
  }
}

#endif

// Standard output as the tool writes it: bytes as they are, lines ending
// the system's way.
#if defined(_WIN32)
constexpr char kLineEnd[] = "\r\n";
inline void BinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }
#else
constexpr char kLineEnd[] = "\n";
inline void BinaryStdout() {}
#endif

// A buffer of the product's type, or the end of the program.
inline AlignedBuffer Buffer(size_t size) {
  AlignedBuffer b(size);
  if (!b) Die("no memory");
  return b;
}

struct Entry {
  const char* name;  // points into the directory buffer
  uint32_t offset, size;
};

struct Package {
  File file;
  AlignedBuffer dir;  // directory bytes, up to the trailer
  std::vector<Entry> entries;
};

// The directory's variable-length integer; past the end counts as 0xFF.
inline int32_t PackedInt(const unsigned char* p, size_t n, size_t* at) {
  uint32_t b[5];
  for (size_t i = 0; i < 5; ++i) b[i] = *at + i < n ? p[*at + i] : 0xFF;
  uint32_t m = b[0] & 0x3F;
  size_t used = 1;
  if (b[0] & 0x40) {
    m |= (b[1] & 0x7F) << 6, used = 2;
    if (b[1] & 0x80) {
      m |= (b[2] & 0x7F) << 13, used = 3;
      if (b[2] & 0x80) {
        m |= (b[3] & 0x7F) << 20, used = 4;
        if (b[3] & 0x80) m |= b[4] << 27, used = 5;
      }
    }
  }
  *at += used;
  return static_cast<int32_t>((b[0] & 0x80) ? 0u - m : m);
}

inline void OpenPackage(const char* path, Package* pkg) {
  pkg->file = OpenFile(path);
  int64_t size = pkg->file.size;
  if (size < 20) Die("no trailer");
  AlignedBuffer tail = Buffer(20);
  const unsigned char* trailer = tail.Data();
  ReadAt(pkg->file, tail.Data(), 20, size - 20);
  if (Le32(trailer) != 0x9FE3C5A3u) Die("bad magic");
  uint32_t dirOffset = Le32(trailer + 4);
  if (dirOffset > size - 20) Die("bad directory offset");
  size_t n = static_cast<size_t>(size - 20 - dirOffset);
  pkg->dir = Buffer(n + 1);
  unsigned char* dir = pkg->dir.Data();
  ReadAt(pkg->file, dir, n, dirOffset);
  size_t at = 0;
  int32_t count = PackedInt(dir, n, &at);
  if (count < 0) count = 0;
  pkg->entries.resize(static_cast<size_t>(count));
  for (Entry& e : pkg->entries) {
    int32_t len = PackedInt(dir, n, &at);
    if (len <= 0 || at + static_cast<size_t>(len) + 12 > n) Die("bad record");
    e.name = reinterpret_cast<const char*>(dir) + at;
    at += static_cast<size_t>(len);
    e.offset = Le32(dir + at);
    e.size = Le32(dir + at + 4);
    at += 12;
  }
}

}  // namespace bench
