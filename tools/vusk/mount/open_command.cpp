// vusk open: what a double-click on a package runs. The package is mounted
// in a folder of the user's home, where the desktop lists mounts, and the
// folder handed to the user's file manager; the mount lasts for the login
// session, while the package is there.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "config/module_config.h"
#include "tools/vusk/cli/package_name.h"
#include "tools/vusk/mount/daemon.h"
#include "tools/vusk/mount/mount.h"
#include "tools/vusk/mount/mount_fs.h"
#include "tools/vusk/mount/mount_start.h"
#include "tools/vusk/mount/package_load.h"
#include "tools/vusk/os/programs.h"
#include "tools/vusk/os/system_error.h"
#include "tools/vusk/output/output.h"
#include "tools/vusk/output/report.h"

namespace vusk::cli {

const char kOpenHelp[] =
    "usage: vusk open PACKAGE\n"
    "\n"
    "Mounts the package read-only at ~/VUSK/NAME (NAME the package's file\n"
    "name without .vusk; 'NAME (2)' and so on for another package of that\n"
    "name) and opens that folder in the file manager that ran the command\n"
    "(else xdg-open, else gio open). A package mounted there already is\n"
    "opened again, not mounted twice; one changed or replaced since, or\n"
    "mounted with other settings, is mounted afresh. Returns at once.\n"
    "\n"
    "The mount lasts for the login session: it ends when it is ejected\n"
    "(the file manager's Eject, 'gio mount -u', 'vusk umount'), when the\n"
    "package is deleted, replaced or changed, and when the session's runtime\n"
    "folder ($XDG_RUNTIME_DIR) goes. At most 32 are open at once: the one\n"
    "opened longest ago that is not in use ends for a new one.\n";

namespace {

// Mounts of vusk open at once; the oldest unused ends for one more.
constexpr size_t kMostMounts = 32;

std::string Reason(int error) { return ErrnoReason(error); }

// `*folder`, made private when missing; a link or another user's folder
// there is refused.
bool OwnFolder(const std::string& path, std::string* folder,
               std::string* reason) {
  *folder = path;
  if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
    *reason = "cannot create " + *folder + ": " + Reason(errno);
    return false;
  }
  struct stat st;
  if (::lstat(folder->c_str(), &st) != 0) {
    *reason = *folder + ": " + Reason(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    *reason = *folder + " is not a folder of this user's";
    return false;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? "." : path.substr(0, cut);
}

// What a mount was made from, kept in the session's folder beside the
// lock: the package's identity and time, and the settings that named its
// entries. A mount whose record differs from now is out of date.
std::string Record(const struct stat& st, const PluginSettings& settings) {
  char line[256];
  std::snprintf(line, sizeof(line),
                "package %llu %llu %lld %lld.%09ld %lld.%09ld settings %d %d "
                "%d %d\n",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino),
                static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec,
                settings.CRC, settings.ChangeName, settings.Modify,
                settings.CodePage);
  return line;
}

// The record's file for the mount at `point`: its name may be as long as a
// file name can be, so a hash of it names the record.
std::string RecordFile(const std::string& state, const std::string& point) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : point) h = (h ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof(name), "/.mount-%016llx",
                static_cast<unsigned long long>(h));
  return state + name;
}

std::string ReadSmall(const std::string& file) {
  std::string text;
  std::FILE* f = std::fopen(file.c_str(), "re");
  if (f == nullptr) return text;
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof(buf), f);
  text.assign(buf, n);
  std::fclose(f);
  return text;
}

