/*
 * Reads a package with the tool's own code and reports what its trailer and directory hold, with a
 * readable reason on failure. ReadTrailerFacts opens the stream and ReadDirectoryFacts continues
 * on it from the offset found there, so they run in that order. LargePackageRefusal is a separate
 * check that needs only a path.
 */
#include "tools/vusk/commands/package_check.h"

#include <cerrno>
#include <cstring>

#include "format/directory_reader.h"
#include "manifest/product_name.h"
#include "manifest/rebuild_script.h"
#include "tools/vusk/os/files.h"
#include "tools/vusk/os/system_error.h"

namespace vusk::cli {

// True means that a trailer was read, not that its magic is right; the caller still has to check
// IsPackage.
bool ReadTrailerFacts(const std::string& path,
                      std::unique_ptr<PackageStream>* stream,
                      TrailerFacts* facts, std::string* reason) {
  // Checked first, so that a pipe or a device never blocks the read.
  *reason = WhyNotReadable(path);
  if (!reason->empty()) return false;
  // Cleared so that a value left by an earlier call is not reported as the cause of this failure.
  errno = 0;
  Status status = PackageStream::Open(path.c_str(), stream);
  if (status != Status::kOk) {
    *reason = status == Status::kCannotOpen && errno != 0
                  ? ErrnoReason(errno)
                  : StatusReason(status);
    return false;
  }
  status = ReadTrailer(**stream, /*checkBody=*/true, facts);
  if (status == Status::kTooShort) {
    int64_t size = facts->FileSize < 0 ? 0 : facts->FileSize;
    *reason = std::string(StatusReason(status)) + " (" + std::to_string(size) +
              (size == 1 ? " byte)" : " bytes)");
    return false;
  }
  if (!facts->HasTrailer) {
    *reason = StatusReason(status);
    return false;
  }
  // The body could not be read: the system's reason, not a mismatch.
  if (facts->BodyReadFailed && facts->BodyErrno != 0) {
    *reason = ErrnoReason(facts->BodyErrno);
    return false;
  }
  return true;
}

bool ReadDirectoryFacts(PackageStream& stream, const TrailerFacts& trailer,
                        DirectoryFacts* facts, std::string* reason) {
  // The entries are read into this arena, so `head` and `manifest` must not outlive it. Only
  // counts, flags and a copied name leave the function.
  EntryArena arena;
  DirEntry* head = nullptr;
  Status status =
      ReadDirectory(stream, trailer.Trailer.DirOffset, {}, &arena, &head);
  if (status != Status::kOk) {
    *reason = StatusReason(status);
    return false;
  }
  facts->StoredEntries = 0;
  for (const DirEntry* e = head; e != nullptr; e = e->Next) {
    ++facts->StoredEntries;
  }
  const DirEntry* manifest = nullptr;
  for (const DirEntry* e = head; e != nullptr; e = e->Next) {
    // With duplicate names the first entry in directory order is taken as the manifest.
    if (manifest == nullptr && std::strcmp(e->Name, kManifestIni) == 0) {
      manifest = e;
    }
    if (std::strcmp(e->Name, kScriptName) == 0) facts->StoresScriptName = true;
    if (e->Offset > kMaxReachableOffset) ++facts->BeyondReach;
  }
  facts->HasManifest = manifest != nullptr;
  ProductName product;
  // Sets the name that is reported when the package has no manifest.
  ResetProductName(&product);
  std::string scratch;
  std::string ignored;
  if (manifest != nullptr && MakeScratchFolder(&scratch, &ignored)) {
    ManifestContext ctx{&stream, &arena, &product, scratch.c_str()};
    ReadProductName(ctx, *manifest);
    RemovePath(scratch);
  }
  facts->ProductName.assign(product.Name, product.Length);
  return true;
}

std::string LargePackageRefusal(const std::string& path) {
  ReachFacts f;
  // An empty result means that no explanation was found, not that the package is acceptable.
  if (!ReadReachFacts(path.c_str(), &f)) return {};
  return LargePackageRefusal(f.FileSize, f.DirOffset, f.DirectoryReadable);
}

}  // namespace vusk::cli
