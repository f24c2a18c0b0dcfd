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
ResultCode ReadRecord(PackageStream& stream, DirEntry* e) {
  int32_t nameLen = ReadPackedInt(stream);
  if (nameLen == 0) return E_EREAD;
  // A name that does not fit the field, or lacks its zero, is refused rather
  // than cut.
  if (nameLen < 0 || static_cast<size_t>(nameLen) > kEntryNameSize) {
    return E_BAD_ARCHIVE;
  }
  if (stream.Read(e->Name, static_cast<size_t>(nameLen)) !=
      static_cast<size_t>(nameLen)) {
    return E_EREAD;
  }
  if (e->Name[nameLen - 1] != '\0') return E_BAD_ARCHIVE;
  if (!ReadU32(stream, &e->Offset) || !ReadU32(stream, &e->Size) ||
      !ReadU32(stream, &e->Flags)) {
    return E_EREAD;
  }
  return kOk;
}

}  // namespace

void FreeEntries(DirEntry* head) {
  while (head != nullptr) {
    DirEntry* next = head->Next;
    delete head;
    head = next;
  }
}

ResultCode ReadDirectory(PackageStream& stream, uint32_t dirOffset,
                         const DirectoryOptions& options, DirectoryList* out) {
  *out = DirectoryList{};
  // The offset is a signed 32-bit position: 2^31 and above cannot be reached.
  if (dirOffset > 0x7FFFFFFFu || !stream.Seek(dirOffset)) return E_BAD_ARCHIVE;

  // 64-bit so that the extra leading entry cannot overflow a maximal count.
  int64_t count = ReadPackedInt(stream);
  if (options.LeadingEntryName != nullptr) ++count;

  DirEntry* head = nullptr;
  DirEntry* tail = nullptr;
  for (int64_t i = 0; i < count; ++i) {
    DirEntry* e = NewEntry();
    if (e == nullptr) {
      FreeEntries(head);
      return E_NO_MEMORY;
    }
    if (i == 0 && options.LeadingEntryName != nullptr) {
      std::strncpy(e->Name, options.LeadingEntryName, kEntryNameSize - 1);
    } else {
      ResultCode rc = ReadRecord(stream, e);
      if (rc != kOk) {
        delete e;
        FreeEntries(head);
        return rc;
      }
      if (options.OnEntry != nullptr) options.OnEntry(options.Context, *e);
    }
    if (tail == nullptr) {
      head = e;
    } else {
      tail->Next = e;
      e->Prev = tail;
    }
    tail = e;
  }
  out->Head = head;
  out->Count = count < 0 ? 0 : count;
  return kOk;
}

}  // namespace vusk
