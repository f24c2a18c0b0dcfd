// The WebAssembly build's host: the module's own handle, driven as the Linux
// host drives it (names in UTF-8 with '/', the package's time), with the
// answers in plain records for the page's JavaScript. Failures carry the
// words of the command-line tool. Nothing here throws; every call runs to
// completion on the worker's thread.
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/module_config.h"
#include "format/trailer_reader.h"
#include "manifest/rebuild_script.h"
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

// The C library here has its own wording; the tool's is glibc's.
std::string ErrnoReason(int error) {
  switch (error) {
    case EIO:
      return "Input/output error";
    case ENOMEM:
      return "Cannot allocate memory";
    case ENOENT:
      return "No such file or directory";
    case EACCES:
      return "Permission denied";
    case EOVERFLOW:
      return "Value too large for defined data type";
    default:
      return std::strerror(error);
  }
}

// The module's errno here is the POSIX one, as the tool's Linux build reads.
SystemCause CauseOf(int error) {
  switch (error) {
    case 0:
      return SystemCause::kNone;
    case ESTALE:
      return SystemCause::kChanged;
    case EOVERFLOW:
      return SystemCause::kOverflow;
    default:
      return SystemCause::kOther;
  }
}

// The reason the tool adds to a module code, as its POSIX builds word it.
std::string ModuleReason(int code, int error) {
  return vusk::ModuleReason(code, CauseOf(error), ErrnoReason(error));
}

// Why the module refused the package at `path` with 13, read as the tool
// reads it: its trailer without the body, then its directory.
std::string LargePackageRefusal(const char* path) {
  std::unique_ptr<PackageStream> stream;
  if (PackageStream::Open(path, &stream) != Status::kOk) return {};
  TrailerFacts facts;
  if (ReadTrailer(*stream, /*checkBody=*/false, &facts) != Status::kOk) {
    return {};
  }
  if (facts.FileSize <= static_cast<int64_t>(kMaxReachableOffset)) return {};
  EntryArena arena;
  DirEntry* head = nullptr;
  bool readable = ReadDirectory(*stream, facts.Trailer.DirOffset, {}, &arena,
                                &head) == Status::kOk;
  return vusk::LargePackageRefusal(static_cast<uint64_t>(facts.FileSize),
                                   facts.Trailer.DirOffset, readable);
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

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", v);
  return text;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Lists the open package as the host does: ReadHeader, then a skip.
bool MakeListing(WebPackage* p) {
  ArchiveHandle* h = p->Handle;
  HeaderInfo info{};
  // Entries of one folder mostly come together: the last folder is tried
  // before the map.
  std::unordered_map<std::string, uint32_t> folders;
  std::string last;
  uint32_t lastId = 0;
  folders.emplace(std::string(), 0);
  p->Folders.push_back('\0');
  p->FolderCount = 1;
  for (;;) {
    DirEntry* entry = h->Current;
    if (ReadNextHeader(h, &info) != kOk) break;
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
    ProcessEntry(h, PK_SKIP, nullptr, nullptr);
  }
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
  return true;
}

// Makes `index` the handle's current entry, as the host's next header.
bool Select(WebPackage* p, uint32_t index) {
  if (index >= p->Order.size()) return false;
  p->Handle->Current = p->Order[index];
  p->Handle->AtEnd = false;
  return true;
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

// Extracts entry `index` through the module into the page's stream.
EMSCRIPTEN_KEEPALIVE int vusk_web_extract(WebPackage* p, uint32_t index,
                                          WebResult* out) {
  if (!Select(p, index)) {
    SetResult(out, E_END_ARCHIVE, 0, CodeText(E_END_ARCHIVE, {}));
    return E_END_ARCHIVE;
  }
  errno = 0;
  int rc = ProcessEntry(p->Handle, PK_EXTRACT, kOutFolder, kOutFile);
  int error = rc == kOk ? 0 : errno;
  SetResult(out, rc, error,
            rc == kOk ? "" : CodeText(rc, ModuleReason(rc, error)));
  return rc;
}

// Tests entry `index` through the module, as a host's Test command does.
EMSCRIPTEN_KEEPALIVE int vusk_web_test(WebPackage* p, uint32_t index,
                                       WebResult* out) {
  if (!Select(p, index)) {
    SetResult(out, E_END_ARCHIVE, 0, CodeText(E_END_ARCHIVE, {}));
    return E_END_ARCHIVE;
  }
  errno = 0;
  int rc = ProcessEntry(p->Handle, PK_TEST, nullptr, nullptr);
  int error = rc == kOk ? 0 : errno;
  SetResult(out, rc, error,
            rc == kOk ? "" : CodeText(rc, ModuleReason(rc, error)));
  return rc;
}

// Bytes the allocator holds for the program now: the fuzz run checks that
// an open and close leave it where it was.
EMSCRIPTEN_KEEPALIVE uint32_t vusk_web_heap_in_use() {
  return static_cast<uint32_t>(mallinfo().uordblks);
}

// vusk test: the body checksum read by the core itself, whatever the
// settings, then every entry read through the module. `Report` holds the
// tool's lines, without the package's name.
EMSCRIPTEN_KEEPALIVE const WebCheck* vusk_web_check(WebPackage* p,
                                                    WebCheck* out) {
  TrailerFacts facts;
  bool checked = false;
  std::string unreadable;
  {
    std::unique_ptr<PackageStream> stream;
    errno = 0;
    Status opened = PackageStream::Open(p->Path.c_str(), &stream);
    if (opened != Status::kOk) {
      unreadable = errno != 0 ? ErrnoReason(errno) : StatusReason(opened);
    } else {
      ReadTrailer(*stream, /*checkBody=*/true, &facts);
      if (facts.BodyReadFailed && facts.BodyErrno != 0) {
        unreadable = ErrnoReason(facts.BodyErrno);
      } else {
        checked = facts.IsPackage() && facts.HasBodyCrc;
      }
    }
  }
  std::string& report = p->Report;
  report.clear();
  *out = WebCheck{0, 0, 0, nullptr};
  if (checked && !facts.ChecksumMatches()) {
    report = "body checksum mismatch: the trailer stores " +
             Hex(facts.Trailer.Crc) + ", the body has " + Hex(facts.BodyCrc);
    out->Report = report.c_str();
    return out;
  }
  std::string failures;
  for (uint32_t i = 0; i < p->Order.size(); ++i) {
    Select(p, i);
    errno = 0;
    int rc = ProcessEntry(p->Handle, PK_TEST, nullptr, nullptr);
    ++out->Tried;
    if (rc != kOk) {
      ++out->Failed;
      failures += std::string(p->Names.data() + p->Entries[i].NameAt) + ": " +
                  CodeText(rc, ModuleReason(rc, errno)) + "\n";
    }
  }
  if (!checked) {
    report = unreadable.empty()
                 ? std::string("cannot check the body checksum")
                 : "cannot check the body checksum: " + unreadable;
  } else if (out->Failed != 0) {
    report = failures + std::to_string(out->Failed) + " of " +
             Count(out->Tried, "entry", "entries") + " failed";
  } else {
    out->Ok = 1;
    report = "checksum OK, " + Count(out->Tried, "entry", "entries") + " read";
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
