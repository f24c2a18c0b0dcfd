// vusk mount / vusk umount on Linux: the package read through the core, as
// the Linux module reads it, served as a read-only folder tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/vusk/mount/daemon.h"
#include "tools/vusk/mount/mount.h"
#include "tools/vusk/mount/mount_fs.h"
#include "tools/vusk/mount/package_load.h"
#include "tools/vusk/os/os.h"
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
    "              fsname=NAME, subtype=NAME, ro\n";

const char kUmountHelp[] =
    "usage: vusk umount DIR\n"
    "\n"
    "Ends a mount made by 'vusk mount'.\n";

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

// An empty folder to mount on; the reason when it is not.
std::string CheckMountPoint(const std::string& dir) {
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

// Where FUSE cannot work at all, the reason; empty when it may.
std::string CheckFuse() {
  if (::access("/dev/fuse", F_OK) != 0) return "no /dev/fuse: " + Reason(errno);
  if (::geteuid() == 0) {
    int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return "cannot open /dev/fuse: " + Reason(errno);
    ::close(fd);
  }
  return {};
}

}  // namespace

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
  why = CheckFuse();
  if (!why.empty()) return Refuse(call.Dir, why);

  MountRequest request;
  char dir[PATH_MAX];
  request.Dir = ::realpath(call.Dir.c_str(), dir) ? dir : call.Dir;
  request.Foreground = call.Foreground;
  request.Debug = call.Debug;
  request.Options = {
      "ro", "default_permissions",
      "fsname=" + Escaped(call.Package == "-" ? "stdin" : source.Path),
      "subtype=vusk"};
  request.Options.insert(request.Options.end(), call.MountOptions.begin(),
                         call.MountOptions.end());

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
  if (!IsFuseMount(dir)) return Refuse(dir, "not a mount point of a package");
  std::string why = EndMount(dir);
  return why.empty() ? kExitOk : Refuse(dir, why);
}

}  // namespace vusk::cli
