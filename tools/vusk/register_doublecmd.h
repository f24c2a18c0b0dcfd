// vusk register-doublecmd: adds or updates the module's packer plug-in entry
// in a user's doublecmd.xml, leaving the rest of the file as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vusk/commands.h"

namespace vusk::cli {

// The entry Double Commander keeps under Plugins/WcxPlugins/WcxPlugin.
struct WcxRegistration {
  std::string ArchiveExt = "vusk";
  std::string Path;   // absolute path of the module
  int32_t Flags = 0;  // the module's GetPackerCaps()
};

enum class XmlUpdate { kAdded, kUpdated, kUnchanged, kFailed };

// Edits the text of a doublecmd.xml so that it holds `reg`: every WcxPlugin
// whose ArchiveExt is reg.ArchiveExt (any case) gets reg's Path and Flags and
// is enabled; without one, an entry is added at the end of WcxPlugins (which
// is created, with Plugins, when missing). Bytes outside the edited places
// stay as they were. kFailed with `error` when the text is not a Double
// Commander configuration this can edit; `out` is then untouched.
XmlUpdate UpdateDoubleCmdXml(std::string_view xml, const WcxRegistration& reg,
                             std::string* out, std::string* error);

// A doublecmd.xml holding only `reg`; Double Commander adds its defaults.
std::string NewDoubleCmdXml(const WcxRegistration& reg);

// The folder Double Commander reads without --config-dir: .config/doublecmd
// in the account's home from the password database (it ignores $HOME).
// Empty when there is none.
std::string DefaultDoubleCmdConfigDir();

// Process ids of running Double Commanders that use `configDir`.
std::vector<int> DoubleCmdProcessesUsing(const std::string& configDir);

// The command: registers the loaded module, by its absolute path, in
// --config-dir's doublecmd.xml (default DefaultDoubleCmdConfigDir()).
int RunRegisterDoubleCmd(const CommandContext& context);
extern const char kRegisterDoubleCmdHelp[];

}  // namespace vusk::cli
