#include "plugin/archive.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "format/crc32.h"
#include "format/directory_reader.h"
#include "format/entry_copy.h"
#include "manifest/rebuild_script.h"
#include "plugin/host_adapter.h"

namespace vusk {

namespace {

void RenameHook(void* context, DirEntry& entry) {
  ApplyManifestRename(*static_cast<ManifestContext*>(context), entry);
}

// The open's checks after the stream is open, in the order that decides
// which code a file failing several of them reports.
int ReadTrailerAndDirectory(ArchiveHandle* h, const PluginSettings& settings) {
  PackageStream& stream = *h->Stream;
  if (settings.ChecksumOn()) h->BodyCrc = ComputeBodyCrc(stream);

  int64_t size = stream.Size();
  if (size < static_cast<int64_t>(PackageTrailer::kEncodedLength) ||
      !stream.Seek(size - static_cast<int64_t>(PackageTrailer::kEncodedLength))) {
    return E_BAD_DATA;
  }
  unsigned char raw[PackageTrailer::kEncodedLength];
  if (stream.Read(raw, sizeof(raw)) != sizeof(raw)) return E_EREAD;
  PackageTrailer trailer = PackageTrailer::DecodeFrom(raw);
  if (settings.ChecksumOn() && h->BodyCrc != trailer.Crc) return E_BAD_ARCHIVE;
  if (trailer.Magic != kPackageMagic) return E_UNKNOWN_FORMAT;

  ManifestContext manifest{&stream, &h->Product, GetModulePaths().TempDir};
  DirectoryOptions options;
  if (settings.ScriptEntryOn()) options.LeadingEntryName = kScriptName;
  if (settings.RenameOn()) {
    options.OnEntry = &RenameHook;
    options.Context = &manifest;
  }
  DirectoryList list;
  ResultCode rc = ReadDirectory(stream, trailer.DirOffset, options, &list);
  if (rc != kOk) return rc;
  h->Head = h->Current = list.Head;
  h->EntryCount = list.Count;
  // Sized after the whole directory, so with the name any manifest set. A
  // stored entry that bears the script's name is extracted as the script
  // too, so it is listed with the size that extraction writes.
  for (DirEntry* e = h->Head; e != nullptr; e = e->Next) {
    if (std::strcmp(e->Name, kScriptName) == 0) {
      e->Size = ScriptSize(h->Product.Length);
    }
  }
  return kOk;
}

int ExtractEntry(ArchiveHandle* h, const DirEntry& entry, const char* destPath,
                 const char* destName, bool* advance) {
  platform::MakeDirectory(destPath);
  if (destName == nullptr) return E_EWRITE;
  if (std::strcmp(entry.Name, kScriptName) == 0) {
    ScriptWrite written = WriteScript(destName, h->Product);
    // Once the file exists, a failed write moves on like a failed copy.
    if (written == ScriptWrite::kCannotCreate) return E_EWRITE;
    *advance = true;
    return written == ScriptWrite::kWritten ? kOk : E_EWRITE;
  }
  std::FILE* dest = std::fopen(destName, "wb");
  if (dest == nullptr) return E_EWRITE;
  // The copy writes whole 32 KiB chunks; the C stream's small buffer would
  // only split each into two system calls.
  std::setvbuf(dest, nullptr, _IONBF, 0);
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow)
                                              unsigned char[kCopyChunk]);
  if (!buffer) {
    std::fclose(dest);
    return E_NO_MEMORY;
  }
  if (!SeekToEntry(*h->Stream, entry.Offset)) {
    std::fclose(dest);
    return E_EREAD;
  }
  CopyResult copied = CopyEntryData(*h->Stream, dest, buffer.get(), entry.Size);
  bool closed = std::fclose(dest) == 0;
  // Past this point the host must not be handed the entry again.
  *advance = true;
  if (copied == CopyResult::kReadFailed) return E_EREAD;
  if (copied == CopyResult::kWriteFailed || !closed) return E_EWRITE;
  return kOk;
}

// Reads the entry's bytes to nowhere: a test that can fail. A test always
// moves on, so a host that tests on after an error cannot get stuck.
int TestEntry(ArchiveHandle* h, const DirEntry& entry, bool* advance) {
  *advance = true;
  if (std::strcmp(entry.Name, kScriptName) == 0) return kOk;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow)
                                              unsigned char[kCopyChunk]);
  if (!buffer) return E_NO_MEMORY;
  if (!SeekToEntry(*h->Stream, entry.Offset)) return E_EREAD;
  if (CopyEntryData(*h->Stream, nullptr, buffer.get(), entry.Size) !=
      CopyResult::kDone) {
    return E_EREAD;
  }
  return kOk;
}

}  // namespace

ArchiveHandle::~ArchiveHandle() { FreeEntries(Head); }

ArchiveHandle* OpenPackage(const char* arcName, int* result) {
  PluginSettings settings = LoadSettings();
  *result = E_NO_MEMORY;
  std::unique_ptr<ArchiveHandle> h(new (std::nothrow) ArchiveHandle{});
  if (!h) return nullptr;
  ResetProductName(&h->Product);
  if (arcName == nullptr) {
    *result = E_EOPEN;
    return nullptr;
  }
  // Any path the system's file calls take; ArcName reports it when it fits.
  size_t len = std::strlen(arcName);
  if (len >= platform::MaxPathSize()) {
    *result = E_EOPEN;
    return nullptr;
  }
  h->Path.reset(new (std::nothrow) char[len + 1]);
  if (!h->Path) return nullptr;
  std::memcpy(h->Path.get(), arcName, len + 1);
  h->CodePage = settings.CodePage;

  switch (PackageStream::Open(h->Path.get(), &h->Stream)) {
    case PackageStream::OpenStatus::kOk:
      break;
    case PackageStream::OpenStatus::kCannotOpen:
      *result = E_EOPEN;
      return nullptr;
    case PackageStream::OpenStatus::kNoMemory:
      *result = E_NO_MEMORY;
      return nullptr;
  }
  // Once the path is known to be a regular file: the time is read through
  // the path, which must not open a device.
  h->PackageTime = platform::GetFileStamp(h->Path.get());
  int rc = ReadTrailerAndDirectory(h.get(), settings);
  *result = rc;
  if (rc != kOk) return nullptr;
  return h.release();
}

int ReadNextHeader(ArchiveHandle* h, HeaderInfo* info) {
  if (h->AtEnd || h->Current == nullptr) return E_END_ARCHIVE;
  const DirEntry& e = *h->Current;
  info->ArcName = h->Path.get();
  if (h->NamedEntry != &e) {
    MakeHostEntryName(e.Name, h->CodePage, h->ReportedName,
                      sizeof(h->ReportedName));
    h->NamedEntry = &e;
  }
  info->FileName = h->ReportedName;
  info->Size = e.Size;
  info->Time = h->PackageTime;
  if (e.Next == nullptr) h->AtEnd = true;
  return kOk;
}

int ProcessEntry(ArchiveHandle* h, int operation, const char* destPath,
                 const char* destName) {
  if (h->Current == nullptr) return E_END_ARCHIVE;
  const DirEntry& entry = *h->Current;
  bool advance = false;
  int rc = kOk;
  if (operation == PK_EXTRACT) {
    rc = ExtractEntry(h, entry, destPath, destName, &advance);
  } else if (operation == PK_TEST) {
    rc = TestEntry(h, entry, &advance);
  } else {
    advance = true;
  }
  if (advance && !h->AtEnd) h->Current = h->Current->Next;
  return rc;
}

int ClosePackage(ArchiveHandle* h) {
  delete h;
  return kOk;
}

}  // namespace vusk
