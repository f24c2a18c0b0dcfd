#include "plugin/archive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "format/directory_reader.h"
#include "format/entry_copy.h"
#include "format/trailer_reader.h"
#include "manifest/rebuild_script.h"
#include "plugin/host_names.h"

namespace vusk {

namespace {

// The open after the stream is open, in one straight line: the trailer (and
// the checksum when on), the directory, then one pass for the manifest and
// the script.
Status ReadPackage(ArchiveHandle* h, const PluginSettings& settings) {
  PackageStream& stream = *h->Stream;
  TrailerFacts facts;
  Status status = ReadTrailer(stream, settings.ChecksumOn(), &facts);
  if (status != Status::kOk) return status;

  DirectoryOptions options;
  if (settings.ScriptEntryOn()) options.LeadingEntryName = kScriptName;
  status = ReadDirectory(stream, facts.Trailer.DirOffset, options, &h->Entries,
                         &h->Head);
  if (status != Status::kOk) return status;
  h->Current = h->Head;

  ManifestContext manifest{&stream, &h->Entries, &h->Product,
                           GetModulePaths().TempDir};
  if (!AdaptEntries(manifest, h->Head, settings.RenameOn())) {
    return Status::kNoMemory;
  }
  return Status::kOk;
}

// Closes `dest`, giving a complete file the time the listing reports for
// it; false when any buffered byte failed to reach the file. The flush is
// judged by itself: after a failed one the C library may drop the buffer
// and report the close as a success.
bool FinishDestination(std::FILE* dest, bool complete,
                       const platform::FileStamp& time) {
  bool flushed = std::fflush(dest) == 0 && std::ferror(dest) == 0;
  // A file whose time cannot be set is still complete: the time is a
  // courtesy.
  if (complete && flushed) platform::SetStreamTime(dest, time);
  bool closed = std::fclose(dest) == 0;
  return flushed && closed;
}

Status ExtractEntry(ArchiveHandle* h, const DirEntry& entry,
                    const char* destPath, const char* destName) {
  platform::MakeDirectory(destPath);
  if (destName == nullptr) return Status::kCannotCreate;
  // Replaces a link or a hard-linked file instead of writing through it.
  std::FILE* dest = platform::OpenDestination(destName);
  if (dest == nullptr) return Status::kCannotCreate;
  if (entry.Generated) {
    bool written = WriteScript(dest, h->Product);
    bool closed = FinishDestination(dest, written, h->PackageTime);
    return written && closed ? Status::kOk : Status::kWriteFailed;
  }
  // The copy writes large blocks; the C stream's small buffer would only
  // split each into several system calls.
  std::setvbuf(dest, nullptr, _IONBF, 0);
  if (!IsReachable(entry.Offset)) {
    std::fclose(dest);
    platform::SetOverflowError();
    return Status::kReadFailed;
  }
  Status copied = ExtractEntryData(*h->Stream, entry.Offset, entry.Size, dest);
  platform::SystemError failure = platform::SaveSystemError();
  bool closed = FinishDestination(dest, copied == Status::kOk, h->PackageTime);
  if (copied != Status::kOk) {
    platform::RestoreSystemError(failure);
    return copied;
  }
  return closed ? Status::kOk : Status::kWriteFailed;
}

// A package that changed since the open gives 18 for every entry read from
// it from then on: the open's directory and read-ahead may no longer match.
Status CheckUnchanged(ArchiveHandle* h) {
  return h->Stream->Unchanged() ? Status::kOk : Status::kReadFailed;
}

// From the entry about to be tested: the entries of the second half of the
// bytes still to test, read ahead on a thread of their own. Only where the
// system cannot read pages without copying them: there one thread is as
// fast as the copy.
std::unique_ptr<ReadAhead> StartReadAhead(ArchiveHandle* h,
                                          const DirEntry& first) {
  if (h->Stream->HasSink()) return nullptr;
  int64_t low = INT64_MAX;
  int64_t high = 0;
  for (const DirEntry* e = &first; e != nullptr; e = e->Next) {
    if (e->Generated || !IsReachable(e->Offset)) continue;
    low = std::min<int64_t>(low, e->Offset);
    high = std::max<int64_t>(high, int64_t{e->Offset} + e->Size);
  }
  if (high - low < PackageStream::kTwoReadersFrom) return nullptr;
  // The split falls where an entry starts, in directory order (the order
  // the host tests in), so that no entry is read by both threads.
  int64_t middle = low + (high - low) / 2;
  for (const DirEntry* e = first.Next; e != nullptr; e = e->Next) {
    if (e->Generated || !IsReachable(e->Offset)) continue;
    if (e->Offset >= middle) {
      return ReadAhead::Start(*h->Stream, e->Offset, high);
    }
  }
  return nullptr;
}

// Reads every byte of the entry without copying it: a test that can fail.
Status TestEntry(ArchiveHandle* h, const DirEntry& entry) {
  if (entry.Generated) return Status::kOk;
  if (!IsReachable(entry.Offset)) {
    platform::SetOverflowError();
    return Status::kReadFailed;
  }
  if (!h->AheadTried) {
    h->AheadTried = true;
    h->Ahead = StartReadAhead(h, entry);
  }
  if (h->Ahead && h->Ahead->ReadWhole(entry.Offset, entry.Size)) {
    return Status::kOk;
  }
  return ReadEntryData(*h->Stream, entry.Offset, entry.Size);
}

}  // namespace

ArchiveHandle* OpenPackage(const char* arcName, int* result) {
  PluginSettings settings = LoadSettings();
  *result = HostResult(Status::kNoMemory);
  std::unique_ptr<ArchiveHandle> h(new (std::nothrow) ArchiveHandle{});
  if (!h) return nullptr;
  ResetProductName(&h->Product);
  if (arcName == nullptr) {
    *result = HostResult(Status::kCannotOpen);
    return nullptr;
  }
  // Any path the system's file calls take; ArcName reports it when it fits.
  size_t len = std::strlen(arcName);
  if (len >= platform::MaxPathSize()) {
    *result = HostResult(Status::kCannotOpen);
    return nullptr;
  }
  h->Path.reset(new (std::nothrow) char[len + 1]);
  if (!h->Path) return nullptr;
  std::memcpy(h->Path.get(), arcName, len + 1);
  h->Names.emplace(settings.CodePage);

  Status opened = PackageStream::Open(h->Path.get(), &h->Stream);
  if (opened != Status::kOk) {
    *result = HostResult(opened);
    return nullptr;
  }
  // Once the path is known to be a regular file: the time is read through
  // the path, which must not open a device.
  h->PackageTime = platform::GetFileStamp(h->Path.get());
  // Only what fails from here may leave its error for the host.
  platform::ClearSystemError();
  int rc = HostResult(ReadPackage(h.get(), settings));
  *result = rc;
  if (rc != kOk) {
    platform::SystemError failure = platform::SaveSystemError();
    h.reset();
    platform::RestoreSystemError(failure);
    return nullptr;
  }
  return h.release();
}

int ReadNextHeader(ArchiveHandle* h, HeaderInfo* info) {
  if (h->AtEnd || h->Current == nullptr) return E_END_ARCHIVE;
  const DirEntry& e = *h->Current;
  info->ArcName = h->Path.get();
  if (h->NamedEntry != &e) {
    MakeHostEntryName(e.Name, *h->Names, h->ReportedName,
                      sizeof(h->ReportedName));
    h->NamedEntry = &e;
  }
  info->FileName = h->ReportedName;
  // A generated entry is listed with the size its extraction writes.
  info->Size = e.Generated ? ScriptSize(h->Product.Length) : e.Size;
  info->Time = h->PackageTime;
  if (e.Next == nullptr) h->AtEnd = true;
  return kOk;
}

int ProcessEntry(ArchiveHandle* h, int operation, const char* destPath,
                 const char* destName) {
  if (h->Current == nullptr) return E_END_ARCHIVE;
  const DirEntry& entry = *h->Current;
  // A failure without a system error of its own (the package ends early)
  // must not show an older one.
  platform::ClearSystemError();
  // The read-ahead serves an unbroken run of tests only.
  if (operation != PK_TEST) h->Ahead.reset();
  bool reads =
      !entry.Generated && (operation == PK_EXTRACT || operation == PK_TEST);
  // No byte of a changed package is written: an extraction asks before it
  // starts too. A test only reads, so a change found afterwards fails it
  // all the same.
  Status status = Status::kOk;
  if (reads) {
    status = operation == PK_EXTRACT     ? CheckUnchanged(h)
             : h->Stream->KnownChanged() ? Status::kReadFailed
                                         : Status::kOk;
  }
  if (status == Status::kOk && operation == PK_EXTRACT) {
    status = ExtractEntry(h, entry, destPath, destName);
  } else if (status == Status::kOk && operation == PK_TEST) {
    status = TestEntry(h, entry);
  }
  // After the bytes were read: a change since the open may have mixed old
  // and new ones, or cut them short.
  if (reads && (status == Status::kOk || status == Status::kReadFailed) &&
      !h->Stream->KnownChanged()) {
    platform::SystemError failure = platform::SaveSystemError();
    if (CheckUnchanged(h) == Status::kOk) {
      platform::RestoreSystemError(failure);
    } else {
      status = Status::kReadFailed;
    }
  }
  // Whatever the result: a host that reads the next header after an error,
  // instead of skipping, must not be offered the same entry for ever.
  if (!h->AtEnd) h->Current = h->Current->Next;
  return HostResult(status);
}

void SelectEntry(ArchiveHandle* h, DirEntry* entry) {
  h->Current = entry;
  h->AtEnd = false;
}

int ClosePackage(ArchiveHandle* h) {
  delete h;
  return kOk;
}

}  // namespace vusk
