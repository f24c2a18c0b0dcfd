#include <windows.h>

#include "tools/host/module_loader.h"

namespace vusk::host {

namespace {
void* Lookup(void* lib, const char* name) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(lib), name));
}
}  // namespace

bool LoadModule(const std::string& path, Module* m, std::string* error) {
  HMODULE lib = LoadLibraryA(path.c_str());
  if (lib == nullptr) {
    *error =
        "cannot load module (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  if (!BindExports(lib, &Lookup, m, error)) {
    FreeLibrary(lib);
    return false;
  }
  return true;
}

void UnloadModule(Module* m) {
  if (m->Library != nullptr) FreeLibrary(static_cast<HMODULE>(m->Library));
  *m = Module{};
}

std::string ExecutableDir() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
  if (n == 0 || n >= sizeof(buf)) return ".\\";
  std::string s(buf, n);
  return s.substr(0, s.find_last_of("\\/") + 1);
}

std::string DefaultModulePath() {
  return ExecutableDir() + "vusk" VUSK_MODULE_SUFFIX;
}

}  // namespace vusk::host
