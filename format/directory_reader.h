// Turns the package directory into the in-memory entry list.
#pragma once

#include <cstdint>

#include "format/layout.h"
#include "format/package_stream.h"

namespace vusk {

enum class DirectoryStatus {
  kOk,
  kUnreachable,  // the directory offset cannot be reached
  kNoMemory,
  kReadFailed,  // the directory ends inside a record, or a name length is 0
  kBadRecord,   // a name that does not fit an entry, or lacks its zero
};

struct DirectoryOptions {
  // When set, the list starts with a generated entry of this name that the
  // directory does not hold.
  const char* LeadingEntryName = nullptr;
};

// Reads the directory at `dirOffset` into a list in directory order; the
// list is the caller's to free. On failure nothing is left allocated.
DirectoryStatus ReadDirectory(PackageStream& stream, uint32_t dirOffset,
                              const DirectoryOptions& options,
                              DirEntry** head);

void FreeEntries(DirEntry* head);

}  // namespace vusk
