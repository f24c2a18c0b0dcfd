// The product name a package's manifest declares, and the renaming of the
// manifest pair under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/directory_reader.h"
#include "format/layout.h"
#include "format/package_stream.h"

namespace vusk {

constexpr char kManifestIni[] = "System\\Manifest.ini";
constexpr char kManifestInt[] = "System\\Manifest.int";

// "System\!" + name + ".ini" must fit an entry name.
constexpr size_t kMaxProductLength = kEntryNameSize - 1 - 12;

struct ProductName {
  char Name[256];
  size_t Length;
};

void ResetProductName(ProductName* p);

// False for names that would not be safe inside file names and the script's
// commands, or that would not fit the renamed entries.
bool IsUsableProductName(const char* name, size_t length);

// Bounds on the manifest work of one open, so that its cost follows the
// package's size, however many manifest records the directory holds. A
// manifest above kMaxManifestSize, or one beyond kMaxManifestReads distinct
// manifests, is not read: it counts as unreadable and gives "VUSK". A record
// with the Offset and Size of one already read gives that one's name again
// without reading. At most kMaxManifestReads * kMaxManifestSize bytes (16 MiB)
// reach the scratch folder per open.
constexpr uint32_t kMaxManifestSize = 1u << 20;
constexpr size_t kMaxManifestReads = 16;

// What one manifest gave, by where its bytes lie.
struct ManifestResult {
  uint32_t Offset;
  uint32_t Size;
  ProductName Name;
};

struct ManifestContext {
  PackageStream* Stream;
  // Where renamed entries take their new names from.
  EntryArena* Arena;
  ProductName* Product;
  const char* TempDir;  // empty: no scratch file, the name stays "VUSK"
  // The manifests read during this open.
  ManifestResult Read[kMaxManifestReads] = {};
  size_t ReadCount = 0;
};

// For one entry, in directory order: a "System\Manifest.ini" sets the
// product name from its Setup/Product key, and the manifest pair is renamed
// with the name known at that point. False only when the new name finds no
// memory.
bool ApplyManifestRename(ManifestContext& ctx, DirEntry& entry);

// Sets the product name from the entry, within the bounds above: read
// through a scratch file that is created exclusively and always deleted.
void ReadProductName(ManifestContext& ctx, const DirEntry& entry);

}  // namespace vusk
