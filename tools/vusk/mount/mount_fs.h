// The file system of a mounted package: the tree read at mount, answered
// through libfuse's low-level interface.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/aligned_buffer.h"
#include "tools/vusk/mount/mount_tree.h"

namespace vusk::cli {

struct MountSource {
  // The package, open for the life of the mount; stored entries are read by
  // position from it.
  int Fd = -1;
  // Absolute, so that it still names the package after the daemon's chdir.
  std::string Path;
  // Identity, size and time at mount: any change makes reads fail with EIO.
  struct stat Opened {};
  MountTree Tree;
  // The generated entry's bytes, replied from memory.
  platform::AlignedBuffer Script;
  size_t ScriptSize = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
  // Files and folders of the mount open now; an idle mount has none.
  int OpenHandles = 0;
};

struct MountRequest {
  std::string Dir;
  // -o options for libfuse, each one word.
  std::vector<std::string> Options;
  bool Foreground = false;
  // libfuse's trace of every request on stderr.
  bool Debug = false;
  // Gets one byte once the kernel's first request is answered: the mount is
  // usable from then on. -1 for none.
  int ReadyFd = -1;
  // A mount that ends itself (vusk open's): as soon as SessionFolder, the
  // login session's runtime folder, is gone (empty: never), and with
  // WatchPackage once the package is deleted, replaced or changed.
  std::string SessionFolder;
  bool WatchPackage = false;
  // Runs in the daemon once its mount has ended (vusk open's removes the
  // folder and what it kept of the mount).
  void (*AtEnd)(const MountRequest& request) = nullptr;
  // The mount's record of its own, for AtEnd.
  std::string StateFile;
  std::string LockFile;
};

// Mounts and serves until the mount ends (unmount or signal), then unmounts.
// False with `error` set when the mount could not be made.
bool ServeMount(MountSource& source, const MountRequest& request,
                std::string* error);

}  // namespace vusk::cli