// Written whole or not at all; its time is the mount's last open.
void WriteRecord(const std::string& file, const std::string& record) {
  std::string temp = file + ".new";
  int fd = ::open(temp.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  bool ok = ::write(fd, record.data(), record.size()) ==
            static_cast<ssize_t>(record.size());
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

// The tool's mounts in `folder`, by the kernel's table.
std::vector<FuseMount> OpenMounts(const std::string& folder) {
  std::vector<FuseMount> found;
  for (const FuseMount& m : FuseMounts()) {
    if (m.Type == "fuse.vusk" && FolderOf(m.Point) == folder) {
      found.push_back(m);
    }
  }
  return found;
}

// The mount of this package already in `folder` made as it would be now.
// Empty for none; one that is out of date is ended on the way.
std::string ExistingMount(const std::string& folder, const std::string& state,
                          const std::string& path, const std::string& record) {
  for (const FuseMount& m : OpenMounts(folder)) {
    if (m.Source != path) continue;
    std::string file = RecordFile(state, m.Point);
    if (ReadSmall(file) == record) {
      ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
      return m.Point;
    }
    // The package changed since, or the settings did: its tree is not the
    // one the package shows now.
    if (EndMount(m.Point).empty()) {
      ::rmdir(m.Point.c_str());
      ::unlink(file.c_str());
    }
  }
  return {};
}

// With the most mounts open, ends those opened longest ago, skipping one
// in use (a file open, a process working in it), until one more fits.
void MakeRoom(const std::string& folder, const std::string& state) {
  std::vector<FuseMount> mounts = OpenMounts(folder);
  if (mounts.size() < kMostMounts) return;
  std::vector<std::pair<struct timespec, std::string>> byUse;
  for (const FuseMount& m : mounts) {
    struct stat st {};
    ::stat(RecordFile(state, m.Point).c_str(), &st);
    byUse.push_back({st.st_mtim, m.Point});
  }
  std::sort(byUse.begin(), byUse.end(), [](const auto& a, const auto& b) {
    return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec < b.first.tv_sec
                                            : a.first.tv_nsec < b.first.tv_nsec;
  });
  size_t open = mounts.size();
  for (const auto& [used, point] : byUse) {
    if (open < kMostMounts) break;
    if (!EndMount(point).empty()) continue;
    ::rmdir(point.c_str());
    ::unlink(RecordFile(state, point).c_str());
    --open;
  }
}

// In the daemon, once its mount has ended: the folder and the record go,
// and the mounts' folder too when it is left empty. Under the lock, so that
// an open making a mount meanwhile keeps its own.
void RemoveMountFolder(const MountRequest& request) {
  int lock = ::open(request.LockFile.c_str(), O_RDWR | O_CLOEXEC);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (lock >= 0 && ::fcntl(lock, F_SETLKW, &whole) != 0 && errno == EINTR) {
  }
  if (!IsFuseMount(request.Dir)) {
    ::rmdir(request.Dir.c_str());
    ::unlink(request.StateFile.c_str());
    ::rmdir(FolderOf(request.Dir).c_str());
  }
  if (lock >= 0) ::close(lock);
}

// A new folder for the mount in `folder`: NAME, else "NAME (2)" and on.
// An empty one left behind is taken over (rmdir refuses a mount point).
bool ClaimFolder(const std::string& folder, const std::string& name,
                 std::string* dir, std::string* reason) {
  constexpr int kMostTries = 10000;
  for (int n = 1; n <= kMostTries; ++n) {
    std::string candidate = folder + "/" + name;
    if (n > 1) candidate += " (" + std::to_string(n) + ")";
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      *dir = candidate;
      return true;
    }
    if (errno != EEXIST) {
      *reason = "cannot create " + candidate + ": " + Reason(errno);
      return false;
    }
    if (::rmdir(candidate.c_str()) == 0 &&
        ::mkdir(candidate.c_str(), 0700) == 0) {
      *dir = candidate;
      return true;
    }
  }
  *reason = "no free folder name in " + folder;
  return false;
}

// How the file manager running as `pid` opens `dir`, if it is one of those
// known; empty otherwise.
std::vector<std::string> FileManagerAt(pid_t pid, const std::string& dir) {
  struct Known {
    const char* Name;
    std::vector<std::string> Before;
  };
  static const Known kKnown[] = {
      {"thunar", {}},
      {"pcmanfm", {}},
      {"pcmanfm-qt", {}},
      {"nautilus", {"--new-window"}},
      {"nemo", {}},
      {"caja", {"--no-desktop"}},
      {"dolphin", {"--new-window"}},
      {"doublecmd", {"--client", "-T"}},
  };
  std::string proc = "/proc/" + std::to_string(pid);
  std::string comm = ReadSmall(proc + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  for (const Known& k : kKnown) {
    if (comm != k.Name) continue;
    // The very program that runs, where it still exists; else by name.
    char exe[PATH_MAX];
    ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof(exe) - 1);
    std::string program =
        n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
      program = FindProgram(k.Name);
    }
    if (program.empty()) return {};
    std::vector<std::string> args = {program};
    args.insert(args.end(), k.Before.begin(), k.Before.end());
    args.push_back(dir);
    return args;
  }
  return {};
}

// The file manager that ran this command (a double-click in it), and how
// it opens `dir`; empty when it is none it knows. A file manager launching
// through GLib leaves no parent to look at (its child is handed to init),
// but its startup notification names it: "PROGRAM-PID-HOST-..._TIMEn"
// (X11). Else the nearest callers are looked at, for one that runs the
// command itself.
std::vector<std::string> CallingFileManager(const std::string& dir) {
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) {
    std::string text = id;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('-', at);
      if (end == std::string::npos) end = text.size();
      std::string field = text.substr(at, end - at);
      if (!field.empty() &&
          field.find_first_not_of("0123456789") == std::string::npos &&
          field.size() < 10) {
        std::vector<std::string> args =
            FileManagerAt(static_cast<pid_t>(std::stol(field)), dir);
        if (!args.empty()) return args;
        break;
      }
      at = end + 1;
    }
  }
  constexpr int kMostCallers = 4;
  pid_t pid = ::getppid();
  for (int depth = 0; depth < kMostCallers && pid > 1; ++depth) {
    std::vector<std::string> args = FileManagerAt(pid, dir);
    if (!args.empty()) return args;
    // "pid (comm) state ppid ...": the caller's caller.
    std::string stat = ReadSmall("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 3 >= stat.size()) break;
    pid =
        static_cast<pid_t>(std::strtol(stat.c_str() + close + 3, nullptr, 10));
  }
  return {};
}

