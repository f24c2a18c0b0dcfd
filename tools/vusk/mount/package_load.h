// The package a mount serves, read through the module's own handle.
#pragma once

#include <string>

#include "tools/vusk/mount/mount_fs.h"

namespace vusk::cli {

// Opens `package` ("-": standard input) through the core, as the module
// opens it with the vusk.cfg beside `moduleFile`, and makes the tree from
// the listing the module gives. Returns 0 or exit status 1, reported.
int LoadPackage(const std::string& package, const std::string& moduleFile,
                MountSource* source);

}  // namespace vusk::cli
