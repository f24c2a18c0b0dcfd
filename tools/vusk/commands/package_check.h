// What the tool reads from a package itself, through the core's own reader
// and without the module: the trailer, the body checksum, the directory's
// count and the product name the manifest declares. `vusk test` and `vusk
// info` report these whatever vusk.cfg tells the module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "format/package_stream.h"
#include "format/trailer_reader.h"
#include "tools/host/result_text.h"

namespace vusk::cli {

// Opens the package at `modulePath` into `*stream` and reads its trailer
// with the body checksum. False with `reason` set when the file cannot be
// read, is not a regular file or is shorter than a trailer; a wrong magic
// or checksum is for the caller to judge from `facts`.
bool ReadTrailerFacts(const std::string& modulePath,
                      std::unique_ptr<PackageStream>* stream,
                      TrailerFacts* facts, std::string* reason);

struct DirectoryFacts {
  int64_t StoredEntries = 0;
  int64_t BeyondReach = 0;  // entries at offsets of 2 GiB or more
  bool HasManifest = false;
  std::string ProductName;        // as the module would read it
  bool StoresScriptName = false;  // an entry stored under the script's name
};

// Reads the directory the trailer points at; false with `reason` when the
// module would refuse it too.
bool ReadDirectoryFacts(PackageStream& stream, const TrailerFacts& trailer,
                        DirectoryFacts* facts, std::string* reason);

using vusk::LargePackageRefusal;
// LargePackageRefusal for the file at `modulePath`, reading only its trailer
// and directory.
std::string LargePackageRefusal(const std::string& modulePath);

}  // namespace vusk::cli
