// Win32 implementation of the OS layer.
// rand_s is declared only with this set before the C library's headers.
#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <stdlib.h>
#include <windows.h>

#include <cerrno>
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
  // Rounded down, also before 1970.
  int64_t since = ticks - kUnixEpochInFileTime;
  stamp.unixTime = since / 10000000LL - (since % 10000000LL < 0 ? 1 : 0);
  return stamp;
}

void MakeDirectory(const char* path) {
  if (path != nullptr && path[0] != '\0') CreateDirectoryA(path, nullptr);
}

bool RemoveFile(const char* path) { return DeleteFileA(path) != 0; }

namespace {

// The C runtime's sharing for "wb", and deletion allowed too, so that a file
// being written can be removed by name (an interrupted tool does).
constexpr DWORD kDestinationSharing =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE CreateDestination(const char* path, DWORD disposition) {
  return CreateFileA(
      path, GENERIC_WRITE, kDestinationSharing, nullptr, disposition,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes the link at `path` (a file or a folder link, never what it points
// to) and creates a new file there; CREATE_NEW fails rather than open what
// reappears in between.
HANDLE ReplaceWithNewFile(const char* path, bool folderLink) {
  bool removed =
      folderLink ? RemoveDirectoryA(path) != 0 : DeleteFileA(path) != 0;
  if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return INVALID_HANDLE_VALUE;
  }
  return CreateDestination(path, CREATE_NEW);
}

}  // namespace

std::FILE* OpenDestination(const char* path) {
  if (path == nullptr) return nullptr;
  DWORD attributes = GetFileAttributesA(path);
  HANDLE h = INVALID_HANDLE_VALUE;
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    h = ReplaceWithNewFile(path, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } else {
    // Opened without truncation first: a file with other names is only
    // known once it is open, and truncating it would change them too. A
    // file created here is new: nothing to check, nothing to truncate.
    h = CreateDestination(path, OPEN_ALWAYS);
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && existed &&
        GetFileType(h) == FILE_TYPE_DISK) {
      bool known = GetFileInformationByHandle(h, &info) != 0;
      if (known && (info.nNumberOfLinks > 1 ||
                    (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        bool folderLink = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        CloseHandle(h);
        h = ReplaceWithNewFile(path, folderLink);
      } else if (!known || !SetEndOfFile(h)) {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
      }
    }
  }
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) _close(fd);  // closes the handle too
  return f;
}

bool SetStreamTime(std::FILE* f, const FileStamp& stamp) {
  if (!stamp.valid || std::fflush(f) != 0) return false;
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE) return false;
  int64_t ticks = stamp.unixTime * 10000000LL + kUnixEpochInFileTime;
  if (ticks < 0) return false;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return SetFileTime(h, nullptr, &t, &t) != 0;
}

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

bool GetUserConfigPath(char*, size_t) { return false; }

bool IsRegularFile(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

struct ScratchFile {
  char path[MAX_PATH];
  std::FILE* stream;
};

namespace {

// 32 random bits for a file name; the clock and a counter when the system
// source fails, since a clash only costs another try.
uint32_t RandomName() {
  unsigned int r = 0;
  if (rand_s(&r) == 0) return r;
  static uint32_t counter = 0;
  return static_cast<uint32_t>(GetTickCount64()) ^
         (GetCurrentProcessId() << 16) ^ (++counter * 2654435761u);
}

}  // namespace

ScratchFile* CreateScratchFile(const char* dir) {
  auto* file = new (std::nothrow) ScratchFile{};
  if (file == nullptr) return nullptr;
  size_t dirLen = std::strlen(dir);
  bool needSep =
      dirLen == 0 || (dir[dirLen - 1] != '\\' && dir[dirLen - 1] != '/');
  // "vusk-" + 8 hex digits + ".tmp"
  if (dirLen + (needSep ? 1 : 0) + 17 + 1 > sizeof(file->path)) {
    delete file;
    return nullptr;
  }
  // CREATE_NEW never opens an existing file, link or device name: a clash
  // with someone else's file only makes us pick another name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::snprintf(file->path, sizeof(file->path), "%s%svusk-%08lx.tmp", dir,
                  needSep ? "\\" : "",
                  static_cast<unsigned long>(RandomName()));
    HANDLE h = CreateFileA(file->path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      break;
    }
    int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileA(file->path);
      break;
    }
    file->stream = _fdopen(fd, "wb");
    if (file->stream == nullptr) {
      _close(fd);
      DeleteFileA(file->path);
      break;
    }
    return file;
  }
  delete file;
  return nullptr;
}

std::FILE* ScratchStream(ScratchFile* file) { return file->stream; }

size_t ReadScratchProfileString(ScratchFile* file, const char* section,
                                const char* key, const char* fallback,
                                char* out, size_t size) {
  // The profile call opens the file by name, for reading only.
  if (file->stream != nullptr) {
    std::fclose(file->stream);
    file->stream = nullptr;
  }
  return ReadProfileString(section, key, fallback, out, size, file->path);
}

