#include <dlfcn.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/host/module_loader.h"

namespace vusk::host {

namespace {
void* Lookup(void* lib, const char* name) { return dlsym(lib, name); }
}  // namespace

bool LoadModule(const std::string& path, Module* m, std::string* error) {
  // A bare name would be searched on the library path, not where it is.
  std::string p = path.find('/') == std::string::npos ? "./" + path : path;
  void* lib = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* e = dlerror();
    *error = e ? e : "cannot load module";
    return false;
  }
  if (!BindExports(lib, &Lookup, m, error)) {
    dlclose(lib);
    return false;
  }
  return true;
}

void UnloadModule(Module* m) {
  if (m->Library != nullptr) dlclose(m->Library);
  *m = Module{};
}

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) {
    // No /proc (a chroot, a small container): the path the program was
    // started by.
    const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started == nullptr || realpath(started, buf) == nullptr) return "./";
    n = static_cast<ssize_t>(std::strlen(buf));
  }
  std::string s(buf, static_cast<size_t>(n));
  return s.substr(0, s.rfind('/') + 1);
}

std::string DefaultModulePath() {
  std::string beside = ExecutableDir() + "vusk.wcx";
#if defined(VUSK_INSTALLED_MODULE)
  // Installed as bin/vusk with the module in its own library folder.
  if (access(beside.c_str(), F_OK) != 0) {
    // The program's folder is a resolved one, so "bin/../lib" may be
    // shortened to "lib" as written.
    std::string installed =
        std::filesystem::path(ExecutableDir() + VUSK_INSTALLED_MODULE)
            .lexically_normal()
            .string();
    if (access(installed.c_str(), F_OK) == 0) return installed;
  }
#endif
  return beside;
}

std::string DefaultModuleUserPath() { return DefaultModulePath(); }

}  // namespace vusk::host
