// Entry names as reported to the host: never able to leave the destination.
#pragma once

#include <cstddef>

namespace vusk {

// Name reported for an entry whose stored name has no usable component.
constexpr char kUnnamedEntry[] = "unnamed";

// Splits `stored` on '\' and '/', drops a drive prefix ("C:"), empty, "." and
// ".." components, and joins the rest with '\'. Ordinary names come back
// unchanged. `out` has room for `size` bytes, at least as many as `stored`.
void MakeSafeEntryName(const char* stored, char* out, size_t size);

}  // namespace vusk
