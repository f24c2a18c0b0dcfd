/*
 * Works out which product name a package's manifest gives and renames the manifest pair after it.
 * ApplyManifestRename is called entry by entry; the .ini entry makes ReadProductName fill
 * ctx.Product, which later .int entries reuse, so order matters. Results are remembered in
 * ctx.Read by offset and size, so entries sharing the same data are read once. Any failure to read
 * leaves the default name.
 */
#include "manifest/product_name.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "format/entry_copy.h"
#include "platform/aligned_buffer.h"
#include "platform/platform.h"

namespace vusk {

namespace {

constexpr char kDefaultProduct[] = "VUSK";

// The caller keeps `length` below the size of Name, leaving room for the zero.
void SetName(ProductName* p, const char* name, size_t length) {
  std::memcpy(p->Name, name, length);
  p->Name[length] = '\0';
  p->Length = length;
}

bool RenameEntry(EntryArena* arena, DirEntry& entry, const ProductName& product,
                 const char* extension) {
  // Usable names are at most kMaxProductLength long, so this always fits an
  // entry name.
  static const char kPrefix[] = "System\\!";
  size_t prefix = sizeof(kPrefix) - 1;
  // The name lives in the arena. With "VUSK" it takes 8 + 4 + 4 + 1 = 17 bytes.
  auto* name =
      static_cast<char*>(arena->Allocate(prefix + product.Length + 4 + 1));
  if (name == nullptr) return false;
  std::memcpy(name, kPrefix, prefix);
  std::memcpy(name + prefix, product.Name, product.Length);
  // Five bytes take the terminating zero along, so `extension` must have exactly four characters.
  std::memcpy(name + prefix + product.Length, extension, 5);
  entry.Name = name;
  return true;
}

}  // namespace

void ResetProductName(ProductName* p) {
  SetName(p, kDefaultProduct, sizeof(kDefaultProduct) - 1);
}

bool IsUsableProductName(const char* name, size_t length) {
  if (length > kMaxProductLength) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // The c < 32 test must come first: strchr would also match a zero byte, at the set's own
    // terminator. Bytes from 128 up pass, and so does an empty name.
    if (c < 32 || std::strchr("\"%&|<>^*?:\\/", c) != nullptr) return false;
  }
  return true;
}

namespace {

struct ScratchCloser {
  void operator()(platform::ScratchFile* f) const {
    platform::CloseScratchFile(f);
  }
};

// The name the manifest's bytes declare, or "VUSK" when it cannot be read.
void ReadThroughScratchFile(ManifestContext& ctx, const DirEntry& entry,
                            ProductName* product) {
  ResetProductName(product);
  if (ctx.TempDir == nullptr || ctx.TempDir[0] == '\0') return;

  platform::MakeDirectory(ctx.TempDir);
  std::unique_ptr<platform::ScratchFile, ScratchCloser> file(
      platform::CreateScratchFile(ctx.TempDir));
  if (!file) return;

  platform::AlignedBuffer buffer(kCopyChunk);
  if (buffer && IsReachable(entry.Offset)) {
    // Each chunk goes straight from the buffer to the system; the C
    // stream's own buffer would be one more, unaligned, copy.
    std::FILE* scratch = platform::ScratchStream(file.get());
    // setvbuf must precede any other operation on the stream.
    std::setvbuf(scratch, nullptr, _IONBF, 0);
    CopyEntryData(*ctx.Stream, entry.Offset, entry.Size, scratch,
                  buffer.Data());
  }

  // A partial copy is read for what it holds, as the manifest would be.
  char value[sizeof(product->Name)];
  size_t length = platform::ReadScratchProfileString(
      file.get(), "Setup", "Product", kDefaultProduct, value, sizeof(value));
  if (length >= sizeof(value)) length = sizeof(value) - 1;
  value[length] = '\0';
  // A zero byte inside the value makes strlen fall short of `length`; such a name is refused and
  // the default stays.
  if (IsUsableProductName(value, std::strlen(value)) &&
      std::strlen(value) == length) {
    SetName(product, value, length);
  }
}

}  // namespace

void ReadProductName(ManifestContext& ctx, const DirEntry& entry) {
  ProductName* product = ctx.Product;
  // Searched before the limits below, so a repeated entry still gets its name once the table is
  // full.
  for (size_t i = 0; i < ctx.ReadCount; ++i) {
    const ManifestResult& r = ctx.Read[i];
    if (r.Offset == entry.Offset && r.Size == entry.Size) {
      *product = r.Name;
      return;
    }
  }
  ResetProductName(product);
  if (entry.Size > kMaxManifestSize || ctx.ReadCount == kMaxManifestReads) {
    return;
  }
  // The slot is taken before reading, so a fallback result is remembered too and not tried again.
  ManifestResult& r = ctx.Read[ctx.ReadCount++];
  r.Offset = entry.Offset;
  r.Size = entry.Size;
  ReadThroughScratchFile(ctx, entry, &r.Name);
  *product = r.Name;
}

bool ApplyManifestRename(ManifestContext& ctx, DirEntry& entry) {
  if (std::strcmp(entry.Name, kManifestIni) == 0) {
    // Must run before the rename, which uses the name it stores.
    ReadProductName(ctx, entry);
    return RenameEntry(ctx.Arena, entry, *ctx.Product, ".ini");
  }
  if (std::strcmp(entry.Name, kManifestInt) == 0) {
    return RenameEntry(ctx.Arena, entry, *ctx.Product, ".int");
  }
  return true;
}

}  // namespace vusk
