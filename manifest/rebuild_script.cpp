/*
 * Produces the rebuild script's text for a product name and passes over the entry list to mark
 * stored scripts and rename manifests.
 */
#include "manifest/rebuild_script.h"

#include <cstdio>
#include <cstring>

namespace vusk {

size_t BuildScript(const ProductName& product, char* out, size_t size) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(out, size, kScriptTemplate, product.Name, product.Name,
                        product.Name);
#pragma GCC diagnostic pop
  if (n < 0) return 0;
  // snprintf returns the untruncated length, so a cut text counts as size - 1; `size` must be at
  // least 1.
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

bool WriteScript(std::FILE* dest, const ProductName& product) {
  char text[kScriptCapacity];
  size_t length = BuildScript(product, text, sizeof(text));
  return std::fwrite(text, 1, length, dest) == length;
}

bool AdaptEntries(ManifestContext& ctx, DirEntry* head, bool rename) {
  for (DirEntry* e = head; e != nullptr; e = e->Next) {
    if (e->Generated) continue;
    if (std::strcmp(e->Name, kScriptName) == 0) {
      e->Generated = true;
    } else if (rename && !ApplyManifestRename(ctx, *e)) {
      // Entries already renamed keep their new names.
      return false;
    }
  }
  return true;
}

}  // namespace vusk
