// Turns the package directory into the in-memory entry list.
#pragma once

#include <cstdint>

#include "format/layout.h"
#include "format/package_stream.h"
#include "plugin/result_codes.h"

namespace vusk {

struct DirectoryOptions {
  // When set, the list starts with an entry of this name that the directory
  // does not hold (the caller fills in its size).
  const char* LeadingEntryName = nullptr;
  // Called for every record read, before it is linked; may rename the entry.
  void (*OnEntry)(void* context, DirEntry& entry) = nullptr;
  void* Context = nullptr;
};

struct DirectoryList {
  DirEntry* Head = nullptr;
  int64_t Count = 0;
};

// Reads the directory at `dirOffset`. On failure nothing is left allocated.
ResultCode ReadDirectory(PackageStream& stream, uint32_t dirOffset,
                         const DirectoryOptions& options, DirectoryList* out);

void FreeEntries(DirEntry* head);

}  // namespace vusk