// Hands `dir` to the file manager without waiting for it: some openers
// stay until the window closes.
bool ShowFolder(const std::string& dir, std::string* reason) {
  std::vector<std::string> args = CallingFileManager(dir);
  if (!args.empty()) {
  } else if (std::string opener = FindProgram("xdg-open"); !opener.empty()) {
    args = {opener, dir};
  } else if (std::string gio = FindProgram("gio"); !gio.empty()) {
    args = {gio, "open", dir};
  } else {
    *reason = "neither xdg-open nor gio is installed to show it";
    return false;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    *reason = Reason(errno);
    return false;
  }
  if (pid == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::waitpid(pid, nullptr, 0);
  return true;
}

int Opened(const std::string& package, const std::string& dir,
           const char* how) {
  std::string reason;
  if (!ShowFolder(dir, &reason)) {
    return Fail(package, {}, std::string(how) + dir + ", but " + reason);
  }
  OutBuffer out(stdout);
  out.Append(how);
  AppendDisplayName(&out, dir);
  out.Append('\n');
  return kExitOk;
}

}  // namespace

int RunOpen(const CommandContext& context) {
  const Invocation& call = context.Call;
  const std::string& package = call.Package;
  if (package == "-") {
    return Fail("standard input", {}, "vusk open needs a package file");
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') {
    return Fail(package, {},
                "XDG_RUNTIME_DIR is not set: no login session to mount it "
                "in ('vusk mount' mounts it anywhere)");
  }
  // A relative one would name another folder from each working folder.
  if (runtime[0] != '/') {
    return Fail(package, {},
                std::string("XDG_RUNTIME_DIR is not an absolute path (") +
                    runtime +
                    "): no login session's folder to mount it in ('vusk "
                    "mount' mounts it anywhere)");
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return Fail(package, {}, "HOME is not set: no home to mount it in");
  }
  if (home[0] != '/') {
    return Fail(package, {},
                std::string("HOME is not an absolute path (") + home +
                    "): no home to mount it in");
  }
  // The mounts in the home, where the desktop lists them (GIO shows the
  // user's mounts there, not below the runtime folder); the lock and the
  // mounts' records in the session's own folder.
  std::string state, folder, reason;
  if (!OwnFolder(std::string(runtime) + "/vusk", &state, &reason)) {
    return Fail(package, {}, reason);
  }
  // One open at a time looks for a mount and makes one: a double-click
  // given twice opens one mount. A record lock, which the daemon forked
  // below does not inherit; it goes with this process.
  std::string lockFile = state + "/.lock";
  int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (lock >= 0 && ::fcntl(lock, F_SETLKW, &whole) != 0 && errno == EINTR) {
  }
  std::string homeDir = home;
  while (homeDir.size() > 1 && homeDir.back() == '/') homeDir.pop_back();
  char resolvedHome[PATH_MAX];
  if (::realpath(homeDir.c_str(), resolvedHome) != nullptr) {
    homeDir = resolvedHome;
  }
  if (!OwnFolder(homeDir + "/VUSK", &folder, &reason)) {
    return Fail(package, {}, reason);
  }
  char resolved[PATH_MAX];
  struct stat st;
  if (::realpath(package.c_str(), resolved) == nullptr ||
      ::stat(resolved, &st) != 0) {
    return Fail(package, {}, Reason(errno));
  }
  const PluginSettings settings = LoadSettingsBeside(call.ModuleFile.c_str());
  const std::string record = Record(st, settings);
  std::string existing = ExistingMount(folder, state, resolved, record);
  if (!existing.empty())
    return Opened(package, existing, "already mounted at ");

  MountSource source;
  if (int rc = LoadPackage(package, call.ModuleFile, &source); rc != kExitOk) {
    if (source.Fd >= 0) ::close(source.Fd);
    return rc;
  }
  MountRequest request;
  request.Options = MountOptions(source, package, {});
  std::string why = CheckFuse(request.Options);
  if (!why.empty()) {
    ::close(source.Fd);
    return Fail(package, {}, why);
  }
  MakeRoom(folder, state);
  if (!ClaimFolder(folder, PackageStem(resolved, false), &request.Dir,
                   &reason)) {
    ::close(source.Fd);
    return Fail(package, {}, reason);
  }
  request.SessionFolder = runtime;
  request.WatchPackage = true;
  request.AtEnd = &RemoveMountFolder;
  request.StateFile = RecordFile(state, request.Dir);
  request.LockFile = lockFile;
  // The record of what is mounted is the package as the mount read it.
  WriteRecord(request.StateFile, Record(source.Opened, settings));
  why = StartDaemon(source, request, package);
  if (!why.empty()) {
    ::rmdir(request.Dir.c_str());
    ::unlink(request.StateFile.c_str());
    return Fail(package, {}, why);
  }
  return Opened(package, request.Dir, "mounted at ");
}

}  // namespace vusk::cli
