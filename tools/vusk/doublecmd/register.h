// vusk register-doublecmd: adds or updates the module's packer plug-in entry
// in a user's doublecmd.xml, leaving the rest of the file as it was.
#pragma once

#include <string>
#include <vector>

#include "tools/vusk/cli/command.h"
#include "tools/vusk/doublecmd/doublecmd_xml.h"
#include "tools/vusk/os/programs.h"

namespace vusk::cli {

// The folder Double Commander reads without --config-dir: .config/doublecmd
// in the account's home from the password database (it ignores $HOME).
// Empty when there is none.
std::string DefaultDoubleCmdConfigDir();

// The settings folder a running Double Commander uses: its last
// --config-dir (against its working folder when relative), else
// .config/doublecmd in its owner's home. Empty when that cannot be told.
std::string DoubleCmdConfigDirOf(const RunningProgram& program);

// Process ids of running Double Commanders that use `configDir`, and of
// those whose folder cannot be told.
std::vector<int> DoubleCmdProcessesUsing(const std::string& configDir);

// The command: registers the loaded module, by its absolute path, in
// --config-dir's doublecmd.xml (default DefaultDoubleCmdConfigDir()).
int RunRegisterDoubleCmd(const CommandContext& context);
extern const char kRegisterDoubleCmdHelp[];

}  // namespace vusk::cli
