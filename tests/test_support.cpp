/*
 * Supplies the tests with byte strings, temporary folders, a loaded module, archive sessions and
 * file and write counters. TheModule loads the module once per process, after pointing TEMP at a
 * folder of its own; HostArchive and ConfigFile both go through it, so whichever is used first
 * triggers the load. ScratchDir and ConfigFile remove what they made when they go out of scope.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "format/layout.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "platform/platform.h"

namespace vusk::test {

std::string Le32(uint32_t v) {
  unsigned char b[4];
  StoreLe32(b, v);
  // The length is passed because the bytes may hold zeros, at which a string built from the
  // pointer alone would end.
  return std::string(reinterpret_cast<char*>(b), 4);
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every platform
// and a failure can be repeated. Each byte is the low eight bits of one draw.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Manifest(const std::string& product) {
  return "[Setup]\r\nProduct=" + product + "\r\nVersion=2\r\n";
}

std::string ExpectedScript(const std::string& p) {
  return "@echo off\r\n"
         "copy Manifest.ini bla.bak > nul\r\n"
         "ucc master \"!" +
         p +
         "\"\r\n"
         "del Manifest.*\r\n"
         "move bla.bak Manifest.ini > nul\r\n"
         "del \"!" +
         p +
         ".ini\"\r\n"
         "del \"!" +
         p +
         ".int\"\r\n"
         "cls\r\n"
         "del %0";
}

const fs::path& BaseTempDir() {
  static const fs::path base = fs::temp_directory_path();
  return base;
}

const fs::path& ModuleTempDir() {
  static const fs::path dir = [] {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path d = BaseTempDir() / ("vusk-module-temp-" + std::to_string(stamp));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

ConfigFile::ConfigFile(const std::string& text) {
  // Comes before the write, so a first load of the module happens before this text is in place.
  TheModule();
  EXPECT_TRUE(writer::WriteBytes(Path(), text));
}

ConfigFile::~ConfigFile() {
  std::error_code ec;
  fs::remove(Path(), ec);
}

// One fixed path beside the executable, so only one ConfigFile may live at a time: a second would
// overwrite the first's text, and whichever ended first would delete the file for both.
std::string ConfigFile::Path() { return host::ExecutableDir() + "vusk.cfg"; }

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The clock keeps separate runs apart, and the counter separates folders made within one clock
  // tick.
  path_ = BaseTempDir() / ("vusk-test-" + std::to_string(stamp) + "-" +
                           std::to_string(counter++));
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // A test may have taken its own rights to the folder away, and without them its contents could
  // not be removed. The error_code forms keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

const host::Module& TheModule() {
  static host::Module module = [] {
    // TEMP has to be set before LoadModule, so that the module finds it from its first moment.
    std::string temp = ModuleTempDir().string();
#if defined(_WIN32)
    _putenv_s("TEMP", temp.c_str());
#else
    setenv("TEMP", temp.c_str(), 1);
#endif
    host::Module m;
    std::string error;
    const char* override = std::getenv("VUSK_MODULE");
    std::string path = override ? override : host::DefaultModulePath();
    if (!host::LoadModule(path, &m, &error)) {
      ADD_FAILURE() << "cannot load " << path << ": " << error;
      // ADD_FAILURE only records the failure and goes on, and there is no module to return.
      std::abort();
    }
    return m;
  }();
  return module;
}

HostArchive::HostArchive(const std::string& path)
    : session_(TheModule(), path, host::kOpenForList) {}

// Returns the session's code; out is filled only when that is 0 and may be null to step on without
// a row.
int HostArchive::ReadHeader(Listed* out) {
  int rc = session_.Next(0xCC);
  if (rc == 0 && out != nullptr) {
    const HostHeaderData& h = session_.Header();
    *out = Listed{h.FileName, h.PackSize, h.UnpSize, h.FileTime, h.FileAttr};
  }
  return rc;
}

int HostArchive::Process(int op, const std::string& destName) {
  // A local copy gives the call a writable buffer. An empty name is passed as a null pointer.
  std::string dest = destName;
  return session_.Process(op, dest.empty() ? nullptr : dest.data());
}

std::vector<Listed> HostArchive::ListAll() {
  std::vector<Listed> rows;
  Listed row;
  // Any nonzero code ends the list, so an error looks like the end and the rows read so far are
  // returned. The guard stops an archive that never ends.
  for (int guard = 0; guard < 1000000; ++guard) {
    if (ReadHeader(&row) != 0) break;
    rows.push_back(row);
    Process(PK_SKIP, "");
  }
  return rows;
}

bool IsChangedPackageError(const host::ModuleError& e) {
#if defined(_WIN32)
  return e.LastError == ERROR_FILE_INVALID;
#else
  return e.Errno == ESTALE;
#endif
}

std::string HostName(std::string name) {
#if !defined(_WIN32)
  std::replace(name.begin(), name.end(), '\\', '/');
#endif
  return name;
}

namespace {

// The "wchar" line of a Linux /proc/<pid>/io file, or -1.
int64_t ReadProcIo(const char* path) {
  std::ifstream io(path);
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

}  // namespace

bool SetWriteTime(const std::string& path, int64_t unixSeconds) {
#if defined(_WIN32)
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // FILETIME counts 100 ns ticks from 1601, so second 1 of Unix time becomes 116444736010000000.
  // The next line splits this into low and high 32 bits.
  int64_t ticks = unixSeconds * 10000000LL + 116444736000000000LL;
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  bool ok = SetFileTime(h, nullptr, &t, &t) != 0;
  CloseHandle(h);
  return ok;
#else
  struct timespec times[2] = {{static_cast<time_t>(unixSeconds), 0},
                              {static_cast<time_t>(unixSeconds), 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
}

int64_t WriteTime(const std::string& path) {
  platform::FileStamp stamp = platform::GetFileStamp(path.c_str());
  return stamp.valid ? stamp.unixTime : -1;
}

// Gives -1 where no usable count exists, so a caller must check for that before subtracting two
// results.
int64_t BytesWrittenSoFar() {
#if defined(_WIN32)
  // Windows counts them per process. Wine leaves the count at 0, but runs
  // the program as one Linux process, whose count its Z: drive shows.
  auto windowsCount = [] {
    IO_COUNTERS io{};
    if (!GetProcessIoCounters(GetCurrentProcess(), &io)) return int64_t{-1};
    return static_cast<int64_t>(io.WriteTransferCount);
  };
  // Decided once per process: writes 4096 bytes and sees whether the count grew.
  static const bool windowsCounts = [&] {
    int64_t before = windowsCount();
    std::string probe = (BaseTempDir() / "vusk-io-probe").string();
    writer::WriteBytes(probe, std::string(4096, 'p'));
    std::error_code ec;
    fs::remove(probe, ec);
    return before >= 0 && windowsCount() > before;
  }();
  if (windowsCounts) return windowsCount();
  return ReadProcIo("Z:\\proc\\self\\io");
#else
  // Under valgrind the tool's own log writes share the process's count.
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
    return -1;
  }
  return ReadProcIo("/proc/self/io");
#endif
}

}  // namespace vusk::test
