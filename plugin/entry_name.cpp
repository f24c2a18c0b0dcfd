#include "plugin/entry_name.h"

#include <cstring>

namespace vusk {

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void MakeSafeEntryName(const char* stored, char* out, size_t size) {
  if (size == 0) return;
  const char* p = stored;
  if (IsLetter(p[0]) && p[1] == ':') p += 2;
  size_t n = 0;
  while (*p != '\0') {
    while (IsSep(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !IsSep(*p)) ++p;
    size_t len = static_cast<size_t>(p - start);
    if (len == 0) break;
    if ((len == 1 && start[0] == '.') ||
        (len == 2 && start[0] == '.' && start[1] == '.')) {
      continue;
    }
    size_t need = len + (n != 0 ? 1 : 0);
    if (n + need >= size) break;
    if (n != 0) out[n++] = '\\';
    std::memcpy(out + n, start, len);
    n += len;
  }
  if (n == 0) {
    std::strncpy(out, kUnnamedEntry, size - 1);
    out[size - 1] = '\0';
    return;
  }
  out[n] = '\0';
}

}  // namespace vusk
