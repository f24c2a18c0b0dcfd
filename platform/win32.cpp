// Win32 implementation of the OS layer.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/copy_string.h"
#include "platform/platform.h"

namespace vusk::platform {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;

}  // namespace

FileStamp GetFileStamp(const char* path) {
  FileStamp stamp{};
  if (path == nullptr) return stamp;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return stamp;
  FILETIME written, local;
  SYSTEMTIME st;
  bool ok = GetFileTime(h, nullptr, nullptr, &written) &&
            FileTimeToLocalFileTime(&written, &local) &&
            FileTimeToSystemTime(&local, &st);
  CloseHandle(h);
  if (!ok) return stamp;
  stamp.valid = true;
  stamp.year = st.wYear;
  stamp.month = st.wMonth;
  stamp.day = st.wDay;
  stamp.hour = st.wHour;
  stamp.minute = st.wMinute;
  stamp.second = st.wSecond;
  int64_t ticks = (static_cast<int64_t>(written.dwHighDateTime) << 32) |
                  written.dwLowDateTime;
  stamp.unixTime = (ticks - kUnixEpochInFileTime) / 10000000LL;
  return stamp;
}

void MakeDirectory(const char* path) {
  if (path != nullptr && path[0] != '\0') CreateDirectoryA(path, nullptr);
}

bool RemoveFile(const char* path) { return DeleteFileA(path) != 0; }

bool GetModulePath(char* out, size_t size) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&GetModulePath), &self)) {
    return false;
  }
  if (size == 0 || size > 0x7fffffff) return false;
  DWORD n = GetModuleFileNameA(self, out, static_cast<DWORD>(size));
  // A result equal to the buffer size means the path was cut.
  return n != 0 && n < size;
}

bool GetEnvironment(const char* name, char* out, size_t size) {
  if (size == 0 || size > 0x7fffffff) return false;
  DWORD n = GetEnvironmentVariableA(name, out, static_cast<DWORD>(size));
  return n != 0 && n < size;
}

bool GetTempDirectory(char* out, size_t size) {
  return GetEnvironment("TEMP", out, size);
}

std::FILE* CreateUniqueTempFile(const char* dir, char* out, size_t size) {
  char path[MAX_PATH];
  // GetTempFileNameA creates the file with CREATE_NEW: an existing file or
  // link of the chosen name makes it pick another.
  if (GetTempFileNameA(dir, "vsk", 0, path) == 0) return nullptr;
  std::FILE* f = nullptr;
  if (CopyString(path, out, size)) f = std::fopen(path, "wb");
  if (f == nullptr) DeleteFileA(path);
  return f;
}

int ReadProfileInt(const char* section, const char* key, int fallback,
                   const char* file) {
  return static_cast<int>(GetPrivateProfileIntA(section, key, fallback, file));
}

size_t ReadProfileString(const char* section, const char* key,
                         const char* fallback, char* out, size_t size,
                         const char* file) {
  if (size == 0 || size > 0x7fffffff) return 0;
  return GetPrivateProfileStringA(section, key, fallback, out,
                                  static_cast<DWORD>(size), file);
}

bool SeekStream(std::FILE* f, int64_t offset, int origin) {
  return _fseeki64(f, offset, origin) == 0;
}

int64_t StreamSize(std::FILE* f) {
  return static_cast<int64_t>(_filelengthi64(_fileno(f)));
}

char PathSeparator() { return '\\'; }

size_t MaxPathSize() { return MAX_PATH; }

std::FILE* OpenRegularFile(const char* path) {
  // The C runtime's share mode for "rb". Opening a named pipe, the console or
  // a device does not wait; it is refused here before anything is read.
  HANDLE h =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return nullptr;
  }
  int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "rb");
  if (f == nullptr) _close(fd);  // closes the handle too
  return f;
}

ptrdiff_t CodePageToUtf8(int codePage, const char* in, size_t len, char* out,
                         size_t size, char) {
  if (codePage <= 0 || !IsValidCodePage(static_cast<UINT>(codePage))) return -1;
  if (len == 0) return 0;
  if (len > 0x7fffffff || size > 0x7fffffff) return -1;
  int wide = MultiByteToWideChar(static_cast<UINT>(codePage), 0, in,
                                 static_cast<int>(len), nullptr, 0);
  if (wide <= 0) return -1;
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[wide]);
  if (!buffer) return -1;
  MultiByteToWideChar(static_cast<UINT>(codePage), 0, in, static_cast<int>(len),
                      buffer.get(), wide);
  int n = WideCharToMultiByte(CP_UTF8, 0, buffer.get(), wide, out,
                              static_cast<int>(size), nullptr, nullptr);
  return n > 0 ? n : -1;
}

}  // namespace vusk::platform
