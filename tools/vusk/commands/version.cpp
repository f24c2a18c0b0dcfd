// vusk --version.
#include <cerrno>
#include <cstdio>
#include <string>

#include "tools/host/module_loader.h"
#include "tools/vusk/commands/commands.h"
#include "tools/vusk/os/names.h"
#include "tools/vusk/os/programs.h"
#include "tools/vusk/output/output.h"
#include "tools/vusk/output/report.h"

#ifndef VUSK_VERSION
#error "the build defines VUSK_VERSION from the project's version"
#endif

namespace vusk::cli {

// Prints what it can before it judges: the version record is asked for by file name, so it can
// appear even when the module does not load, and only then is the load failure reported and
// returned.
int RunVersion(const std::string& moduleFile) {
  std::printf("vusk %s\n", VUSK_VERSION);
  std::string modulePath;
  std::string reason;
  host::Module module;
  bool loaded = ToModulePath(moduleFile, &modulePath, &reason) &&
                host::LoadModule(modulePath, &module, &reason);
  std::printf("module: %s%s\n", ForDisplay(moduleFile).c_str(),
              loaded ? "" : " (cannot be loaded)");
  if (loaded) host::UnloadModule(&module);
  std::string record = ModuleVersionRecord(moduleFile);
  if (!record.empty())
    std::printf("module version record:\n%s", record.c_str());
  // printf may only fill a buffer, so a failed write can first show here; the flush also puts this
  // output ahead of the load error.
  if (std::fflush(stdout) != 0) NoteStdoutError(errno);
  if (loaded) return kExitOk;
  return FailToLoad(moduleFile, reason);
}

}  // namespace vusk::cli
