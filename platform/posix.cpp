// POSIX implementation of the OS layer.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/copy_string.h"
#include "platform/platform.h"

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

std::FILE* CreateUniqueTempFile(const char* dir, char* out, size_t size) {
  static const char kPattern[] = "vusk-XXXXXX";
  size_t dirLen = std::strlen(dir);
  bool needSep = dirLen == 0 || dir[dirLen - 1] != '/';
  size_t total = dirLen + (needSep ? 1 : 0) + sizeof(kPattern);
  if (total > size) return nullptr;
  std::memcpy(out, dir, dirLen);
  size_t pos = dirLen;
  if (needSep) out[pos++] = '/';
  std::memcpy(out + pos, kPattern, sizeof(kPattern));
  // mkstemp creates with O_CREAT|O_EXCL, so an existing file or link is never
  // opened.
  int fd = ::mkstemp(out);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    ::close(fd);
    ::unlink(out);
  }
  return f;
}

bool SeekStream(std::FILE* f, int64_t offset, int origin) {
  return ::fseeko(f, static_cast<off_t>(offset), origin) == 0;
}

int64_t StreamSize(std::FILE* f) {
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

char PathSeparator() { return '/'; }

}  // namespace vusk::platform
