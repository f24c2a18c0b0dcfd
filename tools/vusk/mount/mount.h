// vusk mount and vusk umount: a package as a read-only folder tree (Linux).
#pragma once

#include "tools/vusk/cli/command.h"

namespace vusk::cli {

// The build has the mount (Linux with FUSE); elsewhere both commands say
// they are Linux-only, whatever their words.
#if defined(_WIN32)
constexpr bool kMountBuilt = false;
#else
constexpr bool kMountBuilt = true;
#endif

// The module named by the context decides the names through its vusk.cfg,
// as for the other commands.
int RunMount(const CommandContext& context);
int RunUmount(const CommandContext& context);
// vusk open PACKAGE: mounted for the login session and shown in the file
// manager, as a double-click on the package asks.
int RunOpen(const CommandContext& context);

extern const char kMountHelp[];
extern const char kUmountHelp[];
extern const char kOpenHelp[];

}  // namespace vusk::cli
