// What vusk mount and vusk open share before a mount starts: the checks
// with their one-line reasons, and the options every mount has.
#pragma once

#include <string>
#include <vector>

#include "tools/vusk/mount/mount_fs.h"

namespace vusk::cli {

// An empty folder to mount on, not already a mount; the reason when not.
std::string CheckMountPoint(const std::string& dir);

// Where FUSE cannot work at all, or will refuse `options`, the reason;
// empty when it may.
std::string CheckFuse(const std::vector<std::string>& options);

// The options of a mount of `source` (`package` as typed), then `extra`.
std::vector<std::string> MountOptions(const MountSource& source,
                                      const std::string& package,
                                      const std::vector<std::string>& extra);

}  // namespace vusk::cli
