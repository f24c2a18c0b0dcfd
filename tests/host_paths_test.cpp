// Package paths from the real world: things that are not files, and deep
// folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/test_support.h"

namespace vusk::test {
namespace {

using writer::BuildPackage;

// Opens `path` on another thread. An open that does not return within ten
// seconds fails the test; `unblock` then gives it what it waits for, and if
// even that does not end it, the process ends, since the thread cannot be
// stopped.
int OpenWithin(const std::string& path, const std::function<void()>& unblock) {
  TheModule();
  auto open = std::async(std::launch::async, [path] {
    HostArchive a(path);
    return a.rawOpenResult();
  });
  if (open.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
    return open.get();
  }
  ADD_FAILURE() << path << ": the open blocked";
  if (unblock) unblock();
  if (open.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
    return open.get();
  }
  std::fprintf(stderr, "%s: the open still blocks; ending the test\n",
               path.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Everything that is not a regular file is refused with E_EOPEN, with the
// checksum test on too, which would read a device to its end.
const char* const kConfigs[] = {"[Settings]\n", "[Settings]\nCRC=1\n"};

TEST(HostPackagePath, FolderIsRefused) {
  ScratchDir dir;
  for (const char* config : kConfigs) {
    ConfigFile cfg(config);
    EXPECT_EQ(OpenWithin(dir.path().string(), nullptr), E_EOPEN) << config;
  }
}

#if defined(_WIN32)

TEST(HostPackagePath, DevicesAreRefused) {
  for (const char* config : kConfigs) {
    ConfigFile cfg(config);
    for (const char* device : {"NUL", "CON", "CONIN$"}) {
      EXPECT_EQ(OpenWithin(device, nullptr), E_EOPEN)
          << device << " " << config;
    }
  }
}

TEST(HostPackagePath, PipeNobodyWritesToIsRefused) {
  std::string name =
      "\\\\.\\pipe\\vusk-test-" + std::to_string(GetCurrentProcessId());
  for (const char* config : kConfigs) {
    ConfigFile cfg(config);
    HANDLE server =
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenWithin(name,
                         [&] {
                           CloseHandle(server);
                           server = nullptr;
                         }),
              E_EOPEN)
        << config;
    if (server != nullptr) CloseHandle(server);
  }
}

// The host passes ANSI paths shorter than MAX_PATH; longer ones are refused
// before the file system sees them.
TEST(HostPackagePath, WindowsKeepsItsPathLimit) {
  ScratchDir dir;
  std::string base = dir.path().string() + "\\";
  std::string fits = base + std::string(259 - base.size() - 5, 'p') + ".vusk";
  ASSERT_EQ(fits.size(), 259u);
  ASSERT_TRUE(writer::WriteBytes(fits, BuildPackage({{"a", "x"}})));
  {
    HostArchive a(fits);
    ASSERT_EQ(a.rawOpenResult(), 0);
    HostHeaderData h;
    ASSERT_EQ(TheModule().ReadHeader(a.handle(), &h), 0);
    EXPECT_EQ(std::string(h.ArcName), fits);
  }
  HostArchive b(base + "q" + fits.substr(base.size()));
  EXPECT_EQ(b.rawOpenResult(), E_EOPEN);
}

#else

TEST(HostPackagePath, FifoNobodyWritesToIsRefused) {
  ScratchDir dir;
  std::string fifo = dir.file("p.vusk");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string link = dir.file("link.vusk");
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  // A writer that arrives and leaves at once ends a reader that waits.
  auto unblock = [&] {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  };
  for (const char* config : kConfigs) {
    ConfigFile cfg(config);
    EXPECT_EQ(OpenWithin(fifo, unblock), E_EOPEN) << config;
    EXPECT_EQ(OpenWithin(link, unblock), E_EOPEN) << config;
  }
}

TEST(HostPackagePath, DevicesAreRefused) {
  for (const char* config : kConfigs) {
    ConfigFile cfg(config);
    for (const char* device : {"/dev/null", "/dev/zero", "/dev/urandom"}) {
      EXPECT_EQ(OpenWithin(device, nullptr), E_EOPEN)
          << device << " " << config;
    }
  }
}

TEST(HostPackagePath, LinkToAPackageOpens) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "x"}})));
  std::string link = dir.file("link.vusk");
  ASSERT_EQ(::symlink(pkg.c_str(), link.c_str()), 0);
  HostArchive a(link);
  EXPECT_EQ(a.rawOpenResult(), 0);
  EXPECT_EQ(a.ListAll().size(), 2u);
}

// A path of exactly `length` bytes under `base`, through folders of at most
// 200 bytes; the folders are created.
std::string DeepPath(const std::string& base, size_t length) {
  std::string path = base;
  size_t left = length - base.size();
  while (left > 251) {
    size_t part = std::min<size_t>(200, left - 12);
    path += "/" + std::string(part, 'd');
    left -= part + 1;
  }
  fs::create_directories(path);
  return path + "/" + std::string(left - 6, 'p') + ".vusk";
}

struct DeepCase {
  size_t length;
  bool arcNameWhole;  // else empty
};

// The host passes absolute paths: any the system takes must open. ArcName
// holds the path when it fits its 260 bytes and is empty otherwise.
TEST(HostPackagePath, LinuxOpensPathsUpToTheSystemLimit) {
  ScratchDir dir;
  const DeepCase cases[] = {
      {259, true}, {260, false}, {1000, false}, {PATH_MAX - 1, false}};
  for (const DeepCase& c : cases) {
    std::string path = DeepPath(dir.path().string(), c.length);
    ASSERT_EQ(path.size(), c.length);
    ASSERT_TRUE(writer::WriteBytes(path, BuildPackage({{"a.txt", "abc"}})));
    HostArchive a(path);
    ASSERT_EQ(a.rawOpenResult(), 0) << c.length;
    HostHeaderData h;
    std::memset(&h, 0xCC, sizeof(h));
    ASSERT_EQ(TheModule().ReadHeader(a.handle(), &h), 0);
    EXPECT_EQ(std::string(h.ArcName), c.arcNameWhole ? path : "") << c.length;
    ASSERT_EQ(a.Process(PK_SKIP, ""), 0);
    ScratchDir out;
    ASSERT_EQ(a.ReadHeader(nullptr), 0);
    EXPECT_EQ(a.Process(PK_EXTRACT, out.file("a.txt")), 0) << c.length;
    EXPECT_EQ(writer::ReadBytes(out.file("a.txt")), "abc") << c.length;
  }
  // One byte more than the system takes.
  std::string parent = DeepPath(dir.path().string(), PATH_MAX - 1);
  HostArchive a(parent + "x");
  EXPECT_EQ(a.rawOpenResult(), E_EOPEN);
}

#endif

}  // namespace
}  // namespace vusk::test
