// POSIX implementation of the OS layer.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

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

char PathSeparator() { return '/'; }

}  // namespace vusk::platform
