/*
 * Loads the module through the Windows loader, hands the library to BindExports for its entry
 * points, and builds the module's default path from the running executable's folder, in the ANSI
 * code page for loading and in UTF-8 for the user.
 */
#include <windows.h>

#include "platform/wide_win32.h"
#include "tools/host/module_loader.h"

namespace vusk::host {

namespace {

void* Lookup(void* lib, const char* name) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(lib), name));
}

// The running executable's folder with its separator; empty when the
// system cannot tell. The wide call, as a path may be longer than MAX_PATH.
std::wstring ExecutableFolder() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(),
                               static_cast<DWORD>(buffer.size()));
  // A path that does not fit is cut and the return value equals the buffer size, so that case
  // counts as failure too.
  if (n == 0 || n >= buffer.size()) return {};
  buffer.resize(n);
  buffer.resize(buffer.find_last_of(L"\\/") + 1);
  return buffer;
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
    // The caller's Module is not filled in on this path, so the library must be released here.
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
  std::wstring folder = ExecutableFolder();
  return folder.empty() ? ".\\" : platform::Narrow(folder, CP_ACP);
}

std::string DefaultModulePath() {
  return ExecutableDir() + "vusk" VUSK_MODULE_SUFFIX;
}

std::string DefaultModuleUserPath() {
  return platform::Narrow(ExecutableFolder() + L"vusk" VUSK_MODULE_SUFFIX,
                          CP_UTF8);
}

}  // namespace vusk::host
