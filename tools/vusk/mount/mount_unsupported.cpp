// Mounting needs FUSE, which only the Linux build has.
#include "tools/vusk/mount/mount.h"
#include "tools/vusk/output/report.h"

namespace vusk::cli {

const char kMountHelp[] = "";
const char kUmountHelp[] = "";
const char kOpenHelp[] = "";

int RunMount(const CommandContext&) {
  return Fail("mount", {}, "mounting is Linux-only");
}

int RunUmount(const CommandContext&) {
  return Fail("umount", {}, "mounting is Linux-only");
}

int RunOpen(const CommandContext&) {
  return Fail("open", {}, "mounting is Linux-only");
}

}  // namespace vusk::cli
