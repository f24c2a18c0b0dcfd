// Turns the package directory into the in-memory entry list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/layout.h"
#include "format/package_stream.h"
#include "format/status.h"

namespace vusk {

// Storage of an entry list: memory handed out in order from blocks that
// grow with the list (4 KiB first, doubling up to 1 MiB, then huge-page
// blocks of 2 MiB), all released together. A small package never takes a
// large block: the first huge one comes after about 2 MiB of entries.
class EntryArena {
 public:
  EntryArena() = default;
  ~EntryArena() { Release(); }
  EntryArena(const EntryArena&) = delete;
  EntryArena& operator=(const EntryArena&) = delete;

  // `n` bytes aligned for a DirEntry, or null when memory runs out.
  void* Allocate(size_t n);
  void Release();

  struct Block;

  static constexpr size_t kFirstBlock = 4 * 1024;
  static constexpr size_t kLargestBlock = 1024 * 1024;

 private:
  Block* blocks_ = nullptr;
  unsigned char* next_ = nullptr;
  size_t left_ = 0;
  size_t nextSize_ = kFirstBlock;
};

struct DirectoryOptions {
  // When set, the list starts with a generated entry of this name that the
  // directory does not hold; the entry points at it, so it must outlive the
  // list.
  const char* LeadingEntryName = nullptr;
};

// Reads the directory at `dirOffset` into a list in directory order, held
// in `arena`. On failure the arena is released and `*head` is null.
Status ReadDirectory(PackageStream& stream, uint32_t dirOffset,
                     const DirectoryOptions& options, EntryArena* arena,
                     DirEntry** head);

// What tells why the module refuses a package of 2 GiB or more with 13: its
// size, where its trailer places the directory, and (for such a package
// only) whether that directory reads. False when the file cannot be opened
// or its trailer is not a package's.
struct ReachFacts {
  uint64_t FileSize = 0;
  uint32_t DirOffset = 0;
  bool DirectoryReadable = false;
};
bool ReadReachFacts(const char* path, ReachFacts* facts);

}  // namespace vusk
