// The WebAssembly build's host: the module's own handle, driven as the Linux
// host drives it (names in UTF-8 with '/', the package's time), with the
// answers in plain records for the page's JavaScript. Failures carry the
// words of the command-line tool. Nothing here throws; every call runs to
// completion on the worker's thread.
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/module_config.h"
#include "format/crc32.h"
#include "format/directory_reader.h"
#include "format/trailer_reader.h"
#include "manifest/rebuild_script.h"
#include "platform/aligned_buffer.h"
#include "platform/system_cause.h"
#include "plugin/archive.h"
#include "plugin/result_codes.h"
#include "tools/host/result_text.h"

namespace vusk::web {

// What one call left: the module's result code and the system error of the
// failing step (0 for none), and the tool's line for a failure.
struct WebResult {
  int32_t Code;
  int32_t Errno;
  const char* Message;  // valid until the next call; empty on success
};
static_assert(sizeof(WebResult) == 12 && offsetof(WebResult, Message) == 8);

// One entry of the listing handed to the page: its size as listed, its
// flags, where its name starts in the names and its folder (the part of the
// name up to its last '/') in the folders, so that the page builds its tree
// without reading every name.
struct WebEntry {
  uint32_t Size;
  uint32_t Flags;  // kGeneratedFlag
  uint32_t NameAt;
  uint32_t Folder;
};
static_assert(sizeof(WebEntry) == 16 && offsetof(WebEntry, Folder) == 12);
constexpr uint32_t kGeneratedFlag = 1;

// The listing: `Count` records at `Entries`, `NamesSize` bytes of names
// each ended by a zero, and `FolderCount` folders ("" first, then each as
// "A/B/", each ended by a zero) in `FoldersSize` bytes.
struct WebListing {
  uint32_t Count;
  const WebEntry* Entries;
  const char* Names;
  uint32_t NamesSize;
  double Time;  // the package's Unix time as the host is told it; NaN if none
  const char* Product;
  uint32_t FolderCount;
  const char* Folders;
  uint32_t FoldersSize;
};
static_assert(sizeof(WebListing) == 40 && offsetof(WebListing, Time) == 16 &&
              offsetof(WebListing, FolderCount) == 28 &&
              offsetof(WebListing, FoldersSize) == 36);

// The check's outcome: the tool's report, one line per finding.
struct WebCheck {
  int32_t Ok;
  uint32_t Tried;
  uint32_t Failed;
  const char* Report;
};
static_assert(sizeof(WebCheck) == 16);

// A range of a package's bytes, [Start, End).
struct WebRange {
  double Start;
  double End;
};
static_assert(sizeof(WebRange) == 16 && offsetof(WebRange, End) == 8);

struct WebPackage {
  ArchiveHandle* Handle = nullptr;
  std::string Path;
  std::vector<DirEntry*> Order;  // listing order: index -> entry
  std::vector<WebEntry> Entries;
  std::string Names;
  std::string Folders;
  uint32_t FolderCount = 0;
  std::string Report;
  WebListing Listing{};
};

namespace {

// Where the page's worker takes an extracted entry's bytes.
constexpr char kOutFolder[] = "/vusk-io";
constexpr char kOutFile[] = "/vusk-io/out";

std::string g_message;

// The reason the tool adds to a module code, as its POSIX builds word it.
std::string ModuleReason(int code, int error) {
  return vusk::ModuleReason(code, ErrnoCause(error), ErrnoText(error));
}

// Why the module refused the package at `path` with 13, read as the tool
// reads it: its trailer without the body, then its directory.
std::string LargePackageRefusal(const char* path) {
  ReachFacts f;
  if (!ReadReachFacts(path, &f)) return {};
  return vusk::LargePackageRefusal(f.FileSize, f.DirOffset,
                                   f.DirectoryReadable);
}

// The tool's line for a failed open.
std::string OpenFailure(const char* path, int code, int error) {
  if (code == E_BAD_ARCHIVE && error == 0) {
    return CodeText(code, LargePackageRefusal(path));
  }
  if (code == E_EOPEN || error == 0) return CodeText(code, {});
  return CodeText(code, ModuleReason(code, error));
}

void SetResult(WebResult* out, int code, int error, std::string message) {
  g_message = std::move(message);
  out->Code = code;
  out->Errno = error;
  out->Message = g_message.c_str();
}

// Lists the open package as the host does: ReadHeader, then a skip.
void MakeListing(WebPackage* p) {
  ArchiveHandle* h = p->Handle;
  // Entries of one folder mostly come together: the last folder is tried
  // before the map.
  std::unordered_map<std::string, uint32_t> folders;
  std::string last;
  uint32_t lastId = 0;
  folders.emplace(std::string(), 0);
  p->Folders.push_back('\0');
  p->FolderCount = 1;
  ListEntries(h, [&](const HeaderInfo& info, DirEntry* entry) {
    std::string_view name(info.FileName);
    std::string_view folder = name.substr(0, name.rfind('/') + 1);
    if (folder != last) {
      last.assign(folder);
      auto [at, added] = folders.emplace(last, p->FolderCount);
      if (added) {
        p->Folders.append(last);
        p->Folders.push_back('\0');
        ++p->FolderCount;
      }
      lastId = at->second;
    }
    p->Order.push_back(entry);
    p->Entries.push_back({info.Size,
                          entry->Generated ? kGeneratedFlag : uint32_t{0},
                          static_cast<uint32_t>(p->Names.size()), lastId});
    p->Names.append(name);
    p->Names.push_back('\0');
  });
  WebListing& l = p->Listing;
  l.Count = static_cast<uint32_t>(p->Entries.size());
  l.Entries = p->Entries.data();
  l.Names = p->Names.data();
  l.NamesSize = static_cast<uint32_t>(p->Names.size());
  l.Time = h->PackageTime.valid ? static_cast<double>(h->PackageTime.unixTime)
                                : __builtin_nan("");
  l.Product = h->Product.Name;
  l.FolderCount = p->FolderCount;
  l.Folders = p->Folders.data();
  l.FoldersSize = static_cast<uint32_t>(p->Folders.size());
}

// Runs `operation` on entry `index` through the module.
int RunEntry(WebPackage* p, uint32_t index, int operation, const char* path,
             const char* name, WebResult* out) {
  if (index >= p->Order.size()) {
    SetResult(out, E_END_ARCHIVE, 0, CodeText(E_END_ARCHIVE, {}));
    return E_END_ARCHIVE;
  }
  SelectEntry(p->Handle, p->Order[index]);
  errno = 0;
  int rc = ProcessEntry(p->Handle, operation, path, name);
  int error = rc == kOk ? 0 : errno;
  SetResult(out, rc, error,
            rc == kOk ? "" : CodeText(rc, ModuleReason(rc, error)));
  return rc;
}

// The check's one pass over the body: the checksum takes in the bytes of
// the package file as they are read, whoever reads them, from where it got
// to (the page's file system hands each read to vusk_web_pass_bytes). The
// entries are tested in the order of their bytes, and what lies between
// them (and the directory after them) is read for the checksum alone, so
// a package of disjoint entries is read once.
struct BodyPass {
  bool On = false;
  int64_t End = 0;      // the body: the bytes before the trailer
  int64_t Covered = 0;  // the checksum covers [0, Covered)
  uint32_t Crc = 0;
  bool Failed = false;  // a read of its own failed
  int Error = 0;
};
BodyPass g_pass;

void TakeBytes(int64_t at, const unsigned char* data, size_t length) {
  if (!g_pass.On) return;
  int64_t end = std::min(at + static_cast<int64_t>(length), g_pass.End);
  if (at > g_pass.Covered || end <= g_pass.Covered) return;
  g_pass.Crc =
      Crc32Update(data + (g_pass.Covered - at),
                  static_cast<size_t>(end - g_pass.Covered), g_pass.Crc);
  g_pass.Covered = end;
}

// Reads [g_pass.Covered, to) for the checksum alone, into `block`. What a
// stream hands over from its own buffer has not passed the file system
// during the pass, so each read is taken in here too.
void PassTo(PackageStream& stream, platform::AlignedBuffer& block, int64_t to) {
  while (!g_pass.Failed && g_pass.Covered < to) {
    if (!block) {
      g_pass.Failed = true;
      g_pass.Error = ENOMEM;
      return;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(
        static_cast<int64_t>(block.Size()), to - g_pass.Covered));
    int64_t at = g_pass.Covered;
    errno = 0;
    size_t got = stream.ReadAt(at, block.Data(), want);
    TakeBytes(at, block.Data(), got);
    if (got != want) {
      g_pass.Failed = true;
      g_pass.Error = errno;
    }
  }
}

}  // namespace

extern "C" {

// In web/range_fs.js: makes the folders the binding reads and writes.
void vusk_web_mount_io();

// The module's load-time work: its paths, vusk.cfg beside it among them.
EMSCRIPTEN_KEEPALIVE void vusk_web_init() {
  vusk_web_mount_io();
  ComputeModulePaths();
}

// Opens the package at `path` with the settings of vusk.cfg; null with `out`
// set on failure.
EMSCRIPTEN_KEEPALIVE WebPackage* vusk_web_open(const char* path,
                                               WebResult* out) {
  errno = 0;
  int rc = kOk;
  ArchiveHandle* h = OpenPackage(path, &rc);
  if (h == nullptr) {
    int error = errno;
    SetResult(out, rc, error, OpenFailure(path, rc, error));
    return nullptr;
  }
  auto* p = new (std::nothrow) WebPackage;
  if (p == nullptr) {
    ClosePackage(h);
    SetResult(out, E_NO_MEMORY, 0, CodeText(E_NO_MEMORY, {}));
    return nullptr;
  }
  p->Handle = h;
  p->Path = path;
  MakeListing(p);
  SetResult(out, kOk, 0, {});
  return p;
}

// The directory and the trailer of the package at `path`, from where the
// trailer places the directory to the end: the page fetches that range in
// one piece ahead of the open, which reads it through. An empty range when
// the trailer is not a package's.
EMSCRIPTEN_KEEPALIVE void vusk_web_directory_range(const char* path,
                                                   WebRange* out) {
  *out = WebRange{0, 0};
  std::unique_ptr<PackageStream> stream;
  if (PackageStream::Open(path, &stream) != Status::kOk) return;
  TrailerFacts facts;
  if (ReadTrailer(*stream, /*checkBody=*/false, &facts) != Status::kOk) return;
  if (facts.Trailer.DirOffset >= facts.FileSize) return;
  *out = WebRange{static_cast<double>(facts.Trailer.DirOffset),
                  static_cast<double>(facts.FileSize)};
}

EMSCRIPTEN_KEEPALIVE const WebListing* vusk_web_listing(WebPackage* p) {
  return &p->Listing;
}

// The records' layouts and the module's default settings as JSON, for the
// page's JavaScript: the engine reads the records by these offsets, and the
// build writes them into vusk-layout.js for the page (web/make-layout.js),
// so that no offset or default is written down a second time.
EMSCRIPTEN_KEEPALIVE const char* vusk_web_layout() {
  static std::string json;
  if (!json.empty()) return json.c_str();
  const PluginSettings defaults;
  auto field = [](const char* name, size_t value) {
    return std::string("\"") + name + "\":" + std::to_string(value);
  };
  json = "{\"listing\":{" + field("size", sizeof(WebListing)) + "," +
         field("count", offsetof(WebListing, Count)) + "," +
         field("entries", offsetof(WebListing, Entries)) + "," +
         field("names", offsetof(WebListing, Names)) + "," +
         field("namesSize", offsetof(WebListing, NamesSize)) + "," +
         field("time", offsetof(WebListing, Time)) + "," +
         field("product", offsetof(WebListing, Product)) + "," +
         field("folderCount", offsetof(WebListing, FolderCount)) + "," +
         field("folders", offsetof(WebListing, Folders)) + "," +
         field("foldersSize", offsetof(WebListing, FoldersSize)) +
         "},\"entry\":{" + field("size", sizeof(WebEntry)) + "," +
         field("bytes", offsetof(WebEntry, Size)) + "," +
         field("flags", offsetof(WebEntry, Flags)) + "," +
         field("nameAt", offsetof(WebEntry, NameAt)) + "," +
         field("folder", offsetof(WebEntry, Folder)) + "," +
         field("generatedFlag", kGeneratedFlag) + "},\"result\":{" +
         field("size", sizeof(WebResult)) + "," +
         field("code", offsetof(WebResult, Code)) + "," +
         field("errno", offsetof(WebResult, Errno)) + "," +
         field("message", offsetof(WebResult, Message)) + "},\"check\":{" +
         field("size", sizeof(WebCheck)) + "," +
         field("ok", offsetof(WebCheck, Ok)) + "," +
         field("tried", offsetof(WebCheck, Tried)) + "," +
         field("failed", offsetof(WebCheck, Failed)) + "," +
         field("report", offsetof(WebCheck, Report)) + "},\"range\":{" +
         field("size", sizeof(WebRange)) + "," +
         field("start", offsetof(WebRange, Start)) + "," +
         field("end", offsetof(WebRange, End)) + "},\"defaults\":{" +
         field("CRC", defaults.CRC) + "," +
         field("ChangeName", defaults.ChangeName) + "," +
         field("Modify", defaults.Modify) + "," +
         field("CodePage", defaults.CodePage) + "}}";
  return json.c_str();
}

// Extracts entry `index` through the module into the page's stream.
EMSCRIPTEN_KEEPALIVE int vusk_web_extract(WebPackage* p, uint32_t index,
                                          WebResult* out) {
  return RunEntry(p, index, PK_EXTRACT, kOutFolder, kOutFile, out);
}

// Tests entry `index` through the module, as a host's Test command does.
EMSCRIPTEN_KEEPALIVE int vusk_web_test(WebPackage* p, uint32_t index,
                                       WebResult* out) {
  return RunEntry(p, index, PK_TEST, nullptr, nullptr, out);
}

// The tool's line for a package that cannot be opened at all, for what the
// page met before the module could try (`reason`: the browser's words).
EMSCRIPTEN_KEEPALIVE void vusk_web_open_failure(const char* reason,
                                                WebResult* out) {
  SetResult(out, E_EOPEN, 0, CodeText(E_EOPEN, reason));
}

// The words of the tool that the page says itself.
EMSCRIPTEN_KEEPALIVE const char* vusk_web_folder_clash_reason() {
  return kFolderClashReason;
}

// The body checksum of the package of `size` bytes that the next open
// checks, read by the page's workers ahead of it; a `size` of -1 forgets it.
EMSCRIPTEN_KEEPALIVE void vusk_web_body_crc_ahead(double size, uint32_t crc) {
  platform::SetBodyCrcAhead(static_cast<int64_t>(size), crc);
}

// The core's checksum, for the page's workers that read a part of the body
// each, and its join of two parts.
EMSCRIPTEN_KEEPALIVE uint32_t vusk_web_crc_update(const unsigned char* data,
                                                  uint32_t length,
                                                  uint32_t crc) {
  return Crc32Update(data, length, crc);
}

EMSCRIPTEN_KEEPALIVE uint32_t vusk_web_crc_combine(uint32_t first,
                                                   uint32_t second,
                                                   double secondLength) {
  return Crc32Combine(first, second, static_cast<uint64_t>(secondLength));
}

// Bytes of the package file at `position`, read into `data`: the check's
// pass over the body takes them in (see BodyPass).
EMSCRIPTEN_KEEPALIVE void vusk_web_pass_bytes(double position,
                                              const unsigned char* data,
                                              uint32_t length) {
  TakeBytes(static_cast<int64_t>(position), data, length);
}

// Bytes the allocator holds for the program now: the fuzz run checks that
// an open and close leave it where it was.
EMSCRIPTEN_KEEPALIVE uint32_t vusk_web_heap_in_use() {
  return static_cast<uint32_t>(mallinfo().uordblks);
}

// vusk test: the body checksum read by the core itself, whatever the
// settings, and every entry read through the module, in one pass over the
// body (BodyPass). `Report` holds the tool's lines, without the package's
// name.
EMSCRIPTEN_KEEPALIVE const WebCheck* vusk_web_check(WebPackage* p,
                                                    WebCheck* out) {
  TrailerFacts facts;
  std::string unreadable;
  std::unique_ptr<PackageStream> stream;
  errno = 0;
  Status opened = PackageStream::Open(p->Path.c_str(), &stream);
  if (opened != Status::kOk) {
    unreadable = errno != 0 ? ErrnoText(errno) : StatusReason(opened);
  } else {
    ReadTrailer(*stream, /*checkBody=*/false, &facts);
  }
  // A body the checksum cannot take (beyond 2^31 - 1 bytes) is not read
  // for it, as the core's own pass does not.
  g_pass = BodyPass{};
  g_pass.On = stream != nullptr && facts.FileSize >= 20 &&
              facts.FileSize <= static_cast<int64_t>(kMaxReachableOffset);
  g_pass.End = g_pass.On ? facts.FileSize - 20 : 0;

  platform::AlignedBuffer block(g_pass.On ? size_t{1} << 20 : 0);
  std::vector<uint32_t> order(p->Order.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return p->Order[a]->Offset < p->Order[b]->Offset;
  });
  std::vector<std::string> failed(p->Order.size());
  *out = WebCheck{0, 0, 0, nullptr};
  WebResult result;
  for (uint32_t i : order) {
    const DirEntry* entry = p->Order[i];
    if (g_pass.On && !entry->Generated &&
        static_cast<int64_t>(entry->Offset) <= g_pass.End) {
      PassTo(*stream, block, entry->Offset);
    }
    ++out->Tried;
    if (RunEntry(p, i, PK_TEST, nullptr, nullptr, &result) != kOk) {
      ++out->Failed;
      failed[i] = result.Message;
    }
  }
  if (g_pass.On) {
    PassTo(*stream, block, g_pass.End);
    SetBodyChecksum(&facts, g_pass.Crc, !g_pass.Failed, g_pass.Error);
  } else if (stream != nullptr) {
    SetBodyChecksum(&facts, 0xFFFFFFFFu, true, 0);
  }
  g_pass.On = false;
  if (facts.BodyReadFailed && facts.BodyErrno != 0) {
    unreadable = ErrnoText(facts.BodyErrno);
  }
  bool checked = unreadable.empty() && !facts.BodyReadFailed &&
                 facts.IsPackage() && facts.HasBodyCrc;

  std::string& report = p->Report;
  report.clear();
  if (checked && !facts.ChecksumMatches()) {
    report = ChecksumMismatchText(facts.Trailer.Crc, facts.BodyCrc);
  } else if (!checked) {
    report = UncheckedBodyText(unreadable);
  } else if (out->Failed != 0) {
    for (uint32_t i = 0; i < failed.size(); ++i) {
      if (failed[i].empty()) continue;
      report += std::string(p->Names.data() + p->Entries[i].NameAt) + ": " +
                failed[i] + "\n";
    }
    report += FailedCountText(out->Failed, out->Tried);
  } else {
    out->Ok = 1;
    report = TestPassedText(out->Tried);
  }
  out->Report = report.c_str();
  return out;
}

EMSCRIPTEN_KEEPALIVE void vusk_web_close(WebPackage* p) {
  if (p == nullptr) return;
  ClosePackage(p->Handle);
  delete p;
}

}  // extern "C"

}  // namespace vusk::web
