// The life of a mount's daemon: started in the background and waited for
// until the mount is usable, and the mount's end through fusermount3.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tools/vusk/mount/mount_fs.h"

namespace vusk::cli {

// Serves the mount from a detached daemon and returns once the kernel's
// first request is answered: empty then, else the reason it could not
// start. `what` names the package in the daemon's own error.
std::string StartDaemon(MountSource& source, MountRequest& request,
                        const std::string& what);

// A FUSE mount as the kernel's table shows it, escapes undone.
struct FuseMount {
  std::string Point;   // where it is mounted
  std::string Type;    // "fuse.vusk" for the tool's own
  std::string Source;  // what it mounts (the tool's: the package's path)
  std::string Device;  // "major:minor", the mount's own while it lasts
};
std::vector<FuseMount> FuseMounts();

// `dir` absolute, with its folder's links resolved and not itself looked
// at: the mount point of another user's mount refuses even root.
std::string MountPointPath(const std::string& dir);

// Whether `dir` is where a FUSE file system is mounted, by the kernel's
// table.
bool IsFuseMount(const std::string& dir);

// The type of the FUSE mount on top at `dir` ("fuse.vusk" for the tool's
// own), or "" when none is there.
std::string FuseTypeAt(const std::string& dir);

// Ends the mount at `dir` lazily and quietly, whoever still uses it.
void DetachMount(const std::string& dir);

// Ends the mount at `dir` as its user may: fusermount3, or as root
// umount(2) where fusermount3 is missing. Empty when it ended, else the
// reason.
std::string EndMount(const std::string& dir);

}  // namespace vusk::cli
