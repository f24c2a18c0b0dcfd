// What extraction does to the destination name it is given: links and
// hard-linked files are replaced, never written through, and every file
// written, the script included, gets the time the listing reports.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/test_support.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vusk::test {
namespace {

using writer::BuildPackage;
using writer::Entry;

// A second name for `target`; false where the system gives none.
using LinkMaker =
    std::function<bool(const fs::path& target, const fs::path& link)>;

bool MakeSymlink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec && fs::is_symlink(link, ec);
}

bool MakeHardLink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_hard_link(target, link, ec);
  return !ec && fs::hard_link_count(target, ec) == 2;
}

struct LinkCase {
  const char* label;
  LinkMaker make;
  bool dangling;  // the link's target does not exist
};

class LinkedDestinations : public ::testing::TestWithParam<LinkCase> {};

// The destination name becomes a regular file of the entry's bytes; what
// it pointed to keeps its own. For the entry and the script alike.
TEST_P(LinkedDestinations, AreReplacedAndTheirTargetsUntouched) {
  const LinkCase& c = GetParam();
  ScratchDir dir, out, elsewhere;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(
      pkg,
      BuildPackage({{"big.txt", RandomBytes(5000, 1)}, {"small.txt", "new"}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  for (const char* name : {"script.bat", "big.txt", "small.txt"}) {
    fs::path victim = elsewhere.path() / name;
    fs::path dest = out.path() / name;
    if (!c.dangling) {
      ASSERT_TRUE(writer::WriteBytes(victim.string(), "victim"));
    }
    if (!c.make(victim, dest)) GTEST_SKIP() << "no such link here";
    ASSERT_EQ(a.Process(PK_EXTRACT, dest.string()), 0) << name;
    EXPECT_FALSE(fs::is_symlink(dest)) << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest))) << name;
    EXPECT_EQ(fs::hard_link_count(dest), 1u) << name;
    if (c.dangling) {
      EXPECT_FALSE(fs::exists(victim)) << name;
    } else {
      EXPECT_EQ(writer::ReadBytes(victim.string()), "victim") << name;
    }
  }
  EXPECT_EQ(writer::ReadBytes(out.file("script.bat")), ExpectedScript("VUSK"));
  EXPECT_EQ(writer::ReadBytes(out.file("big.txt")), RandomBytes(5000, 1));
  EXPECT_EQ(writer::ReadBytes(out.file("small.txt")), "new");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkedDestinations,
    ::testing::Values(LinkCase{"SymlinkToAFile", MakeSymlink, false},
                      LinkCase{"DanglingSymlink", MakeSymlink, true},
                      LinkCase{"HardLink", MakeHardLink, false}),
    [](const auto& info) { return std::string(info.param.label); });

// An ordinary existing file is still rewritten in place from its start.
TEST(ExistingDestinations, PlainFileIsRewrittenFromItsStart) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a.txt", "new"}})));
  std::string dest = out.file("a.txt");
  ASSERT_TRUE(writer::WriteBytes(dest, "a much longer old content"));
  HostArchive a(pkg);
  ASSERT_EQ(a.Process(PK_SKIP, ""), 0);
  ASSERT_EQ(a.Process(PK_EXTRACT, dest), 0);
  EXPECT_EQ(writer::ReadBytes(dest), "new");
}

// A FIFO at the destination that nothing reads fails the entry at once; the
// extraction never waits for a reader.
TEST(ExistingDestinations, FifoWithoutReaderFailsAtOnce) {
#if !defined(__linux__)
  GTEST_SKIP() << "FIFOs are Linux's here";
#else
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a.txt", "new"}})));
  std::string dest = out.file("a.txt");
  ASSERT_EQ(::mkfifo(dest.c_str(), 0644), 0) << std::strerror(errno);
  HostArchive a(pkg);
  ASSERT_EQ(a.Process(PK_SKIP, ""), 0);
  EXPECT_NE(a.Process(PK_EXTRACT, dest), 0);
  struct stat st;
  ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
#endif
}

