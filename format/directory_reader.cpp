#include "format/directory_reader.h"

#include <cstring>
#include <new>

#include "format/packed_int.h"

namespace vusk {

namespace {

DirEntry* NewEntry() {
  auto* e = new (std::nothrow) DirEntry;
  if (e != nullptr) std::memset(e, 0, sizeof(*e));
  return e;
}

bool ReadU32(PackageStream& stream, uint32_t* out) {
  unsigned char b[4];
  if (stream.Read(b, 4) != 4) return false;
  *out = LoadLe32(b);
  return true;
}

// Reads one record into `e`.
DirectoryStatus ReadRecord(PackageStream& stream, DirEntry* e) {
  int32_t nameLen = ReadPackedInt(stream);
  if (nameLen == 0) return DirectoryStatus::kReadFailed;
  // A name that does not fit the field, or lacks its zero, is refused rather
  // than cut.
  if (nameLen < 0 || static_cast<size_t>(nameLen) > kEntryNameSize) {
    return DirectoryStatus::kBadRecord;
  }
  if (stream.Read(e->Name, static_cast<size_t>(nameLen)) !=
      static_cast<size_t>(nameLen)) {
    return DirectoryStatus::kReadFailed;
  }
  if (e->Name[nameLen - 1] != '\0') return DirectoryStatus::kBadRecord;
  if (!ReadU32(stream, &e->Offset) || !ReadU32(stream, &e->Size) ||
      !ReadU32(stream, &e->Flags)) {
    return DirectoryStatus::kReadFailed;
  }
  return DirectoryStatus::kOk;
}

}  // namespace

void FreeEntries(DirEntry* head) {
  while (head != nullptr) {
    DirEntry* next = head->Next;
    delete head;
    head = next;
  }
}

DirectoryStatus ReadDirectory(PackageStream& stream, uint32_t dirOffset,
                              const DirectoryOptions& options,
                              DirEntry** head) {
  *head = nullptr;
  if (dirOffset > kMaxReachableOffset || !stream.Seek(dirOffset)) {
    return DirectoryStatus::kUnreachable;
  }

  // 64-bit so that the extra leading entry cannot overflow a maximal count.
  int64_t count = ReadPackedInt(stream);
  if (options.LeadingEntryName != nullptr) ++count;

  DirEntry* first = nullptr;
  DirEntry* tail = nullptr;
  for (int64_t i = 0; i < count; ++i) {
    DirEntry* e = NewEntry();
    if (e == nullptr) {
      FreeEntries(first);
      return DirectoryStatus::kNoMemory;
    }
    if (i == 0 && options.LeadingEntryName != nullptr) {
      std::strncpy(e->Name, options.LeadingEntryName, kEntryNameSize - 1);
      e->Generated = true;
    } else {
      DirectoryStatus status = ReadRecord(stream, e);
      if (status != DirectoryStatus::kOk) {
        delete e;
        FreeEntries(first);
        return status;
      }
    }
    if (tail == nullptr) {
      first = e;
    } else {
      tail->Next = e;
    }
    tail = e;
  }
  *head = first;
  return DirectoryStatus::kOk;
}

}  // namespace vusk
