// The product name a package's manifest declares, and the renaming of the
// manifest pair under it.
#pragma once

#include <cstddef>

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

struct ManifestContext {
  PackageStream* Stream;
  ProductName* Product;
  const char* TempDir;  // empty: no scratch file, the name stays "VUSK"
};

// For one entry, in directory order: a "System\Manifest.ini" sets the
// product name from its Setup/Product key, and the manifest pair is renamed
// with the name known at that point. Never fails.
void ApplyManifestRename(ManifestContext& ctx, DirEntry& entry);

// Reads the product name out of the entry through a scratch file that is
// created exclusively and always deleted.
void ReadProductName(ManifestContext& ctx, const DirEntry& entry);

}  // namespace vusk
