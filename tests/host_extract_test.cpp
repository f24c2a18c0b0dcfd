// Extraction, testing and skipping through the module's exports.
#include <gtest/gtest.h>

#include <random>

#include "tests/test_support.h"

namespace vusk::test {
namespace {

using writer::BuildPackage;
using writer::Entry;

// Opens `pkg` and skips the generated script entry at the head.
void SkipScript(HostArchive& a) {
  Listed row;
  ASSERT_EQ(a.ReadHeader(&row), 0);
  ASSERT_EQ(row.Name, HostName("System\\! make VUSK.bat"));
  ASSERT_EQ(a.Process(PK_SKIP, ""), 0);
}

TEST(HostExtract, ByteExactForEverySize) {
  ScratchDir dir, out;
  std::vector<Entry> entries = {
      {"empty.bin", ""},
      {"one.bin", "1"},
      {"chunk.bin", RandomBytes(32768, 1)},
      {"chunk_plus_one.bin", RandomBytes(32769, 2)},
      {"seventy.bin", RandomBytes(70000, 3)},
      {"big.bin", RandomBytes(300000, 4)},
  };
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage(entries)));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  SkipScript(a);
  for (const Entry& e : entries) {
    Listed row;
    ASSERT_EQ(a.ReadHeader(&row), 0);
    ASSERT_EQ(row.Name, e.Name);
    std::string dest = out.file(e.Name);
    ASSERT_EQ(a.Process(PK_EXTRACT, dest), 0) << e.Name;
    EXPECT_TRUE(writer::ReadBytes(dest) == e.Data) << e.Name;
    EXPECT_EQ(fs::file_size(dest), e.Data.size());
  }
  EXPECT_EQ(a.ReadHeader(nullptr), E_END_ARCHIVE);
}

TEST(HostExtract, ReplacesAnExistingFileAndCreatesDestPath) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a.txt", "new"}})));
  std::string sub = out.file("sub");
  std::string dest = sub + "/a.txt";
  HostArchive a(pkg);
  SkipScript(a);
  ASSERT_EQ(a.ReadHeader(nullptr), 0);
  // DestPath names a folder the module creates before writing DestName.
  std::string destPath = sub;
  std::string destName = dest;
  ASSERT_EQ(TheModule().ProcessFile(a.handle(), PK_EXTRACT, destPath.data(),
                                    destName.data()),
            0);
  EXPECT_EQ(writer::ReadBytes(dest), "new");
  ASSERT_TRUE(writer::WriteBytes(dest, "a much longer old content"));
  HostArchive b(pkg);
  SkipScript(b);
  ASSERT_EQ(b.Process(PK_EXTRACT, dest), 0);
  EXPECT_EQ(writer::ReadBytes(dest), "new");
}

// Skip and test write nothing, on the generated script and on stored
// entries alike; operations other than extract and test only skip.
TEST(HostExtract, SkipAndTestWriteNothing) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(
      writer::WriteBytes(pkg, BuildPackage({{"a", "aaa"}, {"b", "bbb"}})));
  HostArchive a(pkg);
  // Script, a and b: test, skip, test.
  EXPECT_EQ(a.Process(PK_TEST, out.file("s")), kOk);
  EXPECT_EQ(a.Process(PK_SKIP, out.file("a")), kOk);
  EXPECT_EQ(a.Process(PK_TEST, out.file("b")), kOk);
  EXPECT_EQ(a.ReadHeader(nullptr), E_END_ARCHIVE);
  HostArchive b(pkg);
  EXPECT_EQ(b.Process(PK_SKIP, out.file("s.bat")), kOk);
  HostArchive c(pkg);
  EXPECT_EQ(c.Process(7, out.file("s")), kOk);
  EXPECT_EQ(c.Process(-1, out.file("a")), kOk);
  EXPECT_TRUE(fs::is_empty(out.path()));
}

// The kernel copies within a file system; to another one (tmpfs) it may
// refuse, and the module's own copy takes over. Either way the bytes are the
// same, and an entry cut short by the end of the file leaves what is there.
TEST(HostExtract, SameBytesOnEveryDestinationFileSystem) {
  ScratchDir dir, out;
  const std::vector<Entry> whole = {
      {"empty.bin", ""},
      {"seventy.bin", RandomBytes(70000, 5)},
      {"large.bin", RandomBytes(3 * 1024 * 1024 + 5, 6)},
  };
  std::vector<Entry> entries = whole;
  Entry cut{"cut.bin", RandomBytes(1000, 7)};
  cut.Size = 5 * 1024 * 1024;  // runs past the end of the file
  entries.push_back(cut);
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage(entries)));
  // The cut entry lies last of the contents: the rest of the file is its.
  std::string file = writer::ReadBytes(pkg);
  size_t cutAt = 0;
  for (const Entry& e : whole) cutAt += e.Data.size();

  std::vector<fs::path> folders = {out.path()};
  std::error_code ec;
  fs::path shm = "/dev/shm";
  if (fs::is_directory(shm, ec) && !fs::equivalent(shm, out.path(), ec)) {
    folders.push_back(shm);
  }
  for (const fs::path& folder : folders) {
    SCOPED_TRACE(folder.string());
    fs::path sub = folder / ("vusk-extract-" + out.path().filename().string());
    fs::create_directories(sub);
    HostArchive a(pkg);
    ASSERT_EQ(a.rawOpenResult(), 0);
    SkipScript(a);
    for (const Entry& e : whole) {
      std::string dest = (sub / e.Name).string();
      ASSERT_EQ(a.Process(PK_EXTRACT, dest), 0) << e.Name;
      EXPECT_TRUE(writer::ReadBytes(dest) == e.Data) << e.Name;
    }
    std::string dest = (sub / cut.Name).string();
    EXPECT_EQ(a.Process(PK_EXTRACT, dest), E_EREAD);
    EXPECT_TRUE(writer::ReadBytes(dest) == file.substr(cutAt))
        << fs::file_size(dest) << " bytes";
    EXPECT_EQ(a.ReadHeader(nullptr), E_END_ARCHIVE);
    fs::remove_all(sub);
  }
}

TEST(HostExtract, HandlesAreIndependent) {
  ScratchDir dir, out;
  std::string p1 = dir.file("one.vusk"), p2 = dir.file("two.vusk");
  ASSERT_TRUE(
      writer::WriteBytes(p1, BuildPackage({{"x", "one-x"}, {"y", "one-y"}})));
  ASSERT_TRUE(
      writer::WriteBytes(p2, BuildPackage({{"x", "two-x"}, {"z", "two-z"}})));
  HostArchive a(p1), b(p2);
  SkipScript(a);
  SkipScript(b);
  ASSERT_EQ(a.Process(PK_EXTRACT, out.file("a1")), 0);
  ASSERT_EQ(b.Process(PK_EXTRACT, out.file("b1")), 0);
  ASSERT_EQ(b.Process(PK_EXTRACT, out.file("b2")), 0);
  ASSERT_EQ(a.Process(PK_EXTRACT, out.file("a2")), 0);
  EXPECT_EQ(writer::ReadBytes(out.file("a1")), "one-x");
  EXPECT_EQ(writer::ReadBytes(out.file("a2")), "one-y");
  EXPECT_EQ(writer::ReadBytes(out.file("b1")), "two-x");
  EXPECT_EQ(writer::ReadBytes(out.file("b2")), "two-z");
}

}  // namespace
}  // namespace vusk::test
