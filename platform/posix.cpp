// The Linux build's own part of the OS layer: destinations that are never
// written through a link, the module's path, the user's settings, the
// kernel's copies and sinks, positional readers and huge pages. The POSIX
// code it shares with the WebAssembly build is posix_shared.cpp.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/copy_string.h"
#include "platform/platform.h"

namespace vusk::platform {

namespace {

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;

// Removes what is at `path` and creates a new file there exclusively: a link
// that reappears in between makes the open fail rather than be followed.
int ReplaceWithNewFile(const char* path) {
  if (::unlink(path) != 0 && errno != ENOENT) return -1;
  return ::open(path, kCreateFlags | O_EXCL, 0666);
}

// "/proc/self/fd/N": one of this process's own descriptors.
bool IsOwnDescriptorPath(const char* path) {
  static const char kPrefix[] = "/proc/self/fd/";
  if (std::strncmp(path, kPrefix, sizeof(kPrefix) - 1) != 0) return false;
  const char* p = path + sizeof(kPrefix) - 1;
  if (*p == '\0') return false;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// A file this process holds that has no name at all (made with O_TMPFILE,
// to be linked into place once complete): writing it changes no name. Any
// other file behind the descriptor is refused.
int OpenUnnamedFile(const char* path) {
  int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0 ||
      (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

// An existing `path`, opened without truncation first: a file with other
// names is only known once it is open, and truncating it would change them
// too.
int OpenExisting(const char* path) {
  // Not blocking: a FIFO there with no reader fails the open (ENXIO) rather
  // than wait for one forever.
  int fd = ::open(path, kCreateFlags | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd >= 0) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      ::close(fd);
      return -1;
    }
  }
  if (fd < 0 && errno == ELOOP) {
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
      fd = ReplaceWithNewFile(path);
    }
  } else if (fd >= 0) {
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && S_ISREG(st.st_mode) && st.st_nlink > 1) {
      ::close(fd);
      fd = ReplaceWithNewFile(path);
    } else if (!ok || (S_ISREG(st.st_mode) && st.st_size != 0 &&
                       ::ftruncate(fd, 0) != 0)) {
      ::close(fd);
      fd = -1;
    }
  }
  return fd;
}

}  // namespace

std::FILE* OpenDestination(const char* path) {
  if (path == nullptr) return nullptr;
  int fd;
  if (IsOwnDescriptorPath(path)) {
    fd = OpenUnnamedFile(path);
  } else {
    // A file created here is new: nothing to check, nothing to truncate.
    fd = ::open(path, kCreateFlags | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) fd = OpenExisting(path);
  }
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) ::close(fd);
  return f;
}

bool GetModulePath(char* out, size_t size) {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&GetModulePath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return false;
  }
  return CopyString(info.dli_fname, out, size);
}

bool GetUserConfigPath(char* out, size_t size) {
  static const char kTail[] = "/vusk/vusk.cfg";
  const char* base = std::getenv("XDG_CONFIG_HOME");
  const char* below = "";
  // The base directory spec ignores a relative value.
  if (base == nullptr || base[0] != '/') {
    base = std::getenv("HOME");
    below = "/.config";
    if (base == nullptr || base[0] != '/') return false;
  }
  size_t baseLen = std::strlen(base);
  size_t belowLen = std::strlen(below);
  if (baseLen + belowLen + sizeof(kTail) > size) return false;
  std::memcpy(out, base, baseLen);
  std::memcpy(out + baseLen, below, belowLen);
  std::memcpy(out + baseLen + belowLen, kTail, sizeof(kTail));
  return true;
}

namespace {

// A signal's handler runs only once the kernel call returns, and a progress
// reader sees the file grow only between calls: 4 MiB takes a few
// milliseconds from the page cache (under 0.2 s even at a fiftieth of that
// speed), and a 1 GiB copy in such calls takes no longer than in one.
constexpr uint64_t kLargestKernelCall = uint64_t{4} << 20;

size_t KernelCallSize(uint64_t left) {
  return static_cast<size_t>(left < kLargestKernelCall ? left
                                                       : kLargestKernelCall);
}

}  // namespace

uint64_t CopyFileRange(std::FILE* in, int64_t inOffset, std::FILE* out,
                       int64_t outOffset, uint64_t n) {
  if (inOffset < 0 || outOffset < 0) return 0;
  int inFd = ::fileno(in);
  int outFd = ::fileno(out);
  auto inAt = static_cast<off_t>(inOffset);
  auto outAt = static_cast<off_t>(outOffset);
  uint64_t done = 0;
  while (done < n) {
    ssize_t got = ::copy_file_range(inFd, &inAt, outFd, &outAt,
                                    KernelCallSize(n - done), 0);
    if (got < 0 && errno == EINTR) continue;
    // 0: the end of `in`. EXDEV, EINVAL, ENOSYS, EOPNOTSUPP...: the caller's
    // own copy takes over from here.
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  return done;
}

struct Sink {
  int fd;
};

Sink* OpenSink() {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto* sink = new (std::nothrow) Sink{fd};
  if (sink == nullptr) ::close(fd);
  return sink;
}

void CloseSink(Sink* sink) {
  if (sink == nullptr) return;
  ::close(sink->fd);
  delete sink;
}

uint64_t SendToSink(Sink* sink, std::FILE* in, int64_t offset, uint64_t n) {
  if (sink == nullptr || offset < 0) return 0;
  int inFd = ::fileno(in);
  auto at = static_cast<off_t>(offset);
  uint64_t done = 0;
  while (done < n) {
    ssize_t got = ::sendfile(sink->fd, inFd, &at, KernelCallSize(n - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  return done;
}

struct PositionalReader {
  int fd;
};

// pread leaves the descriptor's offset alone, so the stream's reads and
// these can share it.
PositionalReader* OpenPositionalReader(std::FILE* f) {
  return new (std::nothrow) PositionalReader{::fileno(f)};
}

void ClosePositionalReader(PositionalReader* reader) { delete reader; }

size_t ReadAtPosition(PositionalReader* reader, int64_t offset, void* dst,
                      size_t n) {
  if (offset < 0) return 0;
  auto* out = static_cast<unsigned char*>(dst);
  size_t done = 0;
  while (done < n) {
    ssize_t got =
        ::pread(reader->fd, out + done, n - done,
                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void* AllocateHugeBlock() {
  // Twice the size, then the unaligned ends given back: a huge page needs
  // an aligned range.
  size_t span = 2 * kHugeBlock;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHugeBlock - 1) & ~(uintptr_t{kHugeBlock} - 1);
  if (aligned != start) ::munmap(raw, aligned - start);
  uintptr_t end = aligned + kHugeBlock;
  uintptr_t spanEnd = start + span;
  if (spanEnd != end) ::munmap(reinterpret_cast<void*>(end), spanEnd - end);
  auto* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  // Only advice: without huge pages the block works the same.
  ::madvise(block, kHugeBlock, MADV_HUGEPAGE);
#endif
  return block;
}

void FreeHugeBlock(void* block) {
  if (block != nullptr) ::munmap(block, kHugeBlock);
}

std::FILE* OpenRegularFile(const char* path) {
  struct stat st;
  // Tested before the open, so that no device is opened at all, and again on
  // what was opened, in case the path changed in between. O_NONBLOCK keeps
  // the open of a FIFO from waiting for a writer.
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  int flags = ::fcntl(fd, F_GETFL);
  std::FILE* f = nullptr;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags != -1 &&
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    f = ::fdopen(fd, "rb");
  }
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace vusk::platform
