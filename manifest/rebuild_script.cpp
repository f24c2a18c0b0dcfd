#include "manifest/rebuild_script.h"

#include <cstdio>

namespace vusk {

size_t BuildScript(const ProductName& product, char* out, size_t size) {
  // Line ends are written out so that every platform gives the same bytes.
  int n = std::snprintf(out, size,
                        "@echo off\r\n"
                        "copy Manifest.ini bla.bak > nul\r\n"
                        "ucc master \"!%s\"\r\n"
                        "del Manifest.*\r\n"
                        "move bla.bak Manifest.ini > nul\r\n"
                        "del \"!%s.ini\"\r\n"
                        "del \"!%s.int\"\r\n"
                        "cls\r\n"
                        "del %%0",
                        product.Name, product.Name, product.Name);
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

ScriptWrite WriteScript(const char* destName, const ProductName& product) {
  char text[kScriptCapacity];
  size_t length = BuildScript(product, text, sizeof(text));
  std::FILE* f = std::fopen(destName, "wb");
  if (f == nullptr) return ScriptWrite::kCannotCreate;
  bool ok = std::fwrite(text, 1, length, f) == length;
  ok = (std::fclose(f) == 0) && ok;
  return ok ? ScriptWrite::kWritten : ScriptWrite::kWriteFailed;
}

}  // namespace vusk
