// Extraction, testing and skipping through the module's exports.
#include <gtest/gtest.h>

#include <random>

#include "tests/test_support.h"

namespace vusk::test {
namespace {

using writer::BuildPackage;
using writer::Entry;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Opens `pkg` and skips the generated script entry at the head.
void SkipScript(HostArchive& a) {
  Listed row;
  ASSERT_EQ(a.ReadHeader(&row), 0);
  ASSERT_EQ(row.Name, HostName("System\\! make VUSK.bat"));
  ASSERT_EQ(a.Process(0, ""), 0);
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
  ASSERT_EQ(a.openResult(), 0);
  SkipScript(a);
  for (const Entry& e : entries) {
    Listed row;
    ASSERT_EQ(a.ReadHeader(&row), 0);
    ASSERT_EQ(row.Name, e.Name);
    std::string dest = out.file(e.Name);
    ASSERT_EQ(a.Process(2, dest), 0) << e.Name;
    EXPECT_TRUE(writer::ReadBytes(dest) == e.Data) << e.Name;
    EXPECT_EQ(fs::file_size(dest), e.Data.size());
  }
  EXPECT_EQ(a.ReadHeader(nullptr), 10);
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
  ASSERT_EQ(TheModule().ProcessFile(a.handle(), 2, destPath.data(), destName.data()), 0);
  EXPECT_EQ(writer::ReadBytes(dest), "new");
  ASSERT_TRUE(writer::WriteBytes(dest, "a much longer old content"));
  HostArchive b(pkg);
  SkipScript(b);
  ASSERT_EQ(b.Process(2, dest), 0);
  EXPECT_EQ(writer::ReadBytes(dest), "new");
}

TEST(HostExtract, EntriesMayOverlapAndSitAnywhere) {
  // Contents are found through offsets only: two entries sharing bytes, one
  // pointing into the directory itself.
  ScratchDir dir, out;
  std::string body = "0123456789";
  Entry a{"a", ""};
  a.Offset = 2;
  a.Size = 5;
  Entry b{"b", ""};
  b.Offset = 0;
  b.Size = 10;
  std::vector<Entry> entries = {{"body", body}, a, b};
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage(entries)));
  HostArchive h(pkg);
  SkipScript(h);
  const char* want[] = {"0123456789", "23456", "0123456789"};
  for (const char* w : want) {
    std::string dest = out.file("x");
    ASSERT_EQ(h.Process(2, dest), 0);
    EXPECT_EQ(writer::ReadBytes(dest), w);
  }
}

TEST(HostExtract, SkipAndTestWriteNothing) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "aaa"}, {"b", "bbb"}})));
  HostArchive a(pkg);
  // Script, a and b: test, skip, test.
  EXPECT_EQ(a.Process(1, out.file("s")), 0);
  EXPECT_EQ(a.Process(0, out.file("a")), 0);
  EXPECT_EQ(a.Process(1, out.file("b")), 0);
  // Operations other than extract and test only skip.
  HostArchive c(pkg);
  EXPECT_EQ(c.Process(7, out.file("s")), 0);
  EXPECT_EQ(c.Process(-1, out.file("a")), 0);
  EXPECT_TRUE(fs::is_empty(out.path()));
}

// A truncated package must not test as sound, and a failed copy must not
// hand the host the same entry again.
TEST(HostExtract, ShortEntryFailsTestAndExtractAndMovesOn) {
  ScratchDir dir, out;
  Entry shortOne{"short.bin", "abc"};
  shortOne.Size = 100000;  // runs past the end of the file
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({shortOne, {"next", "n"}})));
  {
    HostArchive a(pkg);
    SkipScript(a);
    Listed row;
    ASSERT_EQ(a.ReadHeader(&row), 0);
    EXPECT_EQ(row.Name, "short.bin");
    EXPECT_EQ(a.Process(1, ""), 18);
    ASSERT_EQ(a.ReadHeader(&row), 0);
    EXPECT_EQ(row.Name, "next");
    EXPECT_EQ(a.Process(1, ""), 0);
  }
  HostArchive a(pkg);
  SkipScript(a);
  std::string dest = out.file("short.bin");
  EXPECT_EQ(a.Process(2, dest), 18);
  // What could be copied stays: whole chunks read before the short one.
  EXPECT_TRUE(fs::exists(dest));
  Listed row;
  ASSERT_EQ(a.ReadHeader(&row), 0);
  EXPECT_EQ(row.Name, "next");
  EXPECT_EQ(a.Process(2, out.file("next")), 0);
  EXPECT_EQ(writer::ReadBytes(out.file("next")), "n");
}

TEST(HostExtract, UnreachableOffsetIsReadErrorAndMovesOn) {
  ScratchDir dir, out;
  Entry far{"far.bin", "abc"};
  far.Offset = 0x80000000u;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({far, {"next", "n"}})));
  HostArchive a(pkg);
  SkipScript(a);
  EXPECT_EQ(a.Process(2, out.file("far.bin")), 18);
  // The destination was created before the seek failed; it stays empty.
  EXPECT_EQ(fs::file_size(out.file("far.bin")), 0u);
  Listed row;
  ASSERT_EQ(a.ReadHeader(&row), 0);
  EXPECT_EQ(row.Name, "next");
  // Testing reports the same failure, and moves on too.
  HostArchive t(pkg);
  SkipScript(t);
  EXPECT_EQ(t.Process(1, ""), 18);
  ASSERT_EQ(t.ReadHeader(&row), 0);
  EXPECT_EQ(row.Name, "next");
}

TEST(HostExtract, DestinationThatCannotBeCreated) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "aaa"}, {"b", "b"}})));
  HostArchive a(pkg);
  SkipScript(a);
  std::string bad = out.file("missing/folder/a");
  EXPECT_EQ(a.Process(2, bad), 19);
  EXPECT_FALSE(fs::exists(out.file("missing")));
  // The call moved on: the next entry is current.
  Listed row;
  ASSERT_EQ(a.ReadHeader(&row), 0);
  EXPECT_EQ(row.Name, "b");
  EXPECT_EQ(a.Process(2, out.file("b")), 0);
  EXPECT_EQ(writer::ReadBytes(out.file("b")), "b");
}

TEST(HostExtract, HandlesAreIndependent) {
  ScratchDir dir, out;
  std::string p1 = dir.file("one.vusk"), p2 = dir.file("two.vusk");
  ASSERT_TRUE(writer::WriteBytes(p1, BuildPackage({{"x", "one-x"}, {"y", "one-y"}})));
  ASSERT_TRUE(writer::WriteBytes(p2, BuildPackage({{"x", "two-x"}, {"z", "two-z"}})));
  HostArchive a(p1), b(p2);
  SkipScript(a);
  SkipScript(b);
  ASSERT_EQ(a.Process(2, out.file("a1")), 0);
  ASSERT_EQ(b.Process(2, out.file("b1")), 0);
  ASSERT_EQ(b.Process(2, out.file("b2")), 0);
  ASSERT_EQ(a.Process(2, out.file("a2")), 0);
  EXPECT_EQ(writer::ReadBytes(out.file("a1")), "one-x");
  EXPECT_EQ(writer::ReadBytes(out.file("a2")), "one-y");
  EXPECT_EQ(writer::ReadBytes(out.file("b1")), "two-x");
  EXPECT_EQ(writer::ReadBytes(out.file("b2")), "two-z");
}

}  // namespace
}  // namespace vusk::test
