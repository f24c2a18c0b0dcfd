// vusk mount / vusk umount on Linux: the package read through the core, as
// the Linux module reads it, served as a read-only folder tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/vusk/mount/daemon.h"
#include "tools/vusk/mount/mount.h"
#include "tools/vusk/mount/mount_fs.h"
#include "tools/vusk/mount/mount_start.h"
#include "tools/vusk/mount/package_load.h"
#include "tools/vusk/os/system_error.h"
#include "tools/vusk/output/report.h"

namespace vusk::cli {

const char kMountHelp[] =
    "usage: vusk mount [-f | -d] [-o OPTION[,OPTION...]] PACKAGE DIR\n"
    "\n"
    "Shows the package as a read-only folder tree at DIR, with the names the\n"
    "file-manager module lists. Returns once the folder is usable; the mount\n"
    "lasts until 'vusk umount DIR' (or 'fusermount3 -u DIR').\n"
    "\n"
    "options:\n"
    "  -f          stay in the foreground until unmounted (Ctrl-C unmounts)\n"
    "  -d          as -f, and print every request of the kernel on stderr\n"
    "  -o OPTIONS  mount options: allow_other, allow_root, auto_unmount,\n"
    "              fsname=NAME, ro\n";

const char kUmountHelp[] =
    "usage: vusk umount DIR\n"
    "\n"
    "Ends a mount made by 'vusk mount' or 'vusk open'; any other mount at DIR\n"
    "is left as it is.\n";

namespace {

int Refuse(const std::string& subject, const std::string& what) {
  return Fail(subject, {}, what);
}

std::string Reason(int error) { return ErrnoReason(error); }

// fsname is shown by mount(8) and df; its commas and backslashes must not
// split the option list.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Whether /etc/fuse.conf lets users mount with allow_other: a line
// "user_allow_other" of its own, blanks around it allowed.
bool UsersMayAllowOther() {
  std::FILE* f = std::fopen("/etc/fuse.conf", "re");
  if (f == nullptr) return false;
  char line[512];
  bool allowed = false;
  while (!allowed && std::fgets(line, sizeof(line), f) != nullptr) {
    std::string l = line;
    size_t begin = l.find_first_not_of(" \t");
    size_t end = l.find_last_not_of(" \t\r\n");
    allowed = begin != std::string::npos &&
              l.substr(begin, end - begin + 1) == "user_allow_other";
  }
  std::fclose(f);
  return allowed;
}

}  // namespace

std::string CheckMountPoint(const std::string& dir) {
  // Before anything looks at it: another user's mount refuses even root.
  if (IsFuseMount(dir)) return "already mounted ('vusk umount' ends it)";
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Reason(errno);
  if (!S_ISDIR(st.st_mode)) return Reason(ENOTDIR);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Reason(errno);
  // One entry past "." and ".." is enough to refuse it.
  std::string why;
  if (DIR* d = ::fdopendir(fd)) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 &&
          std::strcmp(e->d_name, "..") != 0) {
        why = "folder not empty";
        break;
      }
    }
    ::closedir(d);
  } else {
    why = Reason(errno);
    ::close(fd);
  }
  return why;
}

std::string CheckFuse(const std::vector<std::string>& options) {
  if (::access("/dev/fuse", F_OK) != 0) return "no /dev/fuse: " + Reason(errno);
  if (::geteuid() == 0) {
    int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return "cannot open /dev/fuse: " + Reason(errno);
    ::close(fd);
    return {};
  }
  // fusermount3 refuses these for users unless fuse.conf allows them, and
  // says so where nobody sees it (the daemon's stderr).
  for (const std::string& o : options) {
    if ((o == "allow_other" || o == "allow_root") && !UsersMayAllowOther()) {
      return "-o " + o +
             " is refused: users may give it only with user_allow_other in "
             "/etc/fuse.conf";
    }
  }
  return {};
}

std::vector<std::string> MountOptions(const MountSource& source,
                                      const std::string& package,
                                      const std::vector<std::string>& extra) {
  std::vector<std::string> options = {
      "ro", "default_permissions",
      "fsname=" + Escaped(package == "-" ? "stdin" : source.Path),
      "subtype=vusk"};
  options.insert(options.end(), extra.begin(), extra.end());
  return options;
}

int RunMount(const CommandContext& context) {
  const Invocation& call = context.Call;
  MountSource source;
  if (int rc = LoadPackage(call.Package, call.ModuleFile, &source);
      rc != kExitOk) {
    if (source.Fd >= 0) ::close(source.Fd);
    return rc;
  }
  std::string why = CheckMountPoint(call.Dir);
  if (!why.empty()) return Refuse(call.Dir, why);
  why = CheckFuse(call.MountOptions);
  if (!why.empty()) return Refuse(call.Dir, why);

  MountRequest request;
  char dir[PATH_MAX];
  request.Dir = ::realpath(call.Dir.c_str(), dir) ? dir : call.Dir;
  request.Foreground = call.Foreground;
  request.Debug = call.Debug;
  request.Options = MountOptions(source, call.Package, call.MountOptions);

  if (call.Foreground) {
    std::string error;
    if (!ServeMount(source, request, &error)) {
      return Refuse(call.Dir, "cannot mount " + call.Package + ": " + error);
    }
    return kExitOk;
  }
  why = StartDaemon(source, request, call.Package);
  return why.empty() ? kExitOk : Refuse(call.Dir, why);
}

int RunUmount(const CommandContext& context) {
  const std::string& dir = context.Call.Dir;
  // Only what vusk mounted: its type carries the subtype it mounts with.
  std::string type = FuseTypeAt(dir);
  if (type.empty()) return Refuse(dir, "not a mount point of a package");
  if (type != "fuse.vusk") {
    return Refuse(dir,
                  "not a mount of vusk's but of " + type + ": left mounted");
  }
  std::string why = EndMount(dir);
  return why.empty() ? kExitOk : Refuse(dir, why);
}

}  // namespace vusk::cli
