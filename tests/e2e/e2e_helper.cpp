// Small tool for the file-manager runs: asks a module for its packer flags as
// a file manager does when the plug-in is added, and writes fixture packages
// whose entry names come straight from the command line (names no folder on
// disk can hold, such as device names or another code page's bytes).
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/host/module_loader.h"
#include "tools/writer/package_writer.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: vusk-e2e-helper caps MODULE\n"
      "       vusk-e2e-helper pack OUT.vusk NAME FILE [NAME FILE]...\n");
  return 2;
}

int Caps(const char* path) {
  vusk::host::Module module;
  std::string error;
  if (!vusk::host::LoadModule(path, &module, &error)) {
    std::fprintf(stderr, "vusk-e2e-helper: %s: %s\n", path, error.c_str());
    return 1;
  }
  std::printf("%d\n", module.GetPackerCaps());
  vusk::host::UnloadModule(&module);
  return 0;
}

int Pack(int argc, char** argv) {
  vusk::writer::FileWriter w(argv[2]);
  for (int i = 3; i + 1 < argc; i += 2) {
    std::FILE* f = std::fopen(argv[i + 1], "rb");
    if (f == nullptr) {
      std::fprintf(stderr, "vusk-e2e-helper: %s: cannot read\n", argv[i + 1]);
      return 1;
    }
    std::fclose(f);
    w.AddFile(argv[i], argv[i + 1]);
  }
  if (!w.Finish()) {
    std::fprintf(stderr, "vusk-e2e-helper: %s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "caps") == 0) return Caps(argv[2]);
  if (argc >= 5 && argc % 2 == 1 && std::strcmp(argv[1], "pack") == 0) {
    return Pack(argc, argv);
  }
  return Usage();
}
