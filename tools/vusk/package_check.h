// What the tool reads from a package itself, with the format code and
// without the module: the trailer, the body checksum, the directory's count
// and the product name the manifest declares. `vusk test` and `vusk info`
// report these whatever vusk.cfg tells the module.
#pragma once

#include <cstdint>
#include <string>

namespace vusk::cli {

struct TrailerFacts {
  uint64_t FileSize = 0;
  uint32_t Magic = 0;
  uint32_t DirOffset = 0;
  uint32_t StoredCrc = 0;
  uint32_t ComputedCrc = 0;  // over everything in front of the trailer
  bool IsPackage() const;
  bool ChecksumMatches() const { return StoredCrc == ComputedCrc; }
};

// Reads the trailer and computes the body checksum of the file at
// `modulePath`. False with `reason` set when the file cannot be read, is not
// a regular file or is shorter than a trailer.
bool ReadTrailerFacts(const std::string& modulePath, TrailerFacts* facts,
                      std::string* reason);

struct DirectoryFacts {
  int64_t StoredEntries = 0;
  int64_t BeyondReach = 0;  // entries at offsets of 2 GiB or more
  bool HasManifest = false;
  std::string ProductName;        // as the module would read it
  bool StoresScriptName = false;  // an entry stored under the script's name
};

// Reads the directory the trailer points at; false with `reason` when the
// module would refuse it too.
bool ReadDirectoryFacts(const std::string& modulePath,
                        const TrailerFacts& trailer, DirectoryFacts* facts,
                        std::string* reason);

// Why the module refuses a package of 2 GiB or more with 13 when a limit
// and not damage is the cause: its directory offset lies beyond where the
// signed 32-bit seek reaches, or (its directory readable) the checksum
// test, which takes the size as a signed 32-bit number. Empty otherwise.
std::string LargePackageRefusal(uint64_t fileSize, uint32_t dirOffset,
                                bool directoryReadable);
// The same for the file at `modulePath`, reading only its trailer and
// directory.
std::string LargePackageRefusal(const std::string& modulePath);

}  // namespace vusk::cli
