// The commands of the command-line host. Each returns the process exit
// code: 0 success, 1 a failure reported on stderr.
#pragma once

#include <string>
#include <vector>

#include "tools/host/module_loader.h"

namespace vusk::cli {

int RunList(const host::Module& module, const std::string& package, bool json);

struct ExtractOptions {
  std::string Package;
  std::string Dir;                 // empty: the current folder
  std::vector<std::string> Names;  // empty: every entry
  bool Verbose = false;
};

int RunExtract(const host::Module& module, const ExtractOptions& options);

int RunTest(const host::Module& module, const std::string& package);

}  // namespace vusk::cli
