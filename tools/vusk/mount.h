// vusk mount and vusk umount: a package as a read-only folder tree (Linux).
#pragma once

#include <string>
#include <vector>

namespace vusk::cli {

// `words` are the command and its arguments; `moduleFile` is the module whose
// vusk.cfg decides the names, as for the other commands.
int RunMount(const std::vector<std::string>& words,
             const std::string& moduleFile);
int RunUmount(const std::vector<std::string>& words);

}  // namespace vusk::cli
