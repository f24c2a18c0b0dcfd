#include "format/directory_reader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "format/packed_int.h"
#include "format/trailer_reader.h"
#include "platform/platform.h"

namespace vusk {

struct EntryArena::Block {
  Block* next;
  bool huge;
};

namespace {

constexpr size_t kAlign = alignof(DirEntry);

constexpr size_t RoundUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

constexpr size_t kHeader = RoundUp(sizeof(EntryArena::Block));

}  // namespace

void* EntryArena::Allocate(size_t n) {
  n = RoundUp(n);
  if (n > left_) {
    void* raw = nullptr;
    size_t size = nextSize_;
    bool huge = false;
    // Past the largest ordinary block the list is long: huge blocks then
    // save a page fault per 4 KiB of it.
    if (size > kLargestBlock && n <= platform::kHugeBlock - kHeader) {
      raw = platform::AllocateHugeBlock();
      huge = raw != nullptr;
      size = huge ? platform::kHugeBlock : kLargestBlock;
    }
    if (raw == nullptr) {
      while (size - kHeader < n) size *= 2;
      raw = std::malloc(size);
      if (raw == nullptr) return nullptr;
    }
    auto* block = static_cast<Block*>(raw);
    block->next = blocks_;
    block->huge = huge;
    blocks_ = block;
    next_ = static_cast<unsigned char*>(raw) + kHeader;
    left_ = size - kHeader;
    if (nextSize_ <= kLargestBlock) nextSize_ *= 2;
  }
  void* p = next_;
  next_ += n;
  left_ -= n;
  return p;
}

void EntryArena::Release() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    if (blocks_->huge) {
      platform::FreeHugeBlock(blocks_);
    } else {
      std::free(blocks_);
    }
    blocks_ = next;
  }
  next_ = nullptr;
  left_ = 0;
  nextSize_ = kFirstBlock;
}

namespace {

// Reads one record into a new entry; `*out` is set on kOk only.
Status ReadRecord(PackageStream& stream, EntryArena* arena, DirEntry** out) {
  int32_t nameLen = ReadPackedInt(stream);
  if (nameLen == 0) return Status::kDirectoryEnds;
  // A name that does not fit the field, or lacks its zero, is refused rather
  // than cut.
  if (nameLen < 0 || static_cast<size_t>(nameLen) > kEntryNameSize) {
    return Status::kBadRecord;
  }
  auto len = static_cast<size_t>(nameLen);
  // The entry and its name in one piece: the name read straight into place.
  void* raw = arena->Allocate(sizeof(DirEntry) + len);
  if (raw == nullptr) return Status::kNoMemory;
  char* name = static_cast<char*>(raw) + sizeof(DirEntry);
  if (stream.Read(name, len) != len) return Status::kDirectoryEnds;
  if (name[len - 1] != '\0') return Status::kBadRecord;
  // Offset, Size and Flags back to back.
  unsigned char fields[12];
  if (stream.Read(fields, sizeof(fields)) != sizeof(fields)) {
    return Status::kDirectoryEnds;
  }
  *out = new (raw) DirEntry{nullptr,
                            name,
                            LoadLe32(fields),
                            LoadLe32(fields + 4),
                            LoadLe32(fields + 8),
                            false};
  return Status::kOk;
}

Status ReadEntries(PackageStream& stream, uint32_t dirOffset,
                   const DirectoryOptions& options, EntryArena* arena,
                   DirEntry** head) {
  if (dirOffset > kMaxReachableOffset || !stream.Seek(dirOffset)) {
    return Status::kUnreachable;
  }

  // 64-bit so that the extra leading entry cannot overflow a maximal count.
  int64_t count = ReadPackedInt(stream);
  if (options.LeadingEntryName != nullptr) ++count;

  DirEntry** link = head;
  for (int64_t i = 0; i < count; ++i) {
    DirEntry* e = nullptr;
    if (i == 0 && options.LeadingEntryName != nullptr) {
      void* raw = arena->Allocate(sizeof(DirEntry));
      if (raw == nullptr) return Status::kNoMemory;
      // The name is the caller's constant; nothing is read.
      e = new (raw) DirEntry{nullptr, options.LeadingEntryName, 0, 0, 0, true};
    } else {
      Status status = ReadRecord(stream, arena, &e);
      if (status != Status::kOk) return status;
    }
    *link = e;
    link = &e->Next;
  }
  return Status::kOk;
}

}  // namespace

Status ReadDirectory(PackageStream& stream, uint32_t dirOffset,
                     const DirectoryOptions& options, EntryArena* arena,
                     DirEntry** head) {
  *head = nullptr;
  Status status = ReadEntries(stream, dirOffset, options, arena, head);
  if (status != Status::kOk) {
    *head = nullptr;
    arena->Release();
  }
  return status;
}

bool ReadReachFacts(const char* path, ReachFacts* facts) {
  std::unique_ptr<PackageStream> stream;
  if (PackageStream::Open(path, &stream) != Status::kOk) return false;
  TrailerFacts trailer;
  // Without the body check, only a package whose trailer reads comes back
  // kOk.
  if (ReadTrailer(*stream, /*checkBody=*/false, &trailer) != Status::kOk) {
    return false;
  }
  facts->FileSize = static_cast<uint64_t>(trailer.FileSize);
  facts->DirOffset = trailer.Trailer.DirOffset;
  facts->DirectoryReadable = false;
  if (trailer.FileSize <= static_cast<int64_t>(kMaxReachableOffset)) {
    return true;
  }
  EntryArena arena;
  DirEntry* head = nullptr;
  facts->DirectoryReadable = ReadDirectory(*stream, facts->DirOffset, {},
                                           &arena, &head) == Status::kOk;
  return true;
}

}  // namespace vusk
