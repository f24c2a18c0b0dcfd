// POSIX implementation of the OS layer.
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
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
#include <ctime>
#include <new>

#include "platform/copy_string.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace vusk::platform {

FileStamp GetFileStamp(const char* path) {
  FileStamp stamp{};
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return stamp;
  std::time_t t = st.st_mtime;
  std::tm local;
  if (::localtime_r(&t, &local) == nullptr) return stamp;
  stamp.valid = true;
  stamp.year = static_cast<uint16_t>(local.tm_year + 1900);
  stamp.month = static_cast<uint16_t>(local.tm_mon + 1);
  stamp.day = static_cast<uint16_t>(local.tm_mday);
  stamp.hour = static_cast<uint16_t>(local.tm_hour);
  stamp.minute = static_cast<uint16_t>(local.tm_min);
  stamp.second = static_cast<uint16_t>(local.tm_sec);
  stamp.unixTime = static_cast<int64_t>(t);
  return stamp;
}

void MakeDirectory(const char* path) {
  if (path != nullptr && path[0] != '\0') ::mkdir(path, 0777);
}

bool RemoveFile(const char* path) { return ::unlink(path) == 0; }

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
  int fd = ::open(path, kCreateFlags, 0666);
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

bool SetStreamTime(std::FILE* f, const FileStamp& stamp) {
  if (!stamp.valid || std::fflush(f) != 0) return false;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(stamp.unixTime);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::futimens(::fileno(f), times) == 0;
}

bool GetModulePath(char* out, size_t size) {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&GetModulePath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return false;
  }
  return CopyString(info.dli_fname, out, size);
}

bool GetEnvironment(const char* name, char* out, size_t size) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return false;
  return CopyString(value, out, size);
}

bool GetTempDirectory(char* out, size_t size) {
  if (GetEnvironment("TEMP", out, size)) return true;
  if (GetEnvironment("TMPDIR", out, size)) return true;
  return CopyString("/tmp", out, size);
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

bool IsRegularFile(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

struct ScratchFile {
  std::FILE* stream;
};

ScratchFile* CreateScratchFile(const char* dir) {
  static const char kPattern[] = "vusk-XXXXXX";
  char path[4096];
  size_t dirLen = std::strlen(dir);
  bool needSep = dirLen == 0 || dir[dirLen - 1] != '/';
  if (dirLen + (needSep ? 1 : 0) + sizeof(kPattern) > sizeof(path)) {
    return nullptr;
  }
  std::memcpy(path, dir, dirLen);
  size_t pos = dirLen;
  if (needSep) path[pos++] = '/';
  std::memcpy(path + pos, kPattern, sizeof(kPattern));
  // mkstemp creates with O_CREAT|O_EXCL, so an existing file or link is never
  // opened; unlinked at once, the file lives only as this descriptor.
  int fd = ::mkstemp(path);
  if (fd < 0) return nullptr;
  ::unlink(path);
  std::FILE* f = ::fdopen(fd, "w+b");
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  auto* file = new (std::nothrow) ScratchFile{f};
  if (file == nullptr) std::fclose(f);
  return file;
}

std::FILE* ScratchStream(ScratchFile* file) { return file->stream; }

size_t ReadScratchProfileString(ScratchFile* file, const char* section,
                                const char* key, const char* fallback,
                                char* out, size_t size) {
  return ReadProfileStringFromStream(section, key, fallback, out, size,
                                     file->stream);
}

void CloseScratchFile(ScratchFile* file) {
  if (file == nullptr) return;
  std::fclose(file->stream);
  delete file;
}

bool SeekStream(std::FILE* f, int64_t offset, int origin) {
  return ::fseeko(f, static_cast<off_t>(offset), origin) == 0;
}

int64_t StreamSize(std::FILE* f) {
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool GetStreamVersion(std::FILE* f, FileVersion* out) {
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0) return false;
  out->size = static_cast<int64_t>(st.st_size);
  out->writeTime =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

SystemError SaveSystemError() { return {errno, 0}; }

void RestoreSystemError(const SystemError& e) { errno = e.error; }

void ClearSystemError() { errno = 0; }

void SetChangedFileError() { errno = ESTALE; }

void SetOverflowError() { errno = EOVERFLOW; }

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

void* AllocateAligned(size_t size, size_t alignment) {
  void* block = nullptr;
  return ::posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void FreeAligned(void* block) { std::free(block); }

char PathSeparator() { return '/'; }

size_t MaxPathSize() { return PATH_MAX; }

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

bool IsAnsiLeadByte(unsigned char) { return false; }

bool IsAnsiSuperscriptDigit(const char* p, size_t len) {
  if (len != 1) return false;
  auto c = static_cast<unsigned char>(p[0]);
  return c == 0xB9 || c == 0xB2 || c == 0xB3;
}

struct CodePageConverter {
  iconv_t cd;
};

CodePageConverter* OpenCodePageConverter(int codePage) {
  if (codePage <= 0) return nullptr;
  char name[32];
  if (!text::IconvCodePageName(codePage, name, sizeof(name))) return nullptr;
  iconv_t cd = ::iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  auto* converter = new (std::nothrow) CodePageConverter{cd};
  if (converter == nullptr) ::iconv_close(cd);
  return converter;
}

void CloseCodePageConverter(CodePageConverter* converter) {
  if (converter == nullptr) return;
  ::iconv_close(converter->cd);
  delete converter;
}

ptrdiff_t CodePageToUtf8(CodePageConverter* converter, const char* in,
                         size_t len, char* out, size_t size, char replacement) {
  if (converter == nullptr) return -1;
  iconv_t cd = converter->cd;
  // Each text starts in the initial shift state, whatever the last one left.
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  size_t srcLeft = len;
  char* dst = out;
  size_t dstLeft = size;
  bool ok = true;
  while (ok) {
    size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r != static_cast<size_t>(-1)) {
      // End of input: a stateful code page may still owe its final shift.
      ok = ::iconv(cd, nullptr, nullptr, &dst, &dstLeft) !=
           static_cast<size_t>(-1);
      break;
    }
    if ((errno != EILSEQ && errno != EINVAL) || dstLeft == 0) {
      ok = false;
      break;
    }
    // One byte that starts no character here: replace it, resume after it.
    if (replacement == '\0') {
      // Its Latin-1 code point, as Windows reads a byte it has no
      // character for.
      unsigned char b = static_cast<unsigned char>(*src);
      if (b >= 0x80) {
        if (dstLeft < 2) {
          ok = false;
          break;
        }
        *dst++ = static_cast<char>(0xC0 | (b >> 6));
        *dst++ = static_cast<char>(0x80 | (b & 0x3F));
        dstLeft -= 2;
      } else {
        *dst++ = static_cast<char>(b);
        --dstLeft;
      }
    } else {
      *dst++ = replacement;
      --dstLeft;
    }
    ++src;
    --srcLeft;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return ok ? static_cast<ptrdiff_t>(dst - out) : -1;
}

}  // namespace vusk::platform
