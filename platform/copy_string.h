// Bounded string copy shared by the OS layer implementations.
#pragma once

#include <cstddef>
#include <cstring>

namespace vusk::platform {

// Copies `src` with its zero into `out`; false (and nothing copied) when it
// does not fit `size` bytes.
inline bool CopyString(const char* src, char* out, size_t size) {
  size_t len = std::strlen(src);
  if (size == 0 || len >= size) return false;
  std::memcpy(out, src, len + 1);
  return true;
}

}  // namespace vusk::platform
