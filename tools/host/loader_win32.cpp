#include <windows.h>

#include "tools/host/module_loader.h"

namespace vusk::host {

namespace {
template <typename Fn>
bool Find(HMODULE lib, const char* name, Fn* out, std::string* error) {
  *out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
  if (*out == nullptr) *error = std::string("missing export ") + name;
  return *out != nullptr;
}
}  // namespace

bool LoadModule(const std::string& path, Module* m, std::string* error) {
  HMODULE lib = LoadLibraryA(path.c_str());
  if (lib == nullptr) {
    *error = "cannot load module (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  Module mod;
  mod.Library = lib;
  if (!Find(lib, "OpenArchive", &mod.OpenArchive, error) ||
      !Find(lib, "ReadHeader", &mod.ReadHeader, error) ||
      !Find(lib, "ProcessFile", &mod.ProcessFile, error) ||
      !Find(lib, "CloseArchive", &mod.CloseArchive, error) ||
      !Find(lib, "SetChangeVolProc", &mod.SetChangeVolProc, error) ||
      !Find(lib, "SetProcessDataProc", &mod.SetProcessDataProc, error) ||
      !Find(lib, "GetPackerCaps", &mod.GetPackerCaps, error)) {
    FreeLibrary(lib);
    return false;
  }
  *m = mod;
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

std::string DefaultModulePath() { return ExecutableDir() + "vusk.wcx64"; }

}  // namespace vusk::host
