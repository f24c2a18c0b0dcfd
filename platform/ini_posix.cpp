// Placeholder INI reader: returns the fallbacks. To be replaced.
#include <cstring>

#include "platform/platform.h"

namespace vusk::platform {

int ReadProfileInt(const char*, const char*, int fallback, const char*) {
  return fallback;
}

size_t ReadProfileString(const char*, const char*, const char* fallback,
                         char* out, size_t size, const char*) {
  if (size == 0) return 0;
  size_t n = std::strlen(fallback);
  if (n >= size) n = size - 1;
  std::memcpy(out, fallback, n);
  out[n] = '\0';
  return n;
}

}  // namespace vusk::platform
