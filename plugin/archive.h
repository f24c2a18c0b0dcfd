// The handle behind the host's opaque pointer: opening, listing, extraction
// and closing, independent of the host's record layouts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "config/module_config.h"
#include "format/directory_reader.h"
#include "format/layout.h"
#include "format/package_stream.h"
#include "format/read_ahead.h"
#include "manifest/product_name.h"
#include "platform/platform.h"
#include "plugin/entry_name.h"
#include "plugin/result_codes.h"

namespace vusk {

// The entry cursor. `Current` is the entry that ReadHeader reports and
// ProcessFile acts on; `AtEnd` is set once ReadHeader has reported the last
// entry (its Next is null).
//
//   ReadHeader:  AtEnd or no Current   -> 10, nothing moves
//                otherwise             -> report Current; set AtEnd if it
//                                         is the last entry; Current stays
//   ProcessFile: no Current            -> 10
//                otherwise             -> act on Current, then move on,
//                                         whatever the result:
//                                         Current = Next, unless AtEnd
//
// Only ProcessFile moves Current, so two ReadHeader calls in a row report
// one entry twice, except the last, whose second call gives 10. The last
// entry stays current after its own ProcessFile, so ReadHeader then gives 10.
// A failed extraction moves on like any other: a host that reads the next
// header after an error gets the next entry, never the same one again.
struct ArchiveHandle {
  // As the host passed it; up to the system's path limit.
  std::unique_ptr<char[]> Path;
  std::unique_ptr<PackageStream> Stream;
  // A test's read-ahead, tried once at the first test, gone at the first
  // other operation; declared after Stream so that it stops first.
  std::unique_ptr<ReadAhead> Ahead;
  bool AheadTried;
  platform::FileStamp PackageTime;
  // The entries and their names; Head is the first of them.
  EntryArena Entries;
  DirEntry* Head;
  DirEntry* Current;
  bool AtEnd;
  // The name this handle's own open found, so that each open package writes
  // its own script whatever was opened since.
  ProductName Product;
  // This open's CodePage setting with its converter, and the reported name
  // of NamedEntry, made once for an entry however often the host asks for it.
  std::optional<NameConverter> Names;
  const DirEntry* NamedEntry;
  char ReportedName[kReportedNameSize];
};

// What the host is told about the current entry.
struct HeaderInfo {
  const char* ArcName;
  const char* FileName;  // made safe, in the host's form
  uint32_t Size;
  platform::FileStamp Time;
};

// Null with `*result` set on failure; nothing stays allocated or open then.
ArchiveHandle* OpenPackage(const char* arcName, int* result);
int ReadNextHeader(ArchiveHandle* h, HeaderInfo* info);
int ProcessEntry(ArchiveHandle* h, int operation, const char* destPath,
                 const char* destName);
int ClosePackage(ArchiveHandle* h);

// Makes `entry`, one of the handle's own, the current entry, as though the
// host's next header were it: for a host that acts on entries by their
// place in the listing (the web viewer).
void SelectEntry(ArchiveHandle* h, DirEntry* entry);

// The listing as a host reads it, from the current entry on: ReadHeader,
// `visit(info, entry)`, then a skip, for each entry.
template <typename Visit>
void ListEntries(ArchiveHandle* h, Visit&& visit) {
  HeaderInfo info;
  for (;;) {
    DirEntry* entry = h->Current;
    if (ReadNextHeader(h, &info) != kOk) break;
    visit(static_cast<const HeaderInfo&>(info), entry);
    ProcessEntry(h, PK_SKIP, nullptr, nullptr);
  }
}

}  // namespace vusk