// A host's atomic write on Linux: a file with no name (O_TMPFILE), named by
// its descriptor, is written in place and linked into place afterwards;
// behind a descriptor, a file that has a name is refused and untouched.
TEST(ExistingDestinations, UnnamedFileOfTheProcessIsWrittenInPlace) {
#if !defined(__linux__)
  GTEST_SKIP() << "O_TMPFILE and /proc/self/fd are Linux's";
#else
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  std::string big = RandomBytes(100000, 3);
  ASSERT_TRUE(writer::WriteBytes(
      pkg, BuildPackage({{"a.bin", big}, {"b.txt", "bytes of b"}})));
  int fd = ::open(out.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) GTEST_SKIP() << "no O_TMPFILE here: " << std::strerror(errno);
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  HostArchive a(pkg);
  ASSERT_EQ(a.Process(PK_SKIP, ""), 0);  // the generated script
  ASSERT_EQ(a.Process(PK_EXTRACT, name), 0);
  EXPECT_TRUE(fs::is_empty(out.path()));
  std::string dest = out.file("a.bin");
  ASSERT_EQ(::linkat(AT_FDCWD, name.c_str(), AT_FDCWD, dest.c_str(),
                     AT_SYMLINK_FOLLOW),
            0)
      << std::strerror(errno);
  EXPECT_EQ(writer::ReadBytes(dest), big);
  EXPECT_EQ(a.Process(PK_EXTRACT, name), E_EWRITE);
  EXPECT_EQ(writer::ReadBytes(dest), big);
  ::close(fd);
#endif
}

// Times the package file may have: an ordinary one, and ones outside what
// 32-bit Unix seconds hold.
struct TimeCase {
  const char* label;
  int64_t unixSeconds;
};

class ExtractedTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ExtractedTimes, AreThePackagesOwn) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(
      writer::WriteBytes(pkg, BuildPackage({{"After.txt", "after"},
                                            {"Big.bin", RandomBytes(70000, 2)},
                                            {"Empty.txt", ""}})));
  if (!SetWriteTime(pkg, GetParam().unixSeconds) ||
      WriteTime(pkg) != GetParam().unixSeconds) {
    GTEST_SKIP() << "the file system does not hold this time";
  }
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  for (const char* name : {"script.bat", "After.txt", "Big.bin", "Empty.txt"}) {
    std::string dest = out.file(name);
    ASSERT_EQ(a.Process(PK_EXTRACT, dest), 0) << name;
    EXPECT_EQ(WriteTime(dest), GetParam().unixSeconds) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExtractedTimes,
                         ::testing::Values(TimeCase{"Y2011", 1321044022},
                                           TimeCase{"Y1960", -315619200},
                                           TimeCase{"Y2200", 7258118400}),
                         [](const auto& info) {
                           return std::string(info.param.label);
                         });

// A failed copy leaves the bytes it wrote with the time of writing: only a
// complete file claims the package's time.
TEST(ExtractedTimes, CutShortFileKeepsItsOwn) {
  ScratchDir dir, out;
  Entry cut{"cut.bin", RandomBytes(1000, 3)};
  cut.Size = 50000;  // runs past the end of the file
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({cut})));
  ASSERT_TRUE(SetWriteTime(pkg, 1321044022));
  ConfigFile cfg("[Settings]\nModify=0\n");
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  std::string dest = out.file("cut.bin");
  EXPECT_EQ(a.Process(PK_EXTRACT, dest), E_EREAD);
  EXPECT_NE(WriteTime(dest), 1321044022);
}

// The script on a destination whose writes fail: reported as 19, not as
// written. A full device: /dev/full, under wine through its Z: drive.
TEST(ScriptWrite, FullDestinationGives19) {
#if defined(_WIN32)
  const std::string full = "Z:\\dev\\full";
#else
  const std::string full = "/dev/full";
#endif
  std::FILE* probe = std::fopen(full.c_str(), "wb");
  if (probe == nullptr) GTEST_SKIP() << "no " << full << " to write to";
  std::fclose(probe);
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a.txt", "a"}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  EXPECT_EQ(a.Process(PK_EXTRACT, full), E_EWRITE);
  // The handle moves on all the same.
  Listed row;
  ASSERT_EQ(a.ReadHeader(&row), 0);
  EXPECT_EQ(row.Name, "a.txt");
}

}  // namespace
}  // namespace vusk::test
