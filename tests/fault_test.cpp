// Failing disks: the package on a file system whose reads of a chosen byte
// fail, destinations on one that fills up. Driven through the Linux module
// as a file manager does and through `vusk` as a user runs it. Exits 77 when
// this machine cannot mount a FUSE file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "format/package_stream.h"
#include "format/read_ahead.h"
#include "tests/test_support.h"

namespace vusk::test {
namespace {

using writer::Entry;

std::string g_mount;  // the file system's root, without a trailing '/'

// One command to the file system's control file.
void Control(const std::string& command) {
  int fd = ::open((g_mount + "/control").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, command.data(), command.size()),
            static_cast<ssize_t>(command.size()));
  ::close(fd);
}

// The faults of one test, cleared at its end.
class FaultFs : public ::testing::Test {
 protected:
  void SetUp() override { Control("clear"); }
  void TearDown() override {
    Control("clear");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(g_mount, ec)) {
      if (e.path().filename() != "control") fs::remove_all(e.path(), ec);
    }
  }
  static std::string OnFs(const std::string& name) {
    return g_mount + "/" + name;
  }
};

// A package like the ones the issue reports were made with: a manifest
// pair, two large entries that share no 256 KiB read with it, a small one.
struct Layout {
  std::vector<Entry> entries;
  std::vector<uint32_t> offsets;  // of each entry, back to back from 0
  std::string bytes;
  uint32_t dirOffset = 0;
};

const Layout& Sample() {
  static const Layout* layout = [] {
    auto* l = new Layout;
    l->entries = {{"System\\Manifest.ini", Manifest("MyPack")},
                  {"System\\Manifest.int", "[Public]\r\nObject=x\r\n"},
                  {"Maps\\big1.bin", RandomBytes(300000, 11)},
                  {"Maps\\big2.bin", RandomBytes(300000, 12)},
                  {"tail.txt", "the last entry"}};
    uint32_t at = 0;
    for (const Entry& e : l->entries) {
      l->offsets.push_back(at);
      at += static_cast<uint32_t>(e.Data.size());
    }
    l->dirOffset = at;
    l->bytes = writer::BuildPackage(l->entries);
    return l;
  }();
  return *layout;
}

// Each stored entry's result, test and extract alike, with one byte
// unreadable; the generated script always gives 0.
constexpr int kDirectory = -1;
constexpr int kTrailer = -2;

struct BadByteCase {
  const char* label;
  int part;        // an index into Sample().entries, kDirectory or kTrailer
  int64_t within;  // the bad byte's place in it
  int openResult;  // 0, or the open fails with this
  const char* iniName;  // the manifest's listed name
  // EIO, or reads that end at the byte as if the file did (no error).
  bool shortRead = false;
};

class BadByte : public FaultFs,
                public ::testing::WithParamInterface<BadByteCase> {};

