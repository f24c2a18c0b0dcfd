// The OS layer's POSIX code that the Linux build and the WebAssembly build
// share (posix.cpp and web.cpp hold what differs): times, folders, the
// environment, scratch files, streams, the system error, aligned memory
// and code-page conversion through iconv.
#include <iconv.h>
#include <limits.h>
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

// Each early return hands back the stamp as first initialised. `valid` is set only after both stat
// and localtime_r succeed, and SetStreamTime tests it before anything else.
FileStamp GetFileStamp(const char* path) {
  FileStamp stamp{};
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return stamp;
  std::time_t t = st.st_mtime;
  std::tm local;
  if (::localtime_r(&t, &local) == nullptr) return stamp;
  stamp.valid = true;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become year 2024, month 1.
  stamp.year = static_cast<uint16_t>(local.tm_year + 1900);
  stamp.month = static_cast<uint16_t>(local.tm_mon + 1);
  stamp.day = static_cast<uint16_t>(local.tm_mday);
  stamp.hour = static_cast<uint16_t>(local.tm_hour);
  stamp.minute = static_cast<uint16_t>(local.tm_min);
  stamp.second = static_cast<uint16_t>(local.tm_sec);
  // The same instant without a time zone. SetStreamTime sets a file's time from this field alone,
  // not from the local calendar fields above.
  stamp.unixTime = static_cast<int64_t>(t);
  return stamp;
}

// The result is dropped, so a folder that already exists and one that could not be made look the
// same to the caller. Only the last component is created, and its parents must exist.
void MakeDirectory(const char* path) {
  if (path != nullptr && path[0] != '\0') ::mkdir(path, 0777);
}

bool RemoveFile(const char* path) { return ::unlink(path) == 0; }

bool SetStreamTime(std::FILE* f, const FileStamp& stamp) {
  // Flushed first, because buffered bytes written after futimens would move the modification time
  // to the present again.
  if (!stamp.valid || std::fflush(f) != 0) return false;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(stamp.unixTime);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::futimens(::fileno(f), times) == 0;
}

// A variable set to nothing counts as unset, which lets GetTempDirectory move on to its next
// choice.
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

// stat follows links, so a link to a regular file passes. A missing path gives false.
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
  // The length is tested first so that dir[dirLen - 1] is never read for an empty `dir`. For
  // "/tmp" the sum below is 4 + 1 + 12 = 17 bytes, the 12 including the terminator.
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
  // From here the stream owns the descriptor. Later failures must use fclose alone, since a close
  // as well would close it twice.
  std::FILE* f = ::fdopen(fd, "w+b");
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  auto* file = new (std::nothrow) ScratchFile{f};
  if (file == nullptr) std::fclose(f);
  return file;
}

// The stream is lent, not given: CloseScratchFile closes it, so a caller must not.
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

// Reads the size without moving the stream's position. Bytes still in the stream's own write
// buffer are not counted.
int64_t StreamSize(std::FILE* f) {
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// The time is held in nanoseconds, so two writes within one second can still differ. On failure
// `out` is left untouched.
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

// posix_memalign needs a power of two that is also a multiple of sizeof(void*), and any other
// alignment gives null here. It returns its error rather than setting errno.
void* AllocateAligned(size_t size, size_t alignment) {
  void* block = nullptr;
  return ::posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void FreeAligned(void* block) { std::free(block); }

char PathSeparator() { return '/'; }

size_t MaxPathSize() { return PATH_MAX; }

bool IsAnsiLeadByte(unsigned char) { return false; }

// Superscript one, two and three as single Latin-1 bytes. Their UTF-8 forms are two bytes long and
// so fail the length test.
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
  // iconv_open reports failure as -1 cast to its handle type, so a null test would miss it.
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

// Returns the number of bytes written, with no terminator added, or -1 for a null converter or
// output that does not fit. After -1, `out` may already hold part of the text.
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
    // iconv advances both pointers and lowers both counts even when it stops early, so the next
    // round resumes exactly where this one ended.
    size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r != static_cast<size_t>(-1)) {
      // End of input: a stateful code page may still owe its final shift.
      ok = ::iconv(cd, nullptr, nullptr, &dst, &dstLeft) !=
           static_cast<size_t>(-1);
      break;
    }
    // EILSEQ is an invalid sequence and EINVAL one cut off by the end of input; both leave at
    // least one byte at `src`. Any other error, such as E2BIG for a full buffer, ends the
    // conversion.
    if ((errno != EILSEQ && errno != EINVAL) || dstLeft == 0) {
      ok = false;
      break;
    }
    // One byte that starts no character here: replace it, resume after it.
    if (replacement == '\0') {
      // Its Latin-1 code point, as Windows reads a byte it has no
      // character for.
      unsigned char b = static_cast<unsigned char>(*src);
      // Bytes from 0x80 need two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9.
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
    // Each failed round uses up one input byte, so the loop ends. The reset that follows drops
    // whatever shift state the bad byte was met in.
    ++src;
    --srcLeft;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return ok ? static_cast<ptrdiff_t>(dst - out) : -1;
}

}  // namespace vusk::platform
