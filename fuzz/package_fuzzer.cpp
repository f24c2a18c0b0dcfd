// libFuzzer target: one input is a package, preceded by two control bytes,
// fed through the module's exports exactly as a file manager drives them.
//
// Byte 0 sets vusk.cfg: bits 0-1 CRC, 2-3 ChangeName, 4-5 Modify (values
// 0 to 3, so "on only when exactly 1" is exercised too) when bits 6-7 are 0;
// 1 there means no vusk.cfg at all, 2 and 3 a vusk.cfg holding the package
// bytes themselves. Byte 1 picks the operations: its four 2-bit
// fields, in turn, give skip (0), test (1) or extract (2 and 3).
//
// After every run the target checks what a host cannot check for itself:
// every reported name stays inside the destination, an extracted file has
// the size the listing reported, result codes are those of the interface,
// nothing appeared in the work folder outside the destination, and the
// module's temporary folder is empty. A broken rule aborts the run, which
// libFuzzer records as a finding.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "plugin/entry_name.h"
#include "tools/host/module_loader.h"
#include "tools/host/package_session.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxCalls = 10000;
constexpr int32_t kRegularFileMode = 0100644;

struct Fuzzer {
  fs::path root;     // everything a run may touch
  fs::path temp;     // the module's TEMP
  fs::path out;      // extraction destination
  fs::path package;  // the input as a file
  fs::path config;   // vusk.cfg beside the private module copy
  vusk::host::Module module;
  int configByte = -1;
};

Fuzzer* g_fuzzer = nullptr;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "vusk_fuzz: %s: %s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

bool WriteFile(const fs::path& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void RemoveRoot() {
  if (g_fuzzer == nullptr) return;
  std::error_code ec;
  fs::remove_all(g_fuzzer->root, ec);
}

void SetUp() {
  auto* f = new Fuzzer;
  const char* base = std::getenv("VUSK_FUZZ_WORK");
  fs::path parent = base != nullptr && base[0] != '\0'
                        ? fs::path(base)
                        : fs::temp_directory_path();
  f->root = parent / ("vusk-fuzz-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(f->root, ec);
  f->temp = f->root / "temp";
  f->out = f->root / "out";
  f->package = f->root / "input.vusk";
  f->config = f->root / "vusk.cfg";
  fs::create_directories(f->temp);
  fs::create_directories(f->out);

  // A private copy of the module: its vusk.cfg is then private too, and
  // several fuzzing processes do not share one.
  const char* override = std::getenv("VUSK_MODULE");
  fs::path source = override != nullptr
                        ? fs::path(override)
                        : fs::path(vusk::host::DefaultModulePath());
  fs::path copy = f->root / "vusk.wcx";
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) Fail("cannot copy the module", source.string() + ": " + ec.message());

  // The module reads TEMP once, when it is loaded.
  ::setenv("TEMP", f->temp.c_str(), 1);
  std::string error;
  if (!vusk::host::LoadModule(copy.string(), &f->module, &error)) {
    Fail("cannot load the module", error);
  }
  g_fuzzer = f;
  std::atexit(RemoveRoot);
}

void WriteConfig(Fuzzer& f, uint8_t byte, const uint8_t* package, size_t size) {
  const int mode = byte >> 6;
  if (mode >= 2) {
    // The configuration reader gets arbitrary bytes too.
    f.configByte = -1;
    if (!WriteFile(f.config, package, size)) {
      Fail("cannot write", f.config.string());
    }
    return;
  }
  if (f.configByte == byte) return;
  f.configByte = byte;
  std::error_code ec;
  if (mode == 1) {
    fs::remove(f.config, ec);
    return;
  }
  char text[96];
  int n = std::snprintf(text, sizeof(text),
                        "[Settings]\nCRC=%d\nChangeName=%d\nModify=%d\n",
                        byte & 3, (byte >> 2) & 3, (byte >> 4) & 3);
  if (!WriteFile(f.config, text, static_cast<size_t>(n))) {
    Fail("cannot write", f.config.string());
  }
}

// The folder the reported name leads to inside `out`, or a failure when the
// name could leave it or names the destination itself.
fs::path Destination(const Fuzzer& f, const char* name) {
  std::string s(name);
  if (s.empty()) Fail("empty name reported", s);
  if (s.find('\\') != std::string::npos) {
    Fail("backslash in a name reported to the Linux host", s);
  }
  if (s.front() == '/') Fail("absolute name reported", s);
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") {
      Fail("name with an empty, '.' or '..' component reported", s);
    }
    start = end + 1;
  }
  return f.out / s;
}

// Lead bytes of code page 932, so that double-byte characters whose trail
// byte is '\\' or '|' are met too.
bool IsCp932LeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The Windows host's form of `stored` (the Linux module reports another):
// no device name, no byte Windows refuses outside a double-byte character,
// no component ending in a dot or a blank, nothing that leaves the folder.
void CheckWindowsName(const std::string& stored,
                      bool (*isLeadByte)(unsigned char)) {
  char out[vusk::kReportedNameSize];
  vusk::MakeDeviceSafeEntryName(stored.c_str(), out, sizeof(out), isLeadByte);
  std::string name(out);
  if (name.empty() || name.size() >= sizeof(out)) {
    Fail("Windows name of a wrong length", name);
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('\\', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." ||
        (part.size() == 2 && part[1] == ':')) {
      Fail("Windows name with an empty, '.', '..' or drive component", name);
    }
    if (vusk::IsWindowsDeviceName(part.data(), part.size())) {
      Fail("Windows name with a device component", name);
    }
    for (size_t i = 0; i < part.size(); ++i) {
      auto c = static_cast<unsigned char>(part[i]);
      if (c == '/') Fail("slash in a Windows name", name);
      if (i + 1 < part.size() && isLeadByte(c) &&
          static_cast<unsigned char>(part[i + 1]) >= 0x40) {
        ++i;
      } else if (vusk::IsForbiddenInWindowsName(c)) {
        Fail("Windows name with a forbidden character", name);
      } else if (i + 1 == part.size() && (c == '.' || c == ' ')) {
        Fail("Windows name component ending in a dot or a blank", name);
      }
    }
    start = end + 1;
  }
}

