// Shared helpers of the test suites: scratch folders, and a host that drives
// the built module through its exports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "manifest/rebuild_script.h"
#include "plugin/result_codes.h"
#include "tools/host/module_loader.h"
#include "tools/host/package_session.h"
#include "tools/writer/package_writer.h"

namespace vusk::test {

namespace fs = std::filesystem;

// The generated entry's name, as the module has it.
constexpr const char* kScript = kScriptName;

// The four little-endian bytes of `v`, for hand-built records.
std::string Le32(uint32_t v);

// Reproducible pseudo-random bytes.
std::string RandomBytes(size_t n, uint32_t seed);

// A manifest declaring `product` as key Product of section Setup.
std::string Manifest(const std::string& product);

// The generated script for product name `p`, spelled out here byte for byte
// rather than taken from the module's template.
std::string ExpectedScript(const std::string& p);

// System temporary folder as it was before the module's TEMP was set.
const fs::path& BaseTempDir();

// A fresh folder, removed with everything in it at the end of the scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const {
    return (path_ / name).string();
  }

 private:
  fs::path path_;
};

// One row of a listing, as the host received it.
struct Listed {
  std::string Name;
  int32_t PackSize;
  int32_t UnpSize;
  int32_t FileTime;
  int32_t FileAttr;
};

// Loads the module built beside the test binary once per process. Before
// the load it points TEMP at a private folder (ModuleTempDir()), so tests can
// see what the module leaves there.
const host::Module& TheModule();
const fs::path& ModuleTempDir();

// Writes vusk.cfg beside the module for the life of the object; the next
// open reads it. Without one the module runs on its defaults.
class ConfigFile {
 public:
  explicit ConfigFile(const std::string& text);
  ~ConfigFile();
  static std::string Path();
};

// Opens a package through the module, as a file manager does (the shared
// host session); the handle is closed at destruction.
class HostArchive {
 public:
  explicit HostArchive(const std::string& path);

  void* handle() const { return session_.Handle(); }
  // OpenResult as the module wrote it.
  int rawOpenResult() const { return session_.RawOpenResult(); }

  // ReadHeader into a record filled with a pattern first, so that a field
  // the module leaves alone shows.
  int ReadHeader(Listed* out);
  // ProcessFile without DestPath; an empty name passes null.
  int Process(int op, const std::string& destName);
  // What the last open or Process left in errno (GetLastError()).
  const host::ModuleError& lastError() const { return session_.LastError(); }
  // Reads every header, skipping each entry.
  std::vector<Listed> ListAll();

 private:
  host::PackageSession session_;
};

// True for the system error the module leaves for a package that changed
// since its open: ESTALE, or ERROR_FILE_INVALID from GetLastError() on
// Windows.
bool IsChangedPackageError(const host::ModuleError& e);

// The module's separator in reported names.
std::string HostName(std::string backslashed);

// A file's last-write time in Unix seconds, set and read without the C
// library's limits (Windows refuses times before 1970 there). -1 when it
// cannot be read.
bool SetWriteTime(const std::string& path, int64_t unixSeconds);
int64_t WriteTime(const std::string& path);

// Bytes this process has handed to the system's write calls so far, or -1
// when the system does not count them. Under wine the count includes the
// process's messages to the wine server: a few KiB per thousand calls.
// Under valgrind there is no count of the process's own (-1).
int64_t BytesWrittenSoFar();

}  // namespace vusk::test