void CloseScratchFile(ScratchFile* file) {
  if (file == nullptr) return;
  if (file->stream != nullptr) std::fclose(file->stream);
  DeleteFileA(file->path);
  delete file;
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

// Asked for each entry read, twice: the two calls that answer just this,
// not GetFileInformationByHandle, which also asks the volume for its serial
// number (a hundred times as long under wine).
bool GetStreamVersion(std::FILE* f, FileVersion* out) {
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  LARGE_INTEGER size;
  FILETIME written;
  if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &size) ||
      !GetFileTime(h, nullptr, nullptr, &written)) {
    return false;
  }
  out->size = static_cast<int64_t>(size.QuadPart);
  out->writeTime = static_cast<int64_t>(
      (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime);
  return true;
}

SystemError SaveSystemError() { return {errno, GetLastError()}; }

void RestoreSystemError(const SystemError& e) {
  errno = e.error;
  SetLastError(e.lastError);
}

void ClearSystemError() {
  errno = 0;
  SetLastError(ERROR_SUCCESS);
}

void SetChangedFileError() {
  errno = EIO;
  SetLastError(ERROR_FILE_INVALID);
}

void SetOverflowError() {
  errno = EOVERFLOW;
  SetLastError(ERROR_ARITHMETIC_OVERFLOW);
}

// The copies and the reads run through the package stream here.
uint64_t CopyFileRange(std::FILE*, int64_t, std::FILE*, int64_t, uint64_t) {
  return 0;
}

struct Sink {};

Sink* OpenSink() { return nullptr; }

void CloseSink(Sink*) {}

uint64_t SendToSink(Sink*, std::FILE*, int64_t, uint64_t) { return 0; }

struct PositionalReader {
  HANDLE handle;
  int64_t position;  // of the handle's own file pointer; -1 when not known
};

// A handle of its own on the same file (not the path, which may name
// another file by now): reads of one synchronous handle wait for each other.
PositionalReader* OpenPositionalReader(std::FILE* f) {
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE own = ReOpenFile(h, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          FILE_FLAG_SEQUENTIAL_SCAN);
  if (own == INVALID_HANDLE_VALUE) return nullptr;
  auto* reader = new (std::nothrow) PositionalReader{own, -1};
  if (reader == nullptr) CloseHandle(own);
  return reader;
}

void ClosePositionalReader(PositionalReader* reader) {
  if (reader == nullptr) return;
  CloseHandle(reader->handle);
  delete reader;
}

// The handle is this reader's alone, so its own file pointer serves: a read
// given an OVERLAPPED offset costs several times a plain one under wine.
size_t ReadAtPosition(PositionalReader* reader, int64_t offset, void* dst,
                      size_t n) {
  if (offset < 0) return 0;
  if (reader->position != offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(reader->handle, to, nullptr, FILE_BEGIN)) {
      reader->position = -1;
      errno = EIO;
      return 0;
    }
    reader->position = offset;
  }
  auto* out = static_cast<unsigned char*>(dst);
  size_t done = 0;
  while (done < n) {
    size_t left = n - done;
    DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(reader->handle, out + done, want, &got, nullptr)) {
      reader->position = -1;
      errno = EIO;
      break;
    }
    // At the end a synchronous read succeeds with nothing: no error, as
    // for the stream's own reads.
    if (got == 0) {
      SetLastError(ERROR_SUCCESS);
      break;
    }
    done += got;
    reader->position += got;
  }
  return done;
}

// Large pages need a privilege a file manager does not hold: ordinary
// committed pages.
void* AllocateHugeBlock() {
  return VirtualAlloc(nullptr, kHugeBlock, MEM_COMMIT | MEM_RESERVE,
                      PAGE_READWRITE);
}

void FreeHugeBlock(void* block) {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

// The C runtime's own: msvcrt has no aligned_alloc, and its free() must
// not see these blocks.
void* AllocateAligned(size_t size, size_t alignment) {
  return _aligned_malloc(size, alignment);
}

void FreeAligned(void* block) { _aligned_free(block); }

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

bool IsAnsiLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

bool IsAnsiSuperscriptDigit(const char* p, size_t len) {
  if (len == 0 || len > 4) return false;
  wchar_t w[4];
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, p,
                              static_cast<int>(len), w, 4);
  return n == 1 && (w[0] == 0xB9 || w[0] == 0xB2 || w[0] == 0xB3);
}

struct CodePageConverter {
  UINT codePage;
};

CodePageConverter* OpenCodePageConverter(int codePage) {
  if (codePage <= 0 || !IsValidCodePage(static_cast<UINT>(codePage))) {
    return nullptr;
  }
  return new (std::nothrow) CodePageConverter{static_cast<UINT>(codePage)};
}

void CloseCodePageConverter(CodePageConverter* converter) { delete converter; }

ptrdiff_t CodePageToUtf8(CodePageConverter* converter, const char* in,
                         size_t len, char* out, size_t size, char) {
  if (converter == nullptr) return -1;
  UINT codePage = converter->codePage;
  if (len == 0) return 0;
  if (len > 0x7fffffff || size > 0x7fffffff) return -1;
  int wide =
      MultiByteToWideChar(codePage, 0, in, static_cast<int>(len), nullptr, 0);
  if (wide <= 0) return -1;
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[wide]);
  if (!buffer) return -1;
  MultiByteToWideChar(codePage, 0, in, static_cast<int>(len), buffer.get(),
                      wide);
  int n = WideCharToMultiByte(CP_UTF8, 0, buffer.get(), wide, out,
                              static_cast<int>(size), nullptr, nullptr);
  return n > 0 ? n : -1;
}

}  // namespace vusk::platform
