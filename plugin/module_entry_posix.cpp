// Load-time work of the shared object.
#include "config/module_config.h"

namespace {
__attribute__((constructor)) void OnModuleLoad() { vusk::ComputeModulePaths(); }
}  // namespace
