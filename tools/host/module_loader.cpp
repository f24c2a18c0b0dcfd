/*
 * Fills a Module from a loaded library by walking a table that pairs each export name with its
 * function pointer, leaving the system's own symbol lookup to the caller.
 */
#include "tools/host/module_loader.h"

namespace vusk::host {

bool BindExports(void* library, void* (*lookup)(void*, const char*), Module* m,
                 std::string* error) {
  struct Slot {
    const char* name;
    void** target;
  };
  // Filled as a local copy and assigned at the end, so a missing export leaves the caller's Module
  // as it was.
  Module mod;
  mod.Library = library;
  const Slot slots[] = {
      {"OpenArchive", reinterpret_cast<void**>(&mod.OpenArchive)},
      {"ReadHeader", reinterpret_cast<void**>(&mod.ReadHeader)},
      {"ProcessFile", reinterpret_cast<void**>(&mod.ProcessFile)},
      {"CloseArchive", reinterpret_cast<void**>(&mod.CloseArchive)},
      {"SetChangeVolProc", reinterpret_cast<void**>(&mod.SetChangeVolProc)},
      {"SetProcessDataProc", reinterpret_cast<void**>(&mod.SetProcessDataProc)},
      {"GetPackerCaps", reinterpret_cast<void**>(&mod.GetPackerCaps)},
  };
  for (const Slot& s : slots) {
    *s.target = lookup(library, s.name);
    if (*s.target == nullptr) {
      *error = std::string("missing export ") + s.name;
      return false;
    }
  }
  *m = mod;
  return true;
}

}  // namespace vusk::host
