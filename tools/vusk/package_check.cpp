/*
 * Reads a package's trailer, checksum and directory with the format code and turns failures into
 * reasons for the user. ReadTrailerFacts comes first: it makes one pass over the file, and
 * ReadDirectoryFacts needs its DirOffset to find the entries. It does not judge the magic number,
 * so a caller asks IsPackage before relying on the other trailer fields. LargePackageRefusal works
 * from a size and offset already known, or gathers them itself from a path.
 */
#include "tools/vusk/package_check.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "format/crc32.h"
#include "format/directory_reader.h"
#include "format/layout.h"
#include "format/package_stream.h"
#include "manifest/product_name.h"
#include "manifest/rebuild_script.h"
#include "plugin/result_codes.h"
#include "tools/vusk/os.h"

namespace vusk::cli {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

constexpr size_t kChunk = 256 * 1024;

std::string DirectoryProblem(DirectoryStatus status) {
  switch (status) {
    case DirectoryStatus::kOk:
      return {};
    case DirectoryStatus::kUnreachable:
      return "directory offset at or beyond 2 GiB";
    case DirectoryStatus::kNoMemory:
      return DescribeResult(E_NO_MEMORY);
    case DirectoryStatus::kReadFailed:
      return "the directory ends early or holds an empty name";
    case DirectoryStatus::kBadRecord:
      return "a directory record holds a name that does not fit";
  }
  return {};
}

}  // namespace

bool TrailerFacts::IsPackage() const { return Magic == kPackageMagic; }

bool ReadTrailerFacts(const std::string& path, TrailerFacts* facts,
                      std::string* reason) {
  // Checked first, so that a pipe or a device never blocks the read.
  *reason = WhyNotReadable(path);
  if (!reason->empty()) return false;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *reason = ErrnoReason(errno);
    return false;
  }
  std::vector<unsigned char> buffer(kChunk);
  uint64_t size = 0;
  uint32_t crc = 0;
  // The last 20 bytes read so far are held back from the checksum: they may
  // be the trailer.
  unsigned char tail[PackageTrailer::kEncodedLength];
  // How many bytes of tail are filled: fewer than 20 until that many have been read.
  size_t held = 0;
  for (;;) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n == 0) break;
    size += n;
    // Bytes that are surely body: the held tail plus this chunk, minus the
    // last 20.
    size_t total = held + n;
    // A first chunk of 262144 bytes gives body 262124 and leaves 20 held. If 5 more bytes follow,
    // total is 25 and body is 5: those 5 come from the old tail, and its other 15 plus the 5 new
    // ones become the next tail.
    size_t body = total > sizeof(tail) ? total - sizeof(tail) : 0;
    size_t fromTail = body < held ? body : held;
    crc = Crc32Update(tail, fromTail, crc);
    size_t fromChunk = body - fromTail;
    crc = Crc32Update(buffer.data(), fromChunk, crc);
    // Keep the last 20 (or fewer) bytes.
    unsigned char next[sizeof(tail)];
    size_t keep = total - body;
    size_t k = 0;
    // Built in a second array because tail is still being read here.
    for (size_t i = fromTail; i < held; ++i) next[k++] = tail[i];
    for (size_t i = fromChunk; i < n; ++i) next[k++] = buffer[i];
    std::memcpy(tail, next, keep);
    held = keep;
  }
  // fread returns 0 at the end and on an error alike; ferror tells them apart.
  if (std::ferror(file.get())) {
    *reason = ErrnoReason(errno);
    return false;
  }
  if (held < sizeof(tail)) {
    *reason = "too short to be a VUSK package (" + std::to_string(size) +
              (size == 1 ? " byte)" : " bytes)");
    return false;
  }
  PackageTrailer t = PackageTrailer::DecodeFrom(tail);
  facts->FileSize = size;
  facts->Magic = t.Magic;
  facts->DirOffset = t.DirOffset;
  facts->StoredCrc = t.Crc;
  facts->ComputedCrc = crc;
  return true;
}

