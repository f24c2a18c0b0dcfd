#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/aligned_buffer.h"
#include "platform/platform.h"
#include "platform/system_cause.h"
#include "platform/text.h"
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

// Converts from Windows code page `codePage` with the module's own
// converter; a byte the code page leaves undefined stands for its Latin-1
// code point, as Windows reads it.
std::u16string FromCodePage(std::string_view s, int codePage) {
  platform::CodePageConverter* converter =
      platform::OpenCodePageConverter(codePage);
  if (converter == nullptr) return text::Latin1ToUtf16(s);
  // A byte becomes at most four bytes of UTF-8.
  std::string utf8(4 * s.size() + 4, '\0');
  ptrdiff_t n = platform::CodePageToUtf8(converter, s.data(), s.size(),
                                         utf8.data(), utf8.size(), '\0');
  platform::CloseCodePageConverter(converter);
  std::u16string out;
  if (n < 0 || !text::Utf8ToUtf16(std::string_view(utf8.data(), n), &out)) {
    return text::Latin1ToUtf16(s);
  }
  return out;
}

}  // namespace

DateTime DecodeFileTime(int32_t fileTime) {
  DateTime t;
  // The Linux host's field is unsigned seconds since 1970.
  std::time_t seconds =
      static_cast<std::time_t>(static_cast<uint32_t>(fileTime));
  std::tm tm{};
  if (localtime_r(&seconds, &tm) == nullptr) return t;
  t.Year = tm.tm_year + 1900;
  t.Month = tm.tm_mon + 1;
  t.Day = tm.tm_mday;
  t.Hour = tm.tm_hour;
  t.Minute = tm.tm_min;
  t.Second = tm.tm_sec;
  return t;
}