bool IsResult(int rc, std::initializer_list<int> allowed) {
  for (int a : allowed) {
    if (rc == a) return true;
  }
  return false;
}

// Everything the run left in the work folder besides the destination.
void CheckWorkFolder(const Fuzzer& f) {
  static const std::set<std::string> kExpected = {"temp", "out", "input.vusk",
                                                  "vusk.cfg", "vusk.wcx"};
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(f.root, ec)) {
    std::string name = e.path().filename().string();
    if (kExpected.count(name) == 0)
      Fail("written outside the destination", name);
  }
  if (ec) Fail("cannot list the work folder", ec.message());
  for (const auto& e : fs::directory_iterator(f.temp, ec)) {
    Fail("left in the temporary folder", e.path().filename().string());
  }
  if (ec) Fail("cannot list the temporary folder", ec.message());
}

void ClearDestination(const Fuzzer& f) {
  std::error_code ec;
  fs::remove_all(f.out, ec);
  fs::create_directory(f.out, ec);
  if (ec) Fail("cannot recreate the destination", ec.message());
}

int64_t FileSizeOrMinusOne(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

void RunOne(Fuzzer& f, const uint8_t* data, size_t size) {
  if (size < 2) return;
  WriteConfig(f, data[0], data + 2, size - 2);
  const uint8_t ops = data[1];
  if (!WriteFile(f.package, data + 2, size - 2)) {
    Fail("cannot write", f.package.string());
  }

  // The input's first bytes as a stored name, in both kinds of code page.
  std::string stored(reinterpret_cast<const char*>(data + 2),
                     ::strnlen(reinterpret_cast<const char*>(data + 2),
                               size - 2 < 255 ? size - 2 : 255));
  CheckWindowsName(stored, [](unsigned char) { return false; });
  CheckWindowsName(stored, IsCp932LeadByte);

  std::string arcName = f.package.string();
  vusk::host::PackageSession session(f.module, arcName,
                                     vusk::host::kOpenForList);
  if (!session.IsOpen()) {
    if (!IsResult(session.RawOpenResult(), {11, 12, 13, 14, 15, 18})) {
      Fail("open failed with a code outside the interface",
           std::to_string(session.RawOpenResult()));
    }
  } else {
    if (session.RawOpenResult() != 0) {
      Fail("handle returned with a failure code",
           std::to_string(session.RawOpenResult()));
    }
    int calls = 0;
    int step = 0;
    while (calls < kMaxCalls) {
      int rc = session.Next(0xCC);
      const HostHeaderData& hd = session.Header();
      ++calls;
      if (rc == 10) break;
      if (rc != 0) Fail("ReadHeader returned", std::to_string(rc));
      if (std::memchr(hd.FileName, 0, sizeof(hd.FileName)) == nullptr ||
          std::memchr(hd.ArcName, 0, sizeof(hd.ArcName)) == nullptr) {
        Fail("unterminated string in the header", "");
      }
      if (arcName != hd.ArcName) Fail("ArcName differs", hd.ArcName);
      char* cmt = hd.CmtBuf;
      if (hd.PackSize != hd.UnpSize || hd.FileAttr != kRegularFileMode ||
          hd.Flags != 0 || cmt != nullptr) {
        Fail("header fields", hd.FileName);
      }
      fs::path dest = Destination(f, hd.FileName);
      CheckWindowsName(hd.FileName, IsCp932LeadByte);
      int op = (ops >> (2 * (step++ % 4))) & 3;
      if (op == 3) op = 2;
      if (op == 2) {
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        std::string destPath = dest.parent_path().string();
        std::string destName = dest.string();
        rc = session.Process(2, destPath.data(), destName.data());
        if (!IsResult(rc, {0, 11, 18, 19})) {
          Fail("extract returned", std::to_string(rc));
        }
        int64_t written = FileSizeOrMinusOne(dest);
        uint32_t listed = static_cast<uint32_t>(hd.UnpSize);
        if (rc == 0 && written != static_cast<int64_t>(listed)) {
          Fail("extracted size differs from the listed size",
               std::string(hd.FileName) + ": " + std::to_string(written) +
                   " != " + std::to_string(listed));
        }
        if (rc == 18 && written > static_cast<int64_t>(listed)) {
          Fail("failed extraction wrote more than the entry", hd.FileName);
        }
      } else {
        rc = session.Process(op, nullptr, nullptr);
        if (!IsResult(rc, op == 1 ? std::initializer_list<int>{0, 11, 18}
                                  : std::initializer_list<int>{0})) {
          Fail(op == 1 ? "test returned" : "skip returned", std::to_string(rc));
        }
      }
      ++calls;
    }
    if (session.Close() != 0) Fail("CloseArchive failed", "");
  }
  CheckWorkFolder(f);
  ClearDestination(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunOne(*g_fuzzer, data, size);
  return 0;
}
