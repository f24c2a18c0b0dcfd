#include <windows.h>
// After windows.h:
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/aligned_buffer.h"
#include "platform/wide_win32.h"
#include "tools/vusk/os/command_line.h"
#include "tools/vusk/os/console.h"
#include "tools/vusk/os/destination.h"
#include "tools/vusk/os/file_time.h"
#include "tools/vusk/os/files.h"
#include "tools/vusk/os/names.h"
#include "tools/vusk/os/programs.h"
#include "tools/vusk/os/system_error.h"

namespace vusk::cli {

namespace {

std::wstring Widen(std::string_view utf8) {
  return platform::Widen(utf8, CP_UTF8);
}

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

DateTime DecodeFileTime(int32_t fileTime) {
  DateTime t;
  uint32_t v = static_cast<uint32_t>(fileTime);
  t.Year = static_cast<int>((v >> 25) & 0x7F) + 1980;
  t.Month = static_cast<int>((v >> 21) & 0x0F);
  t.Day = static_cast<int>((v >> 16) & 0x1F);
  t.Hour = static_cast<int>((v >> 11) & 0x1F);
  t.Minute = static_cast<int>((v >> 5) & 0x3F);
  t.Second = static_cast<int>(v & 0x1F) * 2;
  return t;
}

bool ListingTimeSeconds(int32_t fileTime, int64_t* unixSeconds) {
  uint32_t v = static_cast<uint32_t>(fileTime);
  FILETIME local;
  FILETIME utc;
  // The inverse of the module's FileTimeToLocalFileTime, so the file shows
  // what the listing shows. A field that names no date (month 0, say) has
  // no time to give.
  if (!DosDateTimeToFileTime(static_cast<WORD>(v >> 16),
                             static_cast<WORD>(v & 0xFFFF), &local) ||
      !LocalFileTimeToFileTime(&local, &utc)) {
    return false;
  }
  int64_t ticks = static_cast<int64_t>(
      (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime);
  *unixSeconds = (ticks - 116444736000000000LL) / 10000000LL;
  return true;
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void SetStdoutBinary() { _setmode(_fileno(stdout), _O_BINARY); }

namespace {

// `n` bytes to the descriptor in as few writes as it takes.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n != 0) {
    unsigned chunk = n < 0x40000000 ? static_cast<unsigned>(n) : 0x40000000u;
    int written = _write(fd, p, chunk);
    if (written <= 0) return false;
    p += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool WriteTextBlock(std::FILE* file, std::string_view text) {
  // Pending bytes go out in the stream's own mode before it changes. The
  // block then goes past the stream, straight to its descriptor: the C
  // library would send what does not fill its small buffer a byte at a
  // time.
  if (std::fflush(file) != 0) return false;
  int fd = _fileno(file);
  int mode = _setmode(fd, _O_BINARY);
  if (mode == -1) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
  }
  bool ok;
  if (mode & _O_TEXT) {
    // Converted into one aligned block, kept for the next call: the lines
    // between line ends are copied whole.
    thread_local platform::AlignedBuffer crlf;
    size_t ends =
        static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    size_t size = text.size() + ends;
    if (crlf.Size() < size) crlf = platform::AlignedBuffer(size);
    if (size != 0 && !crlf) {
      _setmode(fd, mode);
      errno = ENOMEM;
      return false;
    }
    char* out = crlf.Chars();
    for (size_t at = 0; at < text.size();) {
      const void* end = std::memchr(text.data() + at, '\n', text.size() - at);
      size_t stop =
          end != nullptr
              ? static_cast<size_t>(static_cast<const char*>(end) - text.data())
              : text.size();
      std::memcpy(out, text.data() + at, stop - at);
      out += stop - at;
      at = stop;
      if (end != nullptr) {
        *out++ = '\r';
        *out++ = '\n';
        ++at;
      }
    }
    ok = WriteAll(fd, crlf.Chars(), size);
  } else {
    ok = WriteAll(fd, text.data(), text.size());
  }
  _setmode(fd, mode);
  return ok;
}

// CommandLineToArgvW's rules without CommandLineToArgvW: it lives in
// shell32, whose loading (and what it loads in turn) would cost more than
// many a command takes.
std::vector<std::string> CommandLineWordsOf(const wchar_t* s) {
  std::vector<std::string> words;
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  // The program name runs to the next quote when it starts with one, else
  // to the first blank; nothing else is special in it.
  if (*s == L'"') {
    ++s;
    while (*s != L'\0' && *s++ != L'"') {
    }
  } else {
    while (*s != L'\0' && !blank(*s)) ++s;
  }
  while (blank(*s)) ++s;
  std::wstring word;
  while (*s != L'\0') {
    word.clear();
    // 1 inside quotes, 0 outside; 2 for a moment in a run of quotes.
    int quotes = 0;
    size_t backslashes = 0;
    while (*s != L'\0' && (quotes == 1 || !blank(*s))) {
      if (*s != L'"') {
        backslashes = *s == L'\\' ? backslashes + 1 : 0;
        word.push_back(*s++);
        continue;
      }
      // 2n backslashes and a quote: n backslashes, and the quote counts;
      // 2n+1: n backslashes and a literal quote.
      word.resize(word.size() - backslashes / 2);
      if (backslashes % 2 == 1) {
        word.back() = L'"';
      } else {
        ++quotes;
      }
      backslashes = 0;
      // In a run of quotes every third is a literal one.
      for (++s; *s == L'"'; ++s) {
        if (++quotes == 3) {
          word.push_back(L'"');
          quotes = 0;
        }
      }
      if (quotes == 2) quotes = 0;
    }
    words.push_back(platform::Narrow(word, CP_UTF8));
    while (blank(*s)) ++s;
  }
  return words;
}

std::vector<std::string> CommandLineWords(int, char**) {
  return CommandLineWordsOf(GetCommandLineW());
}

bool ToModulePath(const std::string& userPath, std::string* out,
                  std::string* reason) {
  std::wstring wide = Widen(userPath);
  if (platform::NarrowExactly(wide, out)) return true;
  // As a file manager does for plug-ins without wide-character exports.
  DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (n == 0) {
    *reason = "outside the ANSI code page, and no short name: " +
              platform::SystemMessage(GetLastError());
    return false;
  }
  std::wstring shortPath(n, L'\0');
  n = GetShortPathNameW(wide.c_str(), shortPath.data(), n);
  shortPath.resize(n);
  if (n == 0 || !platform::NarrowExactly(shortPath, out)) {
    *reason = "outside the ANSI code page, and no short (8.3) name inside it";
    return false;
  }
  return true;
}

bool ToModuleText(const std::string& userText, std::string* out) {
  return platform::NarrowExactly(Widen(userText), out);
}

std::string ForDisplay(const std::string& userText) {
  return platform::Narrow(Widen(userText), CP_ACP);
}

std::u16string NameToUtf16(std::string_view name, int) {
  if (name.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, name.data(),
                              static_cast<int>(name.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                      w.data(), n);
  return std::u16string(w.begin(), w.end());
}

std::u16string UserTextToUtf16(std::string_view text, int) {
  std::wstring w = Widen(text);
  return std::u16string(w.begin(), w.end());
}

int SystemCodePage() { return static_cast<int>(GetACP()); }

std::string ErrnoReason(int error) { return std::strerror(error); }

SystemCause CauseOf(int, unsigned long lastError) {
  switch (lastError) {
    case 0:
      return SystemCause::kNone;
    case ERROR_FILE_INVALID:
      return SystemCause::kChanged;
    case ERROR_ARITHMETIC_OVERFLOW:
      return SystemCause::kOverflow;
    default:
      return SystemCause::kOther;
  }
}

std::string SystemReason(int, unsigned long lastError) {
  return platform::SystemMessage(static_cast<DWORD>(lastError));
}

std::string WhyNotReadable(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return platform::SystemMessage(GetLastError());
  }
  if (IsFolder(attributes)) return ErrnoReason(EISDIR);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return platform::SystemMessage(GetLastError());
  bool disk = GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  return disk ? std::string() : "not a regular file";
}

std::string WhyNotWritable(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (IsFolder(attributes)) return ErrnoReason(EISDIR);
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return platform::SystemMessage(GetLastError());
  }
  HANDLE h = CreateFileA(
      path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      exists ? OPEN_EXISTING : CREATE_NEW,
      exists ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return platform::SystemMessage(GetLastError());
  CloseHandle(h);
  return {};
}

namespace {

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The tool's temporary names: ".vusk-" and eight hex digits, ".tmp".
bool IsTempName(const char* name) {
  if (std::strncmp(name, ".vusk-", 6) != 0) return false;
  const char* p = name + 6;
  if (std::strspn(p, "0123456789abcdef") != 8) return false;
  return std::strcmp(p + 8, ".tmp") == 0;
}

constexpr size_t kTempNameLength = 18;  // ".vusk-XXXXXXXX.tmp"

// Characters of a full path that the system's file calls take (MAX_PATH
// with its zero); a longer one is refused.
constexpr size_t kLongestPath = MAX_PATH - 1;

// A temporary name of `length` (2 or more) characters at most: the tool's
// pattern where it fits, else "~" and hex digits, so that no file whose own
// name fits loses its place to its temporary.
std::string FreshTempName(size_t length = kTempNameLength) {
  static unsigned counter = 0;
  unsigned n = static_cast<unsigned>(GetTickCount64()) ^
               (static_cast<unsigned>(GetCurrentProcessId()) << 16) ^
               (++counter * 2654435761u);
  char name[32];
  if (length >= kTempNameLength) {
    std::snprintf(name, sizeof(name), ".vusk-%08x.tmp", n);
  } else {
    std::snprintf(name, sizeof(name), "~%08x", n);
    if (length < 9) name[length] = '\0';
  }
  return name;
}

// Characters of `name` in the ANSI code page, as the system counts them.
size_t NameChars(std::string_view name) {
  if (name.empty()) return 0;
  int n = MultiByteToWideChar(CP_ACP, 0, name.data(),
                              static_cast<int>(name.size()), nullptr, 0);
  return n > 0 ? static_cast<size_t>(n) : name.size();
}

// Characters of the full path of the folder at `folderPath` (a module path
// ending in a separator, or "" for the current folder), its closing
// separator included. Asked of the system once for a run of entries in one
// folder.
size_t FolderPathChars(const std::string& folderPath) {
  thread_local std::string lastPath = "\n";
  thread_local size_t lastChars = 0;
  if (folderPath == lastPath) return lastChars;
  std::wstring wide = platform::Widen(folderPath, CP_ACP);
  if (wide.empty()) wide = L".";
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // The length with its zero; without a full path, the path as it is.
  size_t chars = n != 0 ? n - 1 : wide.size();
  if (folderPath.empty() || n == 0) ++chars;  // the separator after it
  lastPath = folderPath;
  lastChars = chars;
  return chars;
}

// Characters left for a name in the folder at `folderPath`.
size_t NameRoom(const std::string& folderPath) {
  size_t used = FolderPathChars(folderPath);
  return used < kLongestPath ? kLongestPath - used : 0;
}

// Opens a folder without FILE_SHARE_DELETE: while it is held, neither it
// nor a folder above it can be renamed or removed, so the paths below stay
// what they were checked to be.
HANDLE HoldFolder(const std::string& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileA(path.empty() ? "." : path.c_str(),
                     FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     flags, nullptr);
}

// What the console handler, on its own thread, removes: the pending file's
// handle and name. Whoever takes the handle closes it and deletes the file.
void* volatile g_pending = INVALID_HANDLE_VALUE;
char g_pendingPath[2 * MAX_PATH];  // a double-byte code page's bytes

void* TakePending() {
  return InterlockedExchangePointer(&g_pending, INVALID_HANDLE_VALUE);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  HANDLE pending = TakePending();
  if (pending != INVALID_HANDLE_VALUE) {
    CloseHandle(pending);
    // The module opens its files with delete sharing: the name goes now,
    // the file with the module's handle.
    DeleteFileA(g_pendingPath);
  }
  // The progress line's own handler, installed later, has run first and
  // ended its line. The system's default handler then ends the process as
  // it ends any interrupted console program, so a batch loop sees it.
  return FALSE;
}

}  // namespace

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

DestFolder::~DestFolder() {
  if (handle_ != -1) CloseHandle(H(handle_));
}

DestFolder::DestFolder(DestFolder&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

DestFolder& DestFolder::operator=(DestFolder&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(H(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

bool DestFolder::OpenRoot(const std::string& modulePath, std::string* reason) {
  HANDLE h = HoldFolder(modulePath, true);
  if (h == INVALID_HANDLE_VALUE) {
    *reason = platform::SystemMessage(GetLastError());
    return false;
  }
  *this = DestFolder();
  handle_ = reinterpret_cast<intptr_t>(h);
  path_ = modulePath;
  if (!path_.empty() && path_.back() != '\\' && path_.back() != '/') {
    path_.push_back('\\');
  }
  return true;
}

DestFolder::Child DestFolder::OpenChild(const std::string& name,
                                        DestFolder* out,
                                        std::string* reason) const {
  std::string path = path_ + name;
  bool created = CreateDirectoryA(path.c_str(), nullptr) != 0;
  DWORD error = created ? ERROR_SUCCESS : GetLastError();
  if (!created && error != ERROR_ALREADY_EXISTS) {
    *reason = platform::SystemMessage(error);
    return Child::kFailed;
  }
  HANDLE h = HoldFolder(path, false);
  if (h == INVALID_HANDLE_VALUE) {
    *reason = platform::SystemMessage(GetLastError());
    return Child::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    *reason = platform::SystemMessage(GetLastError());
    CloseHandle(h);
    return Child::kFailed;
  }
  // A link or a junction is never gone through, whatever it points to.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    return Child::kLink;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(h);
    *reason = ErrnoReason(ENOTDIR);
    return Child::kFailed;
  }
  *out = DestFolder();
  out->handle_ = reinterpret_cast<intptr_t>(h);
  out->path_ = path + "\\";
  return created ? Child::kCreated : Child::kOpened;
}

bool DestFolder::Has(const std::string& name) const {
  return GetFileAttributesA((path_ + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DestFolder::RemoveEmptyChild(const std::string& name) const {
  return RemoveDirectoryA((path_ + name).c_str()) != 0;
}

size_t DestFolder::RemoveStaleTemps() const {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((path_ + ".vusk-*.tmp").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  size_t removed = 0;
  do {
    // A running vusk holds its own without delete sharing: that one stays.
    if (IsTempName(data.cFileName) &&
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        DeleteFileA((path_ + data.cFileName).c_str())) {
      ++removed;
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return removed;
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Create(const DestFolder& folder, const DestFolder* spare,
                         std::string* reason) {
  Discard();
  // The temporary goes where a name of the tool's pattern fits: the
  // entry's folder, else `spare` (a folder above it, on the same volume,
  // from which the rename moves it down), else the entry's folder under as
  // short a name as the folder has room for, which the entry's own name,
  // if it fits at all, needs as well.
  const DestFolder* in = &folder;
  size_t room = NameRoom(folder.path_);
  if (room < kTempNameLength && spare != nullptr &&
      NameRoom(spare->path_) >= kTempNameLength) {
    in = spare;
    room = kTempNameLength;
  }
  DWORD error = room == 0 ? ERROR_FILENAME_EXCED_RANGE : ERROR_FILE_EXISTS;
  // Of one character, the hex digits in turn from a random one, so that
  // one is found while any is free.
  auto digit = static_cast<unsigned>(GetTickCount64());
  for (int attempt = 0; room != 0 && attempt < 100; ++attempt) {
    std::string name = room == 1
                           ? std::string(1, "0123456789abcdef"[digit++ % 16])
                           : FreshTempName(room);
    std::string path = in->path_ + name;
    if (path.size() >= sizeof(g_pendingPath)) {
      error = ERROR_FILENAME_EXCED_RANGE;
      break;
    }
    // Held without delete sharing while the module writes it: another
    // run's clean-up cannot remove it. Without delete access of its own,
    // so that a module opening it without delete sharing still can.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      folder_ = &folder;
      handle_ = reinterpret_cast<intptr_t>(h);
      tempName_ = name;
      modulePath_ = path;
      std::memcpy(g_pendingPath, path.c_str(), path.size() + 1);
      g_pending = h;
      return true;
    }
    error = GetLastError();
    // A folder of that name refuses access.
    if (error == ERROR_ACCESS_DENIED && in->Has(name)) continue;
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  *reason = platform::SystemMessage(error);
  return false;
}

bool PendingFile::Holds(uint64_t size, std::string* reason) const {
  LARGE_INTEGER got;
  if (!GetFileSizeEx(H(handle_), &got)) {
    *reason = platform::SystemMessage(GetLastError());
    return false;
  }
  if (static_cast<uint64_t>(got.QuadPart) == size) return true;
  *reason = "the written file does not hold the entry's bytes";
  return false;
}

bool PendingFile::SetTime(int64_t unixSeconds, std::string* reason) {
  // 100-ns intervals since 1601; earlier times have no FILETIME.
  int64_t ticks = unixSeconds * 10000000LL + 116444736000000000LL;
  if (ticks < 0) return true;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  if (SetFileTime(H(handle_), nullptr, &t, &t)) return true;
  *reason = platform::SystemMessage(GetLastError());
  return false;
}

PendingFile::Placed PendingFile::Place(const std::string& name,
                                       bool keepExisting, std::string* reason) {
  HANDLE h = H(handle_);
  handle_ = -1;
  // Taken from the interrupt handler first; if it has it, the process is
  // ending and the handler removes it.
  if (TakePending() != h) {
    *reason = "interrupted";
    return Placed::kFailed;
  }
  CloseHandle(h);
  std::string to = folder_->path_ + name;
  // A link at `to` is replaced itself, as a rename does on POSIX.
  DWORD flags = keepExisting ? 0 : MOVEFILE_REPLACE_EXISTING;
  // A short temporary name may be the entry's own, which was free when the
  // file was made: the bytes have their name (at most its letter case
  // differs), and a failed rename must not remove them.
  bool already = _stricmp(modulePath_.c_str(), to.c_str()) == 0;
  if (already) flags = MOVEFILE_REPLACE_EXISTING;
  Placed placed = Placed::kPlaced;
  if (!MoveFileExA(modulePath_.c_str(), to.c_str(), flags) && !already) {
    DWORD error = GetLastError();
    placed = keepExisting && (error == ERROR_ALREADY_EXISTS ||
                              error == ERROR_FILE_EXISTS)
                 ? Placed::kKept
                 : Placed::kFailed;
    if (placed == Placed::kFailed) *reason = platform::SystemMessage(error);
    DeleteFileA(modulePath_.c_str());
  }
  tempName_.clear();
  folder_ = nullptr;
  modulePath_.clear();
  return placed;
}

bool PendingFile::CopyTo(std::FILE* out, std::string* reason, bool* outFailed) {
  *outFailed = false;
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(H(handle_), zero, nullptr, FILE_BEGIN)) {
    *reason = "cannot read the extracted bytes: " +
              platform::SystemMessage(GetLastError());
    return false;
  }
  platform::AlignedBuffer buffer(256 * 1024);
  if (!buffer) {
    *reason = "cannot read the extracted bytes: " +
              platform::SystemMessage(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(H(handle_), buffer.Data(), static_cast<DWORD>(buffer.Size()),
                  &got, nullptr)) {
      *reason = "cannot read the extracted bytes: " +
                platform::SystemMessage(GetLastError());
      return false;
    }
    if (got == 0) return true;
    if (std::fwrite(buffer.Data(), 1, got, out) != got) {
      *outFailed = true;
      return false;
    }
  }
}

void PendingFile::Discard() {
  if (handle_ == -1) return;
  HANDLE h = H(handle_);
  handle_ = -1;
  // Taken by the interrupt handler: it deletes it, and the process ends.
  if (TakePending() != h) return;
  CloseHandle(h);
  DeleteFileA(modulePath_.c_str());
  tempName_.clear();
  folder_ = nullptr;
  modulePath_.clear();
}

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool MakeFolders(const std::string& userPath, std::string* reason) {
  std::wstring path = Widen(userPath);
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') &&
         path[path.size() - 2] != L':') {
    path.pop_back();
  }
  if (IsFolder(GetFileAttributesW(path.c_str()))) return true;
  // Every prefix ending before a separator, then the whole path.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != L'\\' && path[i] != L'/') continue;
    std::wstring prefix = path.substr(0, i);
    if (IsFolder(GetFileAttributesW(prefix.c_str()))) continue;
    if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
      DWORD error = GetLastError();
      if (IsFolder(GetFileAttributesW(prefix.c_str()))) continue;
      if (i < path.size() && error != ERROR_ALREADY_EXISTS) continue;
      *reason = error == ERROR_ALREADY_EXISTS ? ErrnoReason(ENOTDIR)
                                              : platform::SystemMessage(error);
      return false;
    }
  }
  return true;
}

NewFolder MakeNewFolder(const std::string& userPath, std::string* reason) {
  if (CreateDirectoryW(Widen(userPath).c_str(), nullptr)) {
    return NewFolder::kCreated;
  }
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return NewFolder::kTaken;
  }
  *reason = platform::SystemMessage(error);
  return NewFolder::kFailed;
}

bool MakeScratchFolder(std::string* path, std::string* reason) {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) {
    *reason = "no folder for temporary files";
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring dir = std::wstring(temp, n) + L"vusk-" +
                       std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(GetTickCount() + attempt);
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      if (ToModulePath(platform::Narrow(dir, CP_UTF8), path, reason))
        return true;
      RemoveDirectoryW(dir.c_str());
      return false;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      *reason = platform::SystemMessage(GetLastError());
      return false;
    }
  }
  *reason = "no unused name for a temporary folder";
  return false;
}

void RemovePath(const std::string& path) {
  if (IsFolder(GetFileAttributesA(path.c_str()))) {
    RemoveDirectoryA(path.c_str());
  } else {
    DeleteFileA(path.c_str());
  }
}

std::string WhyPathTooLong(const std::string& moduleDir,
                           std::string_view name) {
  size_t n = FolderPathChars(moduleDir) + NameChars(name);
  if (n <= kLongestPath) return {};
  return "its path would be " + std::to_string(n) +
         " characters long, and Windows takes at most " +
         std::to_string(kLongestPath);
}

uint64_t FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    return 0;
  }
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

namespace {

volatile LONG lineOpen = 0;

BOOL WINAPI EndLineOnInterrupt(DWORD) {
  if (lineOpen) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\r\n", 2, &written, nullptr);
  }
  return FALSE;  // the default handler ends the process
}

}  // namespace

void SetInterruptLineEnd(bool on) {
  static bool installed = false;
  lineOpen = on ? 1 : 0;
  if (on && !installed) {
    installed = true;
    SetConsoleCtrlHandler(&EndLineOnInterrupt, TRUE);
  }
}

bool ReadWholeFile(const std::string& userPath, std::string* text,
                   std::string* reason) {
  std::FILE* f = stdin;
  if (userPath == "-") {
    _setmode(_fileno(stdin), _O_BINARY);
  } else {
    f = _wfopen(Widen(userPath).c_str(), L"rb");
  }
  if (f == nullptr) {
    *reason = platform::SystemMessage(GetLastError());
    return false;
  }
  platform::AlignedBuffer buffer(65536);
  size_t n;
  while (buffer && (n = std::fread(buffer.Data(), 1, buffer.Size(), f)) > 0) {
    text->append(buffer.Chars(), n);
  }
  bool ok = buffer && !std::ferror(f);
  if (!ok) *reason = ErrnoReason(buffer ? errno : ENOMEM);
  if (f != stdin) std::fclose(f);
  return ok;
}

// Double Commander on Windows keeps its settings in the profile, not below
// a home folder from an account database.
std::string AccountHomeFolder() { return {}; }

std::vector<RunningProgram> ProgramsNamed(const std::string&) { return {}; }

bool FileModeOf(const std::string& path, uint32_t* mode) {
  DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  *mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  return true;
}

uint32_t NewFileMode() { return 0666; }

bool ReplaceFileContents(const std::string& path, std::string_view data,
                         uint32_t, std::string* error) {
  std::wstring target = Widen(path);
  std::wstring temp = target + L".vusk-" +
                      std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(GetTickCount64());
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = "cannot create a file beside " + path + ": " +
             platform::SystemMessage(GetLastError());
    return false;
  }
  bool ok = true;
  for (size_t at = 0; ok && at < data.size();) {
    DWORD chunk = static_cast<DWORD>(
        data.size() - at < 0x40000000 ? data.size() - at : 0x40000000);
    DWORD written = 0;
    ok =
        WriteFile(h, data.data() + at, chunk, &written, nullptr) && written > 0;
    at += written;
  }
  ok = ok && FlushFileBuffers(h);
  DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  if (ok && !MoveFileExW(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    err = GetLastError();
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    *error = "cannot write " + path + ": " + platform::SystemMessage(err);
  }
  return ok;
}

namespace {

// The copy of standard input, removed when the tool exits. The module opens
// packages sharing reads only, so the copy cannot stay open with delete
// access (FILE_FLAG_DELETE_ON_CLOSE) while the module reads it.
struct StdinCopy {
  std::wstring Path;
  ~StdinCopy() {
    if (!Path.empty()) DeleteFileW(Path.c_str());
  }
};

}  // namespace

namespace {

// The path of a file that standard input already is, or empty.
std::wstring StdinFilePath() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == INVALID_HANDLE_VALUE || in == nullptr ||
      GetFileType(in) != FILE_TYPE_DISK) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(
      in, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  // "\\?\C:\x" is C:\x; other forms are copied instead.
  if (path.rfind(L"\\\\?\\", 0) != 0 || path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    return {};
  }
  return path.substr(4);
}

}  // namespace

bool StdinAsPackage(std::string* modulePath, std::string* reason) {
  static StdinCopy copy;
  static std::wstring inPlace;
  if (copy.Path.empty() && inPlace.empty()) inPlace = StdinFilePath();
  if (!inPlace.empty()) {
    return ToModulePath(platform::Narrow(inPlace, CP_UTF8), modulePath, reason);
  }
  if (copy.Path.empty()) {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) {
      *reason = "no folder for temporary files";
      return false;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring path;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE;
         ++attempt) {
      path = std::wstring(temp, n) + L"vusk-stdin-" +
             std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(GetTickCount() + attempt) + L".vusk";
      h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY, nullptr);
      if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
        break;
      }
    }
    if (h == INVALID_HANDLE_VALUE) {
      *reason = "cannot keep a copy of standard input: " +
                platform::SystemMessage(GetLastError());
      return false;
    }
    copy.Path = path;
    _setmode(_fileno(stdin), _O_BINARY);
    platform::AlignedBuffer buffer(1 << 20);
    size_t got;
    bool ok = static_cast<bool>(buffer);
    if (!ok) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    bool tooLong = false;
    uint64_t total = 0;
    while (ok &&
           (got = std::fread(buffer.Data(), 1, buffer.Size(), stdin)) > 0) {
      total += got;
      if (total > kLargestStdinPackage) {
        tooLong = true;
        break;
      }
      DWORD written = 0;
      ok = WriteFile(h, buffer.Data(), static_cast<DWORD>(got), &written,
                     nullptr) &&
           written == got;
    }
    if (tooLong) {
      *reason =
          "standard input goes on past 2 GiB, where a package's positions end";
      ok = false;
    } else if (ok && std::ferror(stdin)) {
      *reason = "cannot read standard input: " + ErrnoReason(errno);
      ok = false;
    } else if (!ok) {
      *reason = "cannot keep a copy of standard input: " +
                platform::SystemMessage(GetLastError());
    }
    CloseHandle(h);
    if (!ok) {
      DeleteFileW(path.c_str());
      copy.Path.clear();
      return false;
    }
  }
  return ToModulePath(platform::Narrow(copy.Path, CP_UTF8), modulePath, reason);
}

namespace {

// version.dll, for `vusk version` alone: imported, it is loaded (with what
// it imports) before every command, which under wine costs more than a
// listing of thousands of entries. Only the system's copy is taken.
struct VersionCalls {
  decltype(&GetFileVersionInfoSizeW) InfoSize = nullptr;
  decltype(&GetFileVersionInfoW) Info = nullptr;
  decltype(&VerQueryValueW) Query = nullptr;
};

const VersionCalls* LoadVersionCalls() {
  static const VersionCalls calls = [] {
    VersionCalls c;
    HMODULE lib =
        LoadLibraryExW(L"version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (lib == nullptr) return c;
    c.InfoSize = reinterpret_cast<decltype(c.InfoSize)>(reinterpret_cast<void*>(
        GetProcAddress(lib, "GetFileVersionInfoSizeW")));
    c.Info = reinterpret_cast<decltype(c.Info)>(
        reinterpret_cast<void*>(GetProcAddress(lib, "GetFileVersionInfoW")));
    c.Query = reinterpret_cast<decltype(c.Query)>(
        reinterpret_cast<void*>(GetProcAddress(lib, "VerQueryValueW")));
    return c;
  }();
  return calls.InfoSize && calls.Info && calls.Query ? &calls : nullptr;
}

}  // namespace

std::string ModuleVersionRecord(const std::string& moduleFile) {
  const VersionCalls* api = LoadVersionCalls();
  if (api == nullptr) return {};
  std::wstring file = Widen(moduleFile);
  DWORD ignored = 0;
  DWORD size = api->InfoSize(file.c_str(), &ignored);
  if (size == 0) return {};
  std::string block(size, '\0');
  if (!api->Info(file.c_str(), 0, size, block.data())) return {};
  std::string text;
  void* value = nullptr;
  UINT length = 0;
  if (api->Query(block.data(), L"\\", &value, &length) &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    text += "  version " + std::to_string(HIWORD(fixed->dwFileVersionMS)) +
            "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
            std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
            std::to_string(LOWORD(fixed->dwFileVersionLS)) + "\n";
  }
  struct Translation {
    WORD language;
    WORD codePage;
  };
  if (!api->Query(block.data(), L"\\VarFileInfo\\Translation", &value,
                  &length) ||
      length < sizeof(Translation)) {
    return text;
  }
  const auto* t = static_cast<const Translation*>(value);
  wchar_t prefix[64];
  swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", t->language,
           t->codePage);
  for (const wchar_t* key : {L"FileDescription", L"FileVersion", L"ProductName",
                             L"ProductVersion", L"LegalCopyright"}) {
    std::wstring query = std::wstring(prefix) + key;
    if (api->Query(block.data(), query.c_str(), &value, &length) &&
        length > 0) {
      std::wstring v(static_cast<const wchar_t*>(value));
      text += "  " + platform::Narrow(key, CP_UTF8) + ": " +
              platform::Narrow(v, CP_UTF8) + "\n";
    }
  }
  return text;
}

}  // namespace vusk::cli