bool ListingTimeSeconds(int32_t fileTime, int64_t* unixSeconds) {
  // The Linux host's field is unsigned seconds since 1970.
  *unixSeconds = static_cast<uint32_t>(fileTime);
  return true;
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

void SetStdoutBinary() {}

bool WriteTextBlock(std::FILE* file, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

std::vector<std::string> CommandLineWords(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool ToModulePath(const std::string& userPath, std::string* out, std::string*) {
  *out = userPath;
  return true;
}

bool ToModuleText(const std::string& userText, std::string* out) {
  *out = userText;
  return true;
}

std::string ForDisplay(const std::string& userText) { return userText; }

std::u16string NameToUtf16(std::string_view name, int codePage) {
  std::u16string out;
  if (text::Utf8ToUtf16(name, &out)) return out;
  return codePage == 0 ? text::Latin1ToUtf16(name)
                       : FromCodePage(name, codePage);
}

std::u16string UserTextToUtf16(std::string_view text, int codePage) {
  return NameToUtf16(text, codePage);
}

int SystemCodePage() { return 0; }

std::string ErrnoReason(int error) { return ErrnoText(error); }

SystemCause CauseOf(int errnoValue, unsigned long) {
  return ErrnoCause(errnoValue);
}

std::string SystemReason(int errnoValue, unsigned long) {
  return ErrnoReason(errnoValue);
}

std::string WhyNotReadable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return ErrnoReason(errno);
  if (S_ISDIR(st.st_mode)) return ErrnoReason(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // Non-blocking, so that a file swapped for a pipe meanwhile cannot hang.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrnoReason(errno);
  close(fd);
  return {};
}

std::string WhyNotWritable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ErrnoReason(EISDIR);
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ErrnoReason(errno);
    close(fd);
    return {};
  }
  if (errno != ENOENT) return ErrnoReason(errno);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoReason(errno);
  close(fd);
  unlink(path.c_str());
  return {};
}

namespace {

// What the signal handler may touch: fixed buffers and flags only.
volatile sig_atomic_t g_pendingFolder = -1;  // descriptor of its folder
char g_pendingName[NAME_MAX + 1];
// Set while a progress line without its end is on stderr.
volatile sig_atomic_t lineOpen = 0;

void SetPendingName(int folder, const std::string& name) {
  g_pendingFolder = -1;
  if (folder < 0 || name.size() >= sizeof(g_pendingName)) return;
  std::memcpy(g_pendingName, name.c_str(), name.size() + 1);
  g_pendingFolder = folder;
}

extern "C" void OnInterrupt(int signal) {
  int folder = g_pendingFolder;
  if (folder >= 0) unlinkat(folder, g_pendingName, 0);
  if (lineOpen) {
    ssize_t ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
  }
  // Ended by the signal itself, so that a shell running vusk in a loop
  // stops too.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
  _exit(128 + signal);
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// The tool's temporary names: ".vusk-" and eight hex digits, ".tmp".
constexpr char kTempPrefix[] = ".vusk-";
constexpr char kTempSuffix[] = ".tmp";

bool IsTempName(const char* name) {
  size_t prefix = sizeof(kTempPrefix) - 1;
  if (std::strncmp(name, kTempPrefix, prefix) != 0) return false;
  const char* p = name + prefix;
  if (std::strspn(p, "0123456789abcdef") != 8) return false;
  return std::strcmp(p + 8, kTempSuffix) == 0;
}

std::string FreshTempName() {
  // Random enough to make a clash rare; a clash only costs another name.
  static unsigned counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned n = static_cast<unsigned>(now.tv_nsec) ^
               (static_cast<unsigned>(getpid()) << 16) ^
               (++counter * 2654435761u);
  char name[32];
  std::snprintf(name, sizeof(name), "%s%08x%s", kTempPrefix, n, kTempSuffix);
  return name;
}

// The module is handed /proc/self/fd names where the system has them.
bool HaveProcFd() {
  static const bool have = access("/proc/self/fd", X_OK) == 0;
  return have;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Without /proc the module is handed the temporary's own name, and the
// folder held for it is the working folder while the entry is written: a
// single name taken there crosses no folder that a swap could redirect.
// The working folder the run had, to go back to; -1 while it is current.
int g_workingFolder = -1;

bool EnterHeldFolder(int dir) {
  if (g_workingFolder < 0) {
    g_workingFolder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (g_workingFolder < 0) return false;
  }
  return fchdir(dir) == 0;
}

void LeaveHeldFolder() {
  if (g_workingFolder < 0) return;
  int ignored = fchdir(g_workingFolder);
  (void)ignored;
  close(g_workingFolder);
  g_workingFolder = -1;
}

// Whether `name` in folder `dir` is still the file behind `fd` (never
// through a link): a name swapped while the module wrote it would place
// another file, or none of the entry's bytes.
bool IsNameOf(int dir, const char* name, int fd) {
  struct stat at, held;
  return fstatat(dir, name, &at, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(fd, &held) == 0 && at.st_dev == held.st_dev &&
         at.st_ino == held.st_ino;
}

constexpr char kSwapped[] =
    "the temporary file was replaced by another while it was written";

}  // namespace

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string WhyPathTooLong(const std::string&, std::string_view) { return {}; }

DestFolder::~DestFolder() {
  if (handle_ != -1) close(Fd(handle_));
}

DestFolder::DestFolder(DestFolder&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

DestFolder& DestFolder::operator=(DestFolder&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) close(Fd(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

bool DestFolder::OpenRoot(const std::string& modulePath, std::string* reason) {
  const char* path = modulePath.empty() ? "." : modulePath.c_str();
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *reason = ErrnoReason(errno);
    return false;
  }
  *this = DestFolder();
  handle_ = fd;
  path_ = modulePath;
  if (!path_.empty() && path_.back() != '/') path_.push_back('/');
  return true;
}

DestFolder::Child DestFolder::OpenChild(const std::string& name,
                                        DestFolder* out,
                                        std::string* reason) const {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int parent = Fd(handle_);
  bool created = false;
  int fd = openat(parent, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    created = mkdirat(parent, name.c_str(), 0777) == 0;
    if (!created && errno != EEXIST) {
      *reason = ErrnoReason(errno);
      return Child::kFailed;
    }
    fd = openat(parent, name.c_str(), kFlags);
  }
  if (fd < 0) {
    int error = errno;
    struct stat st;
    if ((error == ELOOP || error == ENOTDIR) &&
        fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return Child::kLink;
    }
    *reason = ErrnoReason(error);
    return Child::kFailed;
  }
  *out = DestFolder();
  out->handle_ = fd;
  out->path_ = path_ + name + "/";
  return created ? Child::kCreated : Child::kOpened;
}

bool DestFolder::Has(const std::string& name) const {
  struct stat st;
  return fstatat(Fd(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool DestFolder::RemoveEmptyChild(const std::string& name) const {
  return unlinkat(Fd(handle_), name.c_str(), AT_REMOVEDIR) == 0;
}

size_t DestFolder::RemoveStaleTemps() const {
  int fd = openat(Fd(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return 0;
  }
  std::vector<std::string> stale;
  while (struct dirent* e = readdir(d)) {
    if (IsTempName(e->d_name)) stale.emplace_back(e->d_name);
  }
  closedir(d);
  size_t removed = 0;
  for (const std::string& name : stale) {
    // A running vusk holds a lock on its own; an interrupted one's is gone.
    int f = openat(Fd(handle_), name.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) continue;
    struct stat st;
    if (fstat(f, &st) == 0 && S_ISREG(st.st_mode) &&
        flock(f, LOCK_EX | LOCK_NB) == 0 &&
        unlinkat(Fd(handle_), name.c_str(), 0) == 0) {
      ++removed;
    }
    close(f);
  }
  return removed;
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Create(const DestFolder& folder, const DestFolder*,
                         std::string* reason) {
  Discard();
  int dir = Fd(folder.handle_);
  // The mode a plain create gives, as the file will be the entry's.
  int fd = HaveProcFd() ? openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666)
                        : -1;
  if (fd >= 0) {
    folder_ = &folder;
    handle_ = fd;
    modulePath_ = FdPath(fd);
    return true;
  }
  // No unnamed files on this file system: a name of the tool's pattern,
  // locked while it is written, so another run's clean-up leaves it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = FreshTempName();
    fd = openat(dir, name.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    flock(fd, LOCK_EX | LOCK_NB);
    folder_ = &folder;
    handle_ = fd;
    tempName_ = name;
    SetPendingName(dir, name);
    if (HaveProcFd()) {
      modulePath_ = FdPath(dir) + "/" + name;
    } else if (EnterHeldFolder(dir)) {
      modulePath_ = name;
    } else {
      *reason = ErrnoReason(errno);
      Discard();
      return false;
    }
    return true;
  }
  *reason = ErrnoReason(errno);
  return false;
}

bool PendingFile::Holds(uint64_t size, std::string* reason) const {
  struct stat st;
  if (fstat(Fd(handle_), &st) != 0) {
    *reason = ErrnoReason(errno);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) == size) return true;
  *reason = kSwapped;
  return false;
}

bool PendingFile::SetTime(int64_t unixSeconds, std::string* reason) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (futimens(Fd(handle_), times) == 0) return true;
  *reason = ErrnoReason(errno);
  return false;
}

PendingFile::Placed PendingFile::Place(const std::string& name,
                                       bool keepExisting, std::string* reason) {
  int dir = Fd(folder_->handle_);
  const char* to = name.c_str();
  Placed placed = Placed::kFailed;
  if (tempName_.empty()) {
    // A new name comes into being complete; an existing one is replaced by
    // a rename from a name of the tool's own, the one moment a killed run
    // can leave a name behind (which the next run removes).
    const char* self = modulePath_.c_str();
    if (linkat(AT_FDCWD, self, dir, to, AT_SYMLINK_FOLLOW) == 0) {
      placed = Placed::kPlaced;
    } else if (errno == EEXIST && keepExisting) {
      placed = Placed::kKept;
    } else if (errno == EEXIST) {
      // Locked while it has a temporary name, so that another run's
      // clean-up leaves that name alone.
      flock(Fd(handle_), LOCK_EX | LOCK_NB);
      for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = FreshTempName();
        if (linkat(AT_FDCWD, self, dir, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
          if (errno == EEXIST) continue;
          break;
        }
        SetPendingName(dir, temp);
        if (renameat(dir, temp.c_str(), dir, to) == 0) {
          placed = Placed::kPlaced;
        } else {
          int error = errno;
          unlinkat(dir, temp.c_str(), 0);
          errno = error;
        }
        SetPendingName(-1, {});
        break;
      }
    }
  } else if (!IsNameOf(dir, tempName_.c_str(), Fd(handle_))) {
    *reason = kSwapped;
    Discard();
    return Placed::kFailed;
  } else if (keepExisting) {
    if (linkat(dir, tempName_.c_str(), dir, to, 0) == 0) {
      placed = Placed::kPlaced;
    } else if (errno == EEXIST) {
      placed = Placed::kKept;
    }
  } else if (renameat(dir, tempName_.c_str(), dir, to) == 0) {
    tempName_.clear();
    placed = Placed::kPlaced;
  }
  if (placed == Placed::kFailed) *reason = ErrnoReason(errno);
  // Swapped between the check and the rename: what the rename gave the name
  // is not what was written, and is taken back; the entry fails.
  if (placed == Placed::kPlaced && !IsNameOf(dir, to, Fd(handle_))) {
    unlinkat(dir, to, 0);
    placed = Placed::kFailed;
    *reason = kSwapped;
  }
  Discard();
  return placed;
}

bool PendingFile::CopyTo(std::FILE* out, std::string* reason, bool* outFailed) {
  *outFailed = false;
  if (!tempName_.empty() &&
      !IsNameOf(Fd(folder_->handle_), tempName_.c_str(), Fd(handle_))) {
    *reason = kSwapped;
    return false;
  }
  platform::AlignedBuffer buffer(256 * 1024);
  if (!buffer) {
    *reason = "cannot read the extracted bytes: " + ErrnoReason(ENOMEM);
    return false;
  }
  for (off_t at = 0;;) {
    ssize_t n = pread(Fd(handle_), buffer.Data(), buffer.Size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = "cannot read the extracted bytes: " + ErrnoReason(errno);
      return false;
    }
    if (n == 0) return true;
    if (std::fwrite(buffer.Data(), 1, static_cast<size_t>(n), out) !=
        static_cast<size_t>(n)) {
      *outFailed = true;
      return false;
    }
    at += n;
  }
}

void PendingFile::Discard() {
  if (handle_ == -1) return;
  LeaveHeldFolder();
  if (!tempName_.empty()) {
    SetPendingName(-1, {});
    unlinkat(Fd(folder_->handle_), tempName_.c_str(), 0);
    tempName_.clear();
  }
  close(Fd(handle_));
  handle_ = -1;
  folder_ = nullptr;
  modulePath_.clear();
}

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // One handler at a time: the second signal waits for the first's end.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // An ignored signal (a background job of a shell) stays ignored.
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal, &action, nullptr);
  }
}

bool MakeFolders(const std::string& userPath, std::string* reason) {
  std::error_code ec;
  std::filesystem::create_directories(userPath, ec);
  if (std::filesystem::is_directory(userPath)) return true;
  if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  *reason = ErrnoReason(ec.value());
  return false;
}

NewFolder MakeNewFolder(const std::string& userPath, std::string* reason) {
  if (mkdir(userPath.c_str(), 0777) == 0) return NewFolder::kCreated;
  if (errno == EEXIST) return NewFolder::kTaken;
  *reason = ErrnoReason(errno);
  return NewFolder::kFailed;
}

bool MakeScratchFolder(std::string* path, std::string* reason) {
  char dir[260];  // the size of the module's own paths
  if (!platform::GetTempDirectory(dir, sizeof(dir))) {
    *reason = "no folder for temporary files";
    return false;
  }
  std::string pattern = dir;
  if (pattern.empty() || pattern.back() != '/') pattern.push_back('/');
  pattern += "vusk-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *reason = ErrnoReason(errno);
    return false;
  }
  *path = pattern;
  return true;
}

void RemovePath(const std::string& path) { std::remove(path.c_str()); }

std::string ModuleVersionRecord(const std::string&) { return {}; }

uint64_t FileSizeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

namespace {

void EndLineAndDie(int signal) {
  if (lineOpen) {
    ssize_t ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void SetInterruptLineEnd(bool on) {
  static bool installed = false;
  lineOpen = on ? 1 : 0;
  if (!on || installed) return;
  installed = true;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A handler someone else installed keeps its place.
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = &EndLineAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

bool ReadWholeFile(const std::string& userPath, std::string* text,
                   std::string* reason) {
  int fd = userPath == "-" ? STDIN_FILENO
                           : open(userPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *reason = ErrnoReason(errno);
    return false;
  }
  platform::AlignedBuffer buffer(65536);
  ssize_t n = -1;
  if (!buffer) errno = ENOMEM;
  while (buffer && (n = read(fd, buffer.Data(), buffer.Size())) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text->append(buffer.Chars(), static_cast<size_t>(n));
  }
  int error = errno;
  if (fd != STDIN_FILENO) close(fd);
  if (n < 0) *reason = ErrnoReason(error);
  return n == 0;
}

namespace {

std::string HomeOf(uid_t uid) {
  struct passwd* pw = getpwuid(uid);
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

std::string LinkText(const std::string& path) {
  char text[4096];
  ssize_t n = readlink(path.c_str(), text, sizeof(text) - 1);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

bool IsProgram(const std::string& proc, const std::string& name) {
  std::string comm, reason;
  if (ReadWholeFile(proc + "/comm", &comm, &reason)) {
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return true;
  }
  std::string exe = LinkText(proc + "/exe");
  return !exe.empty() && exe.substr(exe.rfind('/') + 1) == name;
}

}  // namespace

std::string AccountHomeFolder() { return HomeOf(getuid()); }

std::vector<RunningProgram> ProgramsNamed(const std::string& name) {
  std::vector<RunningProgram> found;
  DIR* d = opendir("/proc");
  if (d == nullptr) return found;
  int self = static_cast<int>(getpid());
  while (struct dirent* e = readdir(d)) {
    const char* entry = e->d_name;
    if (*entry == '\0' ||
        std::strspn(entry, "0123456789") != std::strlen(entry)) {
      continue;
    }
    std::string proc = std::string("/proc/") + entry;
    RunningProgram p;
    p.Pid = std::atoi(entry);
    if (p.Pid == self || !IsProgram(proc, name)) continue;
    std::string cmdline, reason;
    p.ArgsKnown = ReadWholeFile(proc + "/cmdline", &cmdline, &reason);
    for (size_t at = 0; p.ArgsKnown && at < cmdline.size();) {
      size_t end = cmdline.find('\0', at);
      if (end == std::string::npos) end = cmdline.size();
      p.Args.push_back(cmdline.substr(at, end - at));
      at = end + 1;
    }
    p.WorkingFolder = LinkText(proc + "/cwd");
    struct stat st;
    if (stat(proc.c_str(), &st) == 0) p.OwnerHome = HomeOf(st.st_uid);
    found.push_back(std::move(p));
  }
  closedir(d);
  std::sort(found.begin(), found.end(),
            [](const RunningProgram& a, const RunningProgram& b) {
              return a.Pid < b.Pid;
            });
  return found;
}

bool FileModeOf(const std::string& path, uint32_t* mode) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *mode = st.st_mode & 07777;
  return true;
}

uint32_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool ReplaceFileContents(const std::string& path, std::string_view data,
                         uint32_t mode, std::string* error) {
  std::error_code ec;
  std::string target = path;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
    target = std::filesystem::canonical(path, ec).string();
    if (ec) {
      *error = "cannot follow the link " + path;
      return false;
    }
  }
  std::string temp = target + ".vusk-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error =
        "cannot create a file beside " + target + ": " + ErrnoReason(errno);
    return false;
  }
  bool ok = true;
  for (size_t at = 0; ok && at < data.size();) {
    ssize_t n = write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  int err = errno;
  ok = ok && fchmod(fd, static_cast<mode_t>(mode)) == 0 && fsync(fd) == 0;
  if (!ok) err = errno;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    *error = "cannot write " + target + ": " + ErrnoReason(err);
  }
  return ok;
}

namespace {

// Closes the copy of standard input when the tool exits.
struct StdinCopy {
  int Fd = -1;
  ~StdinCopy() {
    if (Fd >= 0) close(Fd);
  }
};

// Copies `from` to `to` up to `limit` bytes; false with the reason, also
// when `from` holds more.
bool CopyAll(int from, int to, uint64_t limit, std::string* reason) {
  platform::AlignedBuffer buffer(1 << 20);
  if (!buffer) {
    *reason = "cannot keep a copy of standard input: " + ErrnoReason(ENOMEM);
    return false;
  }
  uint64_t total = 0;
  for (;;) {
    ssize_t n = read(from, buffer.Data(), buffer.Size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = "cannot read standard input: " + ErrnoReason(errno);
      return false;
    }
    if (n == 0) return true;
    total += static_cast<uint64_t>(n);
    if (total > limit) {
      *reason =
          "standard input goes on past 2 GiB, where a package's "
          "positions end";
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w =
          write(to, buffer.Data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        *reason = "cannot keep a copy of standard input: " + ErrnoReason(errno);
        return false;
      }
      done += w;
    }
  }
}

// A file in the temporary folder with no name, for the copy.
int UnnamedTempFile(std::string* reason) {
  char dir[PATH_MAX];
  if (!platform::GetTempDirectory(dir, sizeof(dir))) {
    *reason = "no folder for temporary files";
    return -1;
  }
  int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a fresh name, removed at once.
  std::string pattern = std::string(dir) + "/vusk-stdin-XXXXXX";
  fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) {
    unlink(pattern.c_str());
    return fd;
  }
  *reason = "cannot keep a copy of standard input: " + ErrnoReason(errno);
  return -1;
}

}  // namespace

bool StdinAsPackage(std::string* modulePath, std::string* reason) {
  static StdinCopy copy;
  if (copy.Fd < 0) {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
      // A file already: read where it is, under a descriptor of its own
      // that outlives a daemon's new standard input.
      copy.Fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
      if (copy.Fd < 0) {
        *reason = "cannot read standard input: " + ErrnoReason(errno);
        return false;
      }
    } else {
      int fd = UnnamedTempFile(reason);
      if (fd < 0) return false;
      if (!CopyAll(STDIN_FILENO, fd, kLargestStdinPackage, reason)) {
        close(fd);
        return false;
      }
      copy.Fd = fd;
    }
  }
  // The module opens packages by name; this one names the copy.
  *modulePath = "/proc/self/fd/" + std::to_string(copy.Fd);
  return true;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(at, end - at);
    std::string file = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(file.c_str(), X_OK) == 0) {
      return file;
    }
    at = end + 1;
  }
  return {};
}

}  // namespace vusk::cli
