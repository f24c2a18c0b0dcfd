// The module's test pass alone, driven as a file manager's Test command
// drives it: the module loaded by name, then ReadHeader and
// ProcessFile(PK_TEST) for every entry. Prints nothing; exits 1 on the
// first failure, so a timed run that fails is never counted.
#include <cstdio>
#include <string>

#include "plugin/result_codes.h"
#include "tools/host/module_loader.h"
#include "tools/host/package_session.h"

using namespace vusk;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: module_test MODULE PACKAGE\n");
    return 2;
  }
  host::Module module;
  std::string error;
  if (!host::LoadModule(argv[1], &module, &error)) {
    std::fprintf(stderr, "module_test: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  int status = 0;
  {
    host::PackageSession session(module, argv[2], host::kOpenForExtract);
    int rc = session.OpenResult();
    while (rc == 0 && (rc = session.Next()) == 0) {
      rc = session.Process(PK_TEST, nullptr);
    }
    if (rc != E_END_ARCHIVE) {
      std::fprintf(stderr, "module_test: %s: code %d\n", argv[2], rc);
      status = 1;
    }
  }
  host::UnloadModule(&module);
  return status;
}
