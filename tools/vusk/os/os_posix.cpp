#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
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
#include "platform/text.h"
#include "tools/vusk/os/os.h"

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

bool SetFileTimeFromListing(const std::string& path, int32_t fileTime,
                            std::string* reason) {
  return SetFileTimeSeconds(path, static_cast<uint32_t>(fileTime), reason);
}

bool SetFileTimeSeconds(const std::string& path, int64_t unixSeconds,
                        std::string* reason) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  // Never through a link: the name is the tool's own file.
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  *reason = ErrnoReason(errno);
  return false;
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

std::string ErrnoReason(int error) { return std::strerror(error); }

SystemCause CauseOf(int errnoValue, unsigned long) {
  switch (errnoValue) {
    case 0:
      return SystemCause::kNone;
    case ESTALE:
      return SystemCause::kChanged;
    case EOVERFLOW:
      return SystemCause::kOverflow;
    default:
      return SystemCause::kOther;
  }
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

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// The folder part of `path`, its separator included; "" for none.
std::string FolderOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

bool CreateTempBeside(const std::string& path, std::string* tempPath,
                      std::string* reason) {
  std::string folder = FolderOf(path);
  // Random enough to make a clash rare; a clash only costs another name.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned n = static_cast<unsigned>(now.tv_nsec) ^
                 (static_cast<unsigned>(getpid()) << 16) ^
                 (++counter * 2654435761u);
    char name[32];
    std::snprintf(name, sizeof(name), ".vusk-%08x.tmp", n);
    std::string candidate = folder + name;
    // The mode a plain create gives, as the file will be the entry's.
    int fd = open(candidate.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      *tempPath = candidate;
      return true;
    }
    if (errno != EEXIST) break;
  }
  *reason = ErrnoReason(errno);
  return false;
}

bool ReplaceWith(const std::string& from, const std::string& to,
                 std::string* reason) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *reason = ErrnoReason(errno);
  return false;
}

namespace {

// What the signal handler may touch: fixed buffers and flags only.
char g_pendingFile[PATH_MAX];
char g_pendingFolder[PATH_MAX];
volatile sig_atomic_t g_hasPending = 0;
// Set while a progress line without its end is on stderr.
volatile sig_atomic_t lineOpen = 0;

void CopyPending(const std::string& from, char (&to)[PATH_MAX]) {
  size_t n = from.size() < sizeof(to) - 1 ? from.size() : 0;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

extern "C" void OnInterrupt(int signal) {
  if (g_hasPending) {
    if (g_pendingFile[0] != '\0') unlink(g_pendingFile);
    if (g_pendingFolder[0] != '\0') rmdir(g_pendingFolder);
  }
  if (lineOpen) {
    ssize_t ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
  }
  _exit(128 + signal);
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // One handler at a time: the second signal waits for the first's exit.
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

void SetPendingRemoval(const std::string& file, const std::string& folder) {
  g_hasPending = 0;
  CopyPending(file, g_pendingFile);
  CopyPending(folder, g_pendingFolder);
  g_hasPending = !file.empty() || !folder.empty();
}

MakeDirResult MakeDir(const std::string& path, int* error) {
  if (mkdir(path.c_str(), 0777) == 0) return MakeDirResult::kCreated;
  int err = errno;
  // Whatever the error ("exists", or a root refusing mkdir), a folder that
  // is there will do; an existing file will not.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return MakeDirResult::kExists;
  }
  if (err == EEXIST) err = ENOTDIR;
  *error = err;
  return err == ENOENT ? MakeDirResult::kNoParent : MakeDirResult::kFailed;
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

// Closes the anonymous copy of standard input when the tool exits.
struct StdinCopy {
  int Fd = -1;
  ~StdinCopy() {
    if (Fd >= 0) close(Fd);
  }
};

bool CopyAll(int from, int to, std::string* reason) {
  platform::AlignedBuffer buffer(1 << 20);
  if (!buffer) {
    *reason = "cannot keep a copy of standard input: " + ErrnoReason(ENOMEM);
    return false;
  }
  for (;;) {
    ssize_t n = read(from, buffer.Data(), buffer.Size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = "cannot read standard input: " + ErrnoReason(errno);
      return false;
    }
    if (n == 0) return true;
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

}  // namespace

bool StdinAsPackage(std::string* modulePath, std::string* reason) {
  static StdinCopy copy;
  if (copy.Fd < 0) {
    int fd = memfd_create("vusk-stdin", MFD_CLOEXEC);
    if (fd < 0) {
      *reason = "cannot keep a copy of standard input: " + ErrnoReason(errno);
      return false;
    }
    if (!CopyAll(STDIN_FILENO, fd, reason)) {
      close(fd);
      return false;
    }
    copy.Fd = fd;
  }
  // The module opens packages by name; this one names the copy.
  *modulePath = "/proc/self/fd/" + std::to_string(copy.Fd);
  return true;
}

}  // namespace vusk::cli