// Expects fresh facts: BeyondReach is added to and StoresScriptName is set here, but neither is
// cleared first.
bool ReadDirectoryFacts(const std::string& path, const TrailerFacts& trailer,
                        DirectoryFacts* facts, std::string* reason) {
  std::unique_ptr<PackageStream> stream;
  if (PackageStream::Open(path.c_str(), &stream) !=
      PackageStream::OpenStatus::kOk) {
    *reason = DescribeResult(E_EOPEN);
    return false;
  }
  EntryArena arena;
  DirEntry* head = nullptr;
  DirectoryStatus status =
      ReadDirectory(*stream, trailer.DirOffset, {}, &arena, &head);
  if (status != DirectoryStatus::kOk) {
    *reason = DirectoryProblem(status);
    return false;
  }
  facts->StoredEntries = 0;
  for (const DirEntry* e = head; e != nullptr; e = e->Next) {
    ++facts->StoredEntries;
  }
  const DirEntry* manifest = nullptr;
  for (const DirEntry* e = head; e != nullptr; e = e->Next) {
    // The first entry with the manifest's name counts; later duplicates are passed over.
    if (manifest == nullptr && std::strcmp(e->Name, kManifestIni) == 0) {
      manifest = e;
    }
    if (std::strcmp(e->Name, kScriptName) == 0) facts->StoresScriptName = true;
    if (e->Offset > kMaxReachableOffset) ++facts->BeyondReach;
  }
  facts->HasManifest = manifest != nullptr;
  ProductName product;
  ResetProductName(&product);
  std::string scratch;
  std::string ignored;
  // Reading the name needs a scratch folder. Without a manifest or that folder the name stays as
  // ResetProductName left it, and the call still succeeds.
  if (manifest != nullptr && MakeScratchFolder(&scratch, &ignored)) {
    ManifestContext ctx{stream.get(), &arena, &product, scratch.c_str()};
    ReadProductName(ctx, *manifest);
    RemovePath(scratch);
  }
  facts->ProductName.assign(product.Name, product.Length);
  return true;
}

std::string LargePackageRefusal(uint64_t fileSize, uint32_t dirOffset,
                                bool directoryReadable) {
  if (fileSize <= kMaxReachableOffset) return {};
  // Tested before readability, since an offset out of reach explains the refusal by itself.
  if (dirOffset > kMaxReachableOffset) {
    return "directory offset at or beyond 2 GiB";
  }
  if (!directoryReadable) return {};
  return "with CRC=1 the module refuses packages of 2 GiB or more";
}

// An empty result also covers a file that cannot be opened, a trailer that cannot be read and a
// wrong magic number.
std::string LargePackageRefusal(const std::string& path) {
  std::unique_ptr<PackageStream> stream;
  if (PackageStream::Open(path.c_str(), &stream) !=
      PackageStream::OpenStatus::kOk) {
    return {};
  }
  int64_t size = stream->Size();
  // Small files leave here before the trailer is read. Past this point the size is far larger than
  // a trailer, so the offset below cannot be negative.
  if (size <= static_cast<int64_t>(kMaxReachableOffset)) return {};
  unsigned char raw[PackageTrailer::kEncodedLength];
  if (stream->ReadAt(size - static_cast<int64_t>(sizeof(raw)), raw,
                     sizeof(raw)) != sizeof(raw)) {
    return {};
  }
  PackageTrailer t = PackageTrailer::DecodeFrom(raw);
  if (t.Magic != kPackageMagic) return {};
  EntryArena arena;
  DirEntry* head = nullptr;
  bool readable =
      ReadDirectory(*stream, t.DirOffset, {}, &arena, &head) ==
      DirectoryStatus::kOk;
  return LargePackageRefusal(static_cast<uint64_t>(size), t.DirOffset,
                             readable);
}

}  // namespace vusk::cli