TEST_P(BadByte, FailsOnlyTheEntryThatHoldsIt) {
  const Layout& s = Sample();
  const BadByteCase& c = GetParam();
  std::string pkg = OnFs("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, s.bytes));
  int64_t byte = c.within + (c.part >= 0            ? s.offsets[c.part]
                             : c.part == kDirectory ? s.dirOffset
                                                    : s.bytes.size() - 20);
  Control(std::string(c.shortRead ? "short" : "eio") + " p.vusk " +
          std::to_string(byte) + " " + std::to_string(byte + 1));
  const int error = c.shortRead ? 0 : EIO;
  ScratchDir out;
  ASSERT_EQ(::mkdir(OnFs("dest").c_str(), 0777), 0);
  // Two handles, each alternating test and extract, one of them writing to
  // another disk (the module's own copy), one to the same file system (the
  // kernel's copy first): every entry must give the same on all.
  HostArchive a(pkg), b(pkg);
  ASSERT_EQ(a.rawOpenResult(), c.openResult);
  ASSERT_EQ(b.rawOpenResult(), c.openResult);
  if (c.openResult != 0) {
    EXPECT_EQ(errno, error);
    return;
  }
  Listed row;
  ASSERT_EQ(a.ReadHeader(&row), 0);
  ASSERT_EQ(row.Name, HostName(kScript));
  ASSERT_EQ(b.ReadHeader(nullptr), 0);
  ASSERT_EQ(a.Process(PK_EXTRACT, out.file("script")), 0);
  ASSERT_EQ(b.Process(PK_TEST, ""), 0);
  // A manifest whose own bytes are readable names the product.
  EXPECT_EQ(writer::ReadBytes(out.file("script")),
            ExpectedScript(c.part == 0 ? "VUSK" : "MyPack"));
  for (size_t i = 0; i < s.entries.size(); ++i) {
    const Entry& e = s.entries[i];
    int want = static_cast<int>(i) == c.part ? E_EREAD : 0;
    ASSERT_EQ(a.ReadHeader(&row), 0);
    ASSERT_EQ(b.ReadHeader(nullptr), 0);
    std::string label = row.Name;
    if (i == 0) {
      EXPECT_EQ(row.Name, c.iniName);
    }
    std::string onDisk = out.file("e" + std::to_string(i));
    std::string onFs = OnFs("dest/e" + std::to_string(i));
    bool extractOnA = i % 2 == 0;
    errno = 0;
    int ra =
        extractOnA ? a.Process(PK_EXTRACT, onDisk) : a.Process(PK_TEST, "");
    int errA = errno;
    errno = 0;
    int rb = extractOnA ? b.Process(PK_TEST, "") : b.Process(PK_EXTRACT, onFs);
    int errB = errno;
    EXPECT_EQ(ra, want) << label;
    EXPECT_EQ(rb, want) << label;
    if (want != 0) {
      EXPECT_EQ(errA, error) << label;
      EXPECT_EQ(errB, error) << label;
      continue;
    }
    std::string got = writer::ReadBytes(extractOnA ? onDisk : onFs);
    EXPECT_TRUE(got == e.Data) << label << ": " << got.size() << " bytes";
  }
  EXPECT_EQ(a.ReadHeader(nullptr), E_END_ARCHIVE);
  EXPECT_TRUE(fs::is_empty(ModuleTempDir()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadByte,
    ::testing::Values(
        // Inside the 256 KiB read that starts at the manifest.
        BadByteCase{"InAnEntryNearTheManifest", 2, 40000, 0,
                    "System/!MyPack.ini"},
        // Where the read-ahead of big1's last piece reaches.
        BadByteCase{"InTheEntryAfter", 3, 100, 0, "System/!MyPack.ini"},
        BadByteCase{"InTheLastByteOfAnEntry", 2, 299999, 0,
                    "System/!MyPack.ini"},
        BadByteCase{"InTheManifest", 0, 10, 0, "System/!VUSK.ini"},
        BadByteCase{"InTheDirectory", kDirectory, 3, E_EREAD, ""},
        BadByteCase{"InTheTrailer", kTrailer, 17, E_EREAD, ""},
        BadByteCase{"ShortReadInAnEntry", 2, 40000, 0, "System/!MyPack.ini",
                    true}),
    [](const auto& info) { return std::string(info.param.label); });

// The read-ahead of a test stops at a byte it cannot read: it answers for
// what lies before, and leaves the rest to the host's call, which then
// meets the error itself.
TEST_F(FaultFs, ReadAheadAnswersOnlyForWhatItReadBeforeABadByte) {
  constexpr int64_t kMiB = 1024 * 1024;
  std::string path = OnFs("r.bin");
  ASSERT_TRUE(writer::WriteBytes(path, RandomBytes(6 * kMiB, 21)));
  const int64_t bad = 4 * kMiB + 100;
  Control("eio r.bin " + std::to_string(bad) + " " + std::to_string(bad + 1));
  std::unique_ptr<PackageStream> stream;
  ASSERT_EQ(PackageStream::Open(path.c_str(), &stream), Status::kOk);
  std::unique_ptr<ReadAhead> ahead = ReadAhead::Start(*stream, kMiB, 6 * kMiB);
  ASSERT_NE(ahead, nullptr);
  EXPECT_TRUE(ahead->ReadWhole(kMiB, 2 * kMiB));
  EXPECT_TRUE(ahead->ReadWhole(3 * kMiB, kMiB));
  EXPECT_FALSE(ahead->ReadWhole(bad - 10, 20));
  EXPECT_FALSE(ahead->ReadWhole(5 * kMiB, 10));
  char c = 0;
  errno = 0;
  EXPECT_EQ(stream->ReadAt(bad, &c, 1), 0u);
  EXPECT_EQ(errno, EIO);
}

// --- The reasons `vusk` prints -------------------------------------------

struct ToolRun {
  int exit;
  std::string err;
};

// The tool with the module beside it in a folder of their own, run with
// `args`; stdout is dropped.
ToolRun RunTool(const std::string& args) {
  static const ScratchDir copy;
  static const ScratchDir* bin = [] {
    fs::path tool = VUSK_TOOL;
    fs::copy_file(tool, copy.path() / "vusk");
    fs::copy_file(tool.parent_path() / "vusk.wcx", copy.path() / "vusk.wcx");
    return &copy;
  }();
  ScratchDir out;
  std::string errPath = out.file("err");
  std::string line =
      bin->file("vusk") + " " + args + " >/dev/null 2>" + errPath;
  int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          writer::ReadBytes(errPath)};
}

TEST_F(FaultFs, ToolPrintsTheReasonOfAnUnreadablePackage) {
  const Layout& s = Sample();
  std::string pkg = OnFs("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, s.bytes));
  int64_t bad = s.offsets[2] + 1000;
  Control("eio p.vusk " + std::to_string(bad) + " " + std::to_string(bad + 1));
  const std::string line = "Maps/big1.bin: cannot read the package data: " +
                           std::string(std::strerror(EIO)) + " (code 18)\n";
  ScratchDir out;
  ToolRun r = RunTool("extract -C " + out.path().string() + " " + pkg);
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  // What lies before the bad entry came out whole.
  EXPECT_EQ(writer::ReadBytes(out.file("System/!MyPack.ini")),
            s.entries[0].Data);
  r = RunTool("test " + pkg);
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find(std::strerror(EIO)), std::string::npos) << r.err;
  // The directory unreadable: the open fails with the reason.
  Control("clear");
  Control("eio p.vusk " + std::to_string(s.dirOffset + 2) + " " +
          std::to_string(s.dirOffset + 3));
  r = RunTool("list " + pkg);
  EXPECT_EQ(r.err, "vusk: " + pkg + ": cannot read the package data: " +
                       std::strerror(EIO) + " (code 18)\n");
}

struct WriteFaultCase {
  const char* label;
  int error;
};

class DestinationFails : public FaultFs,
                         public ::testing::WithParamInterface<WriteFaultCase> {
};

// The destination fails after 100,000 bytes, inside big1: the reason the
// write got, not one guessed afterwards.
TEST_P(DestinationFails, ToolPrintsTheWritesOwnReason) {
  ScratchDir in;
  std::string pkg = in.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, Sample().bytes));
  ASSERT_EQ(::mkdir(OnFs("dest").c_str(), 0777), 0);
  Control("budget 100000 " + std::to_string(GetParam().error));
  ToolRun r = RunTool("extract -C " + OnFs("dest") + " " + pkg);
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(
      r.err.find("Maps/big1.bin: cannot write the destination file: " +
                 std::string(std::strerror(GetParam().error)) + " (code 19)\n"),
      std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, DestinationFails,
                         ::testing::Values(WriteFaultCase{"DiskFull", ENOSPC},
                                           WriteFaultCase{"ReadOnly", EROFS},
                                           WriteFaultCase{"Denied", EACCES},
                                           WriteFaultCase{"IoError", EIO}),
                         [](const auto& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace vusk::test

namespace {

// Whether this machine mounts FUSE file systems at all; the reason if not.
bool FuseUsable(std::string* reason) {
  int fd = ::open("/dev/fuse", O_RDWR);
  if (fd < 0) {
    *reason = std::string("/dev/fuse: ") + std::strerror(errno);
    return false;
  }
  ::close(fd);
  if (::access("/usr/bin/fusermount3", X_OK) != 0 &&
      ::access("/bin/fusermount3", X_OK) != 0) {
    *reason = "fusermount3 is not installed";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string reason;
  if (!FuseUsable(&reason)) {
    std::printf("skipped: %s\n", reason.c_str());
    return 77;
  }
  char dir[] = "/tmp/vusk-fault-fs-XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    std::printf("skipped: no mount point: %s\n", std::strerror(errno));
    return 77;
  }
  vusk::test::g_mount = dir;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(VUSK_FAULT_FS, VUSK_FAULT_FS, "-f", "-s", dir,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Mounted once its control file shows.
  bool mounted = false;
  for (int i = 0; i < 100 && !mounted; ++i) {
    struct stat st;
    mounted = ::stat((std::string(dir) + "/control").c_str(), &st) == 0;
    if (!mounted) {
      int status;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  int rc = 77;
  if (mounted) {
    rc = RUN_ALL_TESTS();
  } else {
    std::printf("skipped: the fault file system does not mount here\n");
  }
  std::string unmount = std::string("fusermount3 -u ") + dir;
  if (std::system(unmount.c_str()) != 0) ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::rmdir(dir);
  return rc;
}
