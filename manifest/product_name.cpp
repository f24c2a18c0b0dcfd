#include "manifest/product_name.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "format/entry_copy.h"
#include "platform/platform.h"

namespace vusk {

namespace {

constexpr char kDefaultProduct[] = "VUSK";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void SetName(ProductName* p, const char* name, size_t length) {
  std::memcpy(p->Name, name, length);
  p->Name[length] = '\0';
  p->Length = length;
}

void RenameEntry(DirEntry& entry, const ProductName& product,
                 const char* extension) {
  // Usable names are at most kMaxProductLength long, so this always fits.
  static const char kPrefix[] = "System\\!";
  char name[kEntryNameSize] = {};
  size_t n = sizeof(kPrefix) - 1;
  std::memcpy(name, kPrefix, n);
  std::memcpy(name + n, product.Name, product.Length);
  n += product.Length;
  std::memcpy(name + n, extension, 4);
  std::memcpy(entry.Name, name, sizeof(name));
}

}  // namespace

void ResetProductName(ProductName* p) {
  SetName(p, kDefaultProduct, sizeof(kDefaultProduct) - 1);
}

bool IsUsableProductName(const char* name, size_t length) {
  if (length > kMaxProductLength) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 32 || std::strchr("\"%&|<>^*?:\\/", c) != nullptr) return false;
  }
  return true;
}

void ReadProductName(ManifestContext& ctx, const DirEntry& entry) {
  ProductName* product = ctx.Product;
  ResetProductName(product);
  if (ctx.TempDir == nullptr || ctx.TempDir[0] == '\0') return;

  platform::MakeDirectory(ctx.TempDir);
  char tempPath[260];
  std::unique_ptr<std::FILE, FileCloser> file(
      platform::CreateUniqueTempFile(ctx.TempDir, tempPath, sizeof(tempPath)));
  if (!file) return;

  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow)
                                              unsigned char[kCopyChunk]);
  if (buffer && IsReachable(entry.Offset)) {
    CopyEntryData(*ctx.Stream, entry.Offset, entry.Size, file.get(),
                  buffer.get());
  }
  file.reset();

  // A partial copy is read for what it holds, as the manifest would be.
  char value[sizeof(product->Name)];
  size_t length = platform::ReadProfileString(
      "Setup", "Product", kDefaultProduct, value, sizeof(value), tempPath);
  if (length >= sizeof(value)) length = sizeof(value) - 1;
  value[length] = '\0';
  if (IsUsableProductName(value, std::strlen(value)) &&
      std::strlen(value) == length) {
    SetName(product, value, length);
  }
  platform::RemoveFile(tempPath);
}

void ApplyManifestRename(ManifestContext& ctx, DirEntry& entry) {
  if (std::strcmp(entry.Name, kManifestIni) == 0) {
    ReadProductName(ctx, entry);
    RenameEntry(entry, *ctx.Product, ".ini");
  } else if (std::strcmp(entry.Name, kManifestInt) == 0) {
    RenameEntry(entry, *ctx.Product, ".int");
  }
}

}  // namespace vusk
