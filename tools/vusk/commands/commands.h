// The commands that read a package through the module, and --version.
#pragma once

#include <string>

#include "tools/vusk/cli/command.h"

namespace vusk::cli {

int RunList(const CommandContext& context);
int RunExtract(const CommandContext& context);
int RunTest(const CommandContext& context);
int RunInfo(const CommandContext& context);
// Prints the tool's version and the module's path (and, on Windows, its
// version record).
int RunVersion(const std::string& moduleFile);

extern const char kListHelp[];
extern const char kExtractHelp[];
extern const char kTestHelp[];
extern const char kInfoHelp[];

}  // namespace vusk::cli
