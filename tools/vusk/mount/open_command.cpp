// vusk open: what a double-click on a package runs. The package is mounted
// below the login session's runtime folder and the folder handed to the
// user's file manager; the mount ends itself once idle, and with the
// session.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/vusk/cli/package_name.h"
#include "tools/vusk/mount/daemon.h"
#include "tools/vusk/mount/mount.h"
#include "tools/vusk/mount/mount_fs.h"
#include "tools/vusk/mount/mount_start.h"
#include "tools/vusk/mount/package_load.h"
#include "tools/vusk/os/os.h"
#include "tools/vusk/output/output.h"
#include "tools/vusk/output/report.h"

namespace vusk::cli {

const char kOpenHelp[] =
    "usage: vusk open PACKAGE\n"
    "\n"
    "Mounts the package read-only at $XDG_RUNTIME_DIR/vusk/NAME (NAME the\n"
    "package's file name without .vusk; 'NAME (2)' and so on for another\n"
    "package of that name) and opens that folder in the file manager\n"
    "(xdg-open, else gio open). A package mounted there already is opened\n"
    "again, not mounted twice. Returns at once.\n"
    "\n"
    "The mount ends by itself once nothing in it has been open and no\n"
    "request has come for 5 minutes (VUSK_OPEN_IDLE seconds, if set), and\n"
    "when the login session ends (its runtime folder goes); a folder a\n"
    "process still works in stays mounted. 'vusk umount' ends it at once.\n";

namespace {

constexpr int kDefaultIdleSeconds = 5 * 60;

std::string Reason(int error) { return ErrnoReason(error); }

int IdleSeconds() {
  const char* text = std::getenv("VUSK_OPEN_IDLE");
  if (text == nullptr || *text == '\0') return kDefaultIdleSeconds;
  char* end = nullptr;
  long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds < 1 || seconds > 24L * 3600) {
    return kDefaultIdleSeconds;
  }
  return static_cast<int>(seconds);
}

// $XDG_RUNTIME_DIR/vusk, made private when missing; a link or another
// user's folder there is refused.
bool MountsFolder(const std::string& runtime, std::string* folder,
                  std::string* reason) {
  *folder = runtime + "/vusk";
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

// The mount of this package already in `folder`, as it is now: its root
// carries the package's time from when it was mounted. Empty for none;
// one that is out of date is ended on the way.
std::string ExistingMount(const std::string& folder, const std::string& path,
                          const struct stat& package) {
  for (const FuseMount& m : FuseMounts()) {
    if (m.Type != "fuse.vusk" || m.Source != path ||
        FolderOf(m.Point) != folder)
      continue;
    struct stat root;
    if (::stat(m.Point.c_str(), &root) == 0 &&
        root.st_mtim.tv_sec == package.st_mtim.tv_sec &&
        root.st_mtim.tv_nsec == package.st_mtim.tv_nsec) {
      return m.Point;
    }
    // The package changed since: its reads fail there now.
    if (EndMount(m.Point).empty()) ::rmdir(m.Point.c_str());
  }
  return {};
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

// The program `name` found through PATH, or empty.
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

// Hands `dir` to the desktop's file manager without waiting for it: some
// openers stay until the window closes.
bool ShowFolder(const std::string& dir, std::string* reason) {
  std::vector<std::string> args;
  if (std::string opener = FindProgram("xdg-open"); !opener.empty()) {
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
  std::string folder, reason;
  if (!MountsFolder(runtime, &folder, &reason)) {
    return Fail(package, {}, reason);
  }
  // One open at a time looks for a mount and makes one: a double-click
  // given twice opens one mount. A record lock, which the daemon forked
  // below does not inherit; it goes with this process.
  int lock =
      ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (lock >= 0 && ::fcntl(lock, F_SETLKW, &whole) != 0 && errno == EINTR) {
  }
  char resolved[PATH_MAX];
  struct stat st;
  if (::realpath(package.c_str(), resolved) == nullptr ||
      ::stat(resolved, &st) != 0) {
    return Fail(package, {}, Reason(errno));
  }
  std::string existing = ExistingMount(folder, resolved, st);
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
  if (!ClaimFolder(folder, PackageStem(resolved, false), &request.Dir,
                   &reason)) {
    ::close(source.Fd);
    return Fail(package, {}, reason);
  }
  request.IdleSeconds = IdleSeconds();
  request.SessionFolder = runtime;
  request.RemoveDir = true;
  why = StartDaemon(source, request, package);
  if (!why.empty()) {
    ::rmdir(request.Dir.c_str());
    return Fail(package, {}, why);
  }
  return Opened(package, request.Dir, "mounted at ");
}

}  // namespace vusk::cli
