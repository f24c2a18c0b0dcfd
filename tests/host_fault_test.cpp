// Failing resources and hostile packages, through the exports as a file
// manager drives them. Each case states the result code and checks that
// nothing besides what the case names was touched.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "manifest/rebuild_script.h"
#include "tests/test_support.h"

namespace vusk::test {
namespace {

using writer::BuildPackage;
using writer::Entry;
using writer::Options;

constexpr uint32_t kScriptDefaultSize = ScriptSize(4);  // "VUSK"

// Every path under `root` with its contents ("<dir>" for folders).
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root, ec).generic_string();
    tree[rel] =
        it->is_directory(ec) ? "<dir>" : writer::ReadBytes(it->path().string());
  }
  return tree;
}

// ProcessFile with DestPath set to the destination's folder, as hosts call it.
int Extract(HostArchive& a, const std::string& dest) {
  std::string destPath = fs::path(dest).parent_path().string();
  std::string destName = dest;
  return TheModule().ProcessFile(a.handle(), PK_EXTRACT, destPath.data(),
                                 destName.data());
}

std::string CurrentName(HostArchive& a) {
  Listed row;
  if (a.ReadHeader(&row) != 0) return "<end>";
  return row.Name;
}

// Extracts every entry the way a host does: the destination is the reported
// name under `out`, its folders created first. Returns the result codes.
std::vector<int> ExtractAllLikeAHost(HostArchive& a, const fs::path& out) {
  std::vector<int> codes;
  Listed row;
  for (int guard = 0; guard < 10000 && a.ReadHeader(&row) == 0; ++guard) {
    fs::path dest = out / row.Name;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    codes.push_back(Extract(a, dest.string()));
  }
  return codes;
}

// --- Destinations the module cannot write --------------------------------

// What a preparation returns when the case cannot be shown for this user.
constexpr char kSkip[] = "<skip>";

struct DestinationCase {
  const char* label;
  // Prepares `out` and returns the destination; empty for a null DestName,
  // kSkip when the case cannot be shown.
  std::function<std::string(const fs::path& out)> prepare;
};

class DestinationFaults : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(DestinationFaults, Give19AndTouchNothing) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(
      pkg,
      BuildPackage({{"a.txt", "aaa"}, {"big.bin", RandomBytes(70000, 1)}})));
  std::string bad = GetParam().prepare(out.path());
  if (bad == kSkip) {
    GTEST_SKIP() << "a read-only folder is writable for this user (root, or "
                    "Windows, which keeps no such bit on folders); "
                    "UnderARegularFile covers the case";
  }
  auto before = Tree(out.path());
  auto packageBefore = writer::ReadBytes(pkg);

  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  // The script entry and a stored entry: 19, and each call moves on.
  for (const std::string& want : {HostName(kScript), std::string("a.txt")}) {
    ASSERT_EQ(CurrentName(a), want);
    int rc = bad.empty() ? TheModule().ProcessFile(a.handle(), PK_EXTRACT,
                                                   nullptr, nullptr)
                         : Extract(a, bad);
    EXPECT_EQ(rc, E_EWRITE) << want;
    EXPECT_EQ(Tree(out.path()), before);
  }
  // The module is still usable: the next entry extracts byte-exact.
  ASSERT_EQ(CurrentName(a), "big.bin");
  ASSERT_EQ(Extract(a, (dir.path() / "big.bin").string()), 0);
  EXPECT_EQ(writer::ReadBytes(dir.file("big.bin")), RandomBytes(70000, 1));
  EXPECT_EQ(writer::ReadBytes(pkg), packageBefore);
  EXPECT_TRUE(fs::is_empty(ModuleTempDir()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DestinationFaults,
    ::testing::Values(
        DestinationCase{
            "MissingFolder",
            [](const fs::path& out) {
              return (out / "missing" / "deeper" / "a.txt").string();
            }},
        DestinationCase{"UnderARegularFile",
                        [](const fs::path& out) {
                          writer::WriteBytes((out / "plain.txt").string(),
                                             "keep");
                          return (out / "plain.txt" / "a.txt").string();
                        }},
        DestinationCase{"IsAFolder",
                        [](const fs::path& out) {
                          fs::create_directory(out / "folder");
                          return (out / "folder").string();
                        }},
        DestinationCase{"NullName",
                        [](const fs::path&) { return std::string(); }},
        DestinationCase{"ReadOnlyFolder",
                        [](const fs::path& out) {
                          fs::path ro = out / "readonly";
                          fs::create_directory(ro);
                          fs::permissions(ro, fs::perms::owner_read |
                                                  fs::perms::owner_exec);
                          std::string probe = (ro / "probe").string();
                          if (writer::WriteBytes(probe, "x")) {
                            fs::remove(probe);
                            return std::string(kSkip);
                          }
                          return (ro / "a.txt").string();
                        }}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Destination whose writes fail -----------------------------------------

// /dev/full accepts the open and fails every write: 19 for each entry, the
// handle moves on, and the next entry still extracts.
TEST(WriteFaults, DeviceFullGives19AndMovesOn) {
#if defined(_WIN32)
  GTEST_SKIP() << "no /dev/full on Windows";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(
      writer::WriteBytes(pkg, BuildPackage({{"small.txt", "small"},
                                            {"big.bin", RandomBytes(70000, 2)},
                                            {"next.txt", "next"}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  // Small writes fail only when the stream is flushed at close; large ones
  // at the write itself. The script is written the same way.
  for (const std::string& want :
       {HostName(kScript), std::string("small.txt"), std::string("big.bin")}) {
    ASSERT_EQ(CurrentName(a), want);
    EXPECT_EQ(Extract(a, "/dev/full"), E_EWRITE) << want;
  }
  ASSERT_EQ(CurrentName(a), "next.txt");
  ASSERT_EQ(a.Process(PK_EXTRACT, out.file("next.txt")), 0);
  EXPECT_EQ(writer::ReadBytes(out.file("next.txt")), "next");
  EXPECT_EQ(a.ReadHeader(nullptr), E_END_ARCHIVE);
  EXPECT_TRUE(fs::is_empty(ModuleTempDir()));
#endif
}

// --- The package changes between open and extraction ----------------------

struct ChangeCase {
  const char* label;
  std::function<void(const std::string& pkg, const fs::path& dir)> change;
  int want;  // from test and extract, for every entry
};

class PackageChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(PackageChanges, TestAndExtractReportItWithoutHanging) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  const std::vector<Entry> entries = {{"big.bin", RandomBytes(70000, 3)},
                                      {"small.txt", "0123456789"}};
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage(entries)));
  HostArchive tester(pkg), extractor(pkg);
  ASSERT_EQ(tester.rawOpenResult(), 0);
  ASSERT_EQ(extractor.rawOpenResult(), 0);
  GetParam().change(pkg, dir.path());
  ASSERT_EQ(tester.Process(PK_SKIP, ""), 0);
  ASSERT_EQ(extractor.Process(PK_SKIP, ""), 0);
  for (const Entry& e : entries) {
    ASSERT_EQ(CurrentName(tester), e.Name);
    EXPECT_EQ(tester.Process(PK_TEST, ""), GetParam().want) << e.Name;
    ASSERT_EQ(CurrentName(extractor), e.Name);
    std::string dest = out.file(e.Name);
    EXPECT_EQ(extractor.Process(PK_EXTRACT, dest), GetParam().want) << e.Name;
    if (GetParam().want == 0) {
      std::string got = writer::ReadBytes(dest);
      EXPECT_TRUE(got == e.Data) << e.Name;
    } else {
      // Not one byte, old or new, of a package that is not the one opened.
      EXPECT_FALSE(fs::exists(dest)) << e.Name;
    }
  }
  EXPECT_EQ(tester.ReadHeader(nullptr), E_END_ARCHIVE);
  EXPECT_EQ(extractor.ReadHeader(nullptr), E_END_ARCHIVE);
  EXPECT_TRUE(fs::is_empty(ModuleTempDir()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageChanges,
    ::testing::Values(
        ChangeCase{"TruncatedInPlace",
                   [](const std::string& pkg, const fs::path&) {
                     fs::resize_file(pkg, 10);
                   },
                   E_EREAD},
        ChangeCase{"TruncatedToNothing",
                   [](const std::string& pkg, const fs::path&) {
                     fs::resize_file(pkg, 0);
                   },
                   E_EREAD},
        ChangeCase{"ReplacedInPlaceByAShorterPackage",
                   [](const std::string& pkg, const fs::path&) {
                     ASSERT_TRUE(writer::WriteBytes(
                         pkg, BuildPackage({{"other", "other"}})));
                   },
                   E_EREAD},
        ChangeCase{"Grown",
                   [](const std::string& pkg, const fs::path&) {
                     std::ofstream(pkg, std::ios::binary | std::ios::app)
                         << "more";
                   },
                   E_EREAD},
        // Same size, other bytes: only the time tells. Set
        // apart by whole seconds, which every file system
        // keeps.
        ChangeCase{"RewrittenAtTheSameSize",
                   [](const std::string& pkg, const fs::path&) {
                     auto before = fs::last_write_time(pkg);
                     std::string bytes = writer::ReadBytes(pkg);
                     bytes[5] = static_cast<char>(~bytes[5]);
                     ASSERT_TRUE(writer::WriteBytes(pkg, bytes));
                     fs::last_write_time(pkg,
                                         before - std::chrono::seconds(10));
                   },
                   E_EREAD},
        // The open stream keeps the deleted file's bytes (POSIX),
        // or the file cannot be deleted while it is open
        // (Windows): either way the entries still come out whole.
        ChangeCase{"Deleted",
                   [](const std::string& pkg, const fs::path&) {
                     std::error_code ec;
                     fs::remove(pkg, ec);
                   },
                   0},
        ChangeCase{"ReplacedByRename",
                   [](const std::string& pkg, const fs::path& dir) {
                     std::string other = (dir / "other.vusk").string();
                     ASSERT_TRUE(writer::WriteBytes(
                         other, BuildPackage({{"other", "other"}})));
                     std::error_code ec;
                     fs::rename(other, pkg, ec);
                   },
                   0}),
    [](const auto& info) { return std::string(info.param.label); });

// Entries before the change come out whole; from the change on, every
// entry read from the package gives 18, even once the file looks as it did
// (its bytes may not be what they were), and the generated script still
// comes out.
TEST(PackageChanges, MidwayFailsEveryLaterEntryForGood) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a.txt", "first"},
                                                    {"b.txt", "second"},
                                                    {"c.txt", "third"},
                                                    {kScript, "stored"}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  ASSERT_EQ(a.Process(PK_SKIP, ""), 0);  // the generated script
  ASSERT_EQ(CurrentName(a), "a.txt");
  ASSERT_EQ(a.Process(PK_EXTRACT, out.file("a.txt")), 0);
  EXPECT_EQ(writer::ReadBytes(out.file("a.txt")), "first");
  auto before = fs::last_write_time(pkg);
  fs::last_write_time(pkg, before + std::chrono::seconds(30));
  ASSERT_EQ(CurrentName(a), "b.txt");
  EXPECT_EQ(a.Process(PK_TEST, ""), E_EREAD);
  // The cause, left for the host.
  EXPECT_TRUE(IsChangedPackageError(a.lastError()));
  fs::last_write_time(pkg, before);
  ASSERT_EQ(CurrentName(a), "c.txt");
  EXPECT_EQ(a.Process(PK_EXTRACT, out.file("c.txt")), E_EREAD);
  EXPECT_FALSE(fs::exists(out.file("c.txt")));
  ASSERT_EQ(CurrentName(a), HostName(kScript));
  EXPECT_EQ(a.Process(PK_EXTRACT, out.file("script")), 0);
  EXPECT_EQ(a.ReadHeader(nullptr), E_END_ARCHIVE);
}

// A test of a package large enough to be read by two threads where reads
// copy (the second half read ahead): every entry once, in the host's order;
// a change or a skip midway is met as in a test by one thread.
struct LargeTestCase {
  const char* label;
  int stepAt;  // entries tested before the step
  // Returns how many entries it moved past.
  std::function<int(HostArchive& a, const std::string& pkg)> step;
  int wantAfter;  // from every later test
};

class LargeTests : public ::testing::TestWithParam<LargeTestCase> {};

TEST_P(LargeTests, EveryEntryOnceAndChangesStillFound) {
  constexpr int kEntries = 72;
  ScratchDir dir;
  std::string pkg = dir.file("big.vusk");
  std::vector<Entry> entries;
  for (int i = 0; i < kEntries; ++i) {
    entries.push_back({"part" + std::to_string(i) + ".bin",
                       std::string(1024 * 1024 + i, static_cast<char>(i))});
  }
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage(entries)));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  ASSERT_EQ(a.Process(PK_TEST, ""), 0);  // the generated script
  for (int i = 0; i < kEntries; ++i) {
    if (i == GetParam().stepAt) i += GetParam().step(a, pkg);
    if (i == kEntries) break;
    ASSERT_EQ(CurrentName(a), entries[i].Name);
    int want = i < GetParam().stepAt ? 0 : GetParam().wantAfter;
    EXPECT_EQ(a.Process(PK_TEST, ""), want) << entries[i].Name;
  }
  EXPECT_EQ(a.ReadHeader(nullptr), E_END_ARCHIVE);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LargeTests,
    ::testing::Values(
        LargeTestCase{"Unchanged", -1,
                      [](HostArchive&, const std::string&) { return 0; }, 0},
        // In the second half, which the other thread may have read already.
        LargeTestCase{"TimeChangedMidway", 50,
                      [](HostArchive&, const std::string& pkg) {
                        auto t = fs::last_write_time(pkg);
                        fs::last_write_time(pkg, t + std::chrono::seconds(30));
                        return 0;
                      },
                      E_EREAD},
        LargeTestCase{"TruncatedInTheFirstHalf", 10,
                      [](HostArchive&, const std::string& pkg) {
                        fs::resize_file(pkg, 20 * 1024 * 1024);
                        return 0;
                      },
                      E_EREAD},
        // A skip ends the run of tests; the rest are read by this thread.
        LargeTestCase{"SkipMidway", 20,
                      [](HostArchive& a, const std::string&) {
                        EXPECT_EQ(a.Process(PK_SKIP, ""), 0);
                        return 1;
                      },
                      0}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Entries that point anywhere -------------------------------------------

struct Span {
  const char* label;
  // Offset and size from the finished package's size and directory offset.
  std::function<std::pair<uint32_t, uint32_t>(uint32_t fileSize,
                                              uint32_t dirOffset)>
      where;
};

// Entries that overlap, lie in the directory or the trailer, or run past the
// end: listed with their stored size, tested and extracted within the file.
TEST(HostileEntries, ListTestAndExtractWithinTheFile) {
  const std::vector<Span> spans = {
      {"overlap", [](uint32_t, uint32_t) { return std::make_pair(3u, 4u); }},
      {"whole-body",
       [](uint32_t, uint32_t) { return std::make_pair(0u, 10u); }},
      {"directory",
       [](uint32_t, uint32_t d) { return std::make_pair(d, 12u); }},
      {"trailer",
       [](uint32_t n, uint32_t) { return std::make_pair(n - 20, 20u); }},
      {"whole-file",
       [](uint32_t n, uint32_t) { return std::make_pair(0u, n); }},
      {"across-the-end",
       [](uint32_t n, uint32_t) { return std::make_pair(n - 5, 10u); }},
      {"at-the-end",
       [](uint32_t n, uint32_t) { return std::make_pair(n, 1u); }},
      {"empty-past-the-end",
       [](uint32_t n, uint32_t) { return std::make_pair(n + 100, 0u); }},
      {"past-the-end",
       [](uint32_t n, uint32_t) { return std::make_pair(n + 100, 4u); }},
      {"last-signed-offset",
       [](uint32_t, uint32_t) { return std::make_pair(0x7FFFFFFFu, 1u); }},
      {"unsigned-offset",
       [](uint32_t, uint32_t) { return std::make_pair(0x80000000u, 1u); }},
      {"top-offset",
       [](uint32_t, uint32_t) { return std::make_pair(0xFFFFFFFFu, 0u); }},
      {"ordinary-after",
       [](uint32_t, uint32_t) { return std::make_pair(1u, 2u); }},
  };
  // Records have fixed-width fields, so the layout does not depend on the
  // values: build once to learn it, then with the real spans.
  auto build = [&](uint32_t fileSize, uint32_t dirOffset) {
    std::vector<Entry> entries = {{"body", "0123456789"}};
    for (const Span& s : spans) {
      Entry e{s.label, ""};
      auto [offset, size] = s.where(fileSize, dirOffset);
      e.Offset = offset;
      e.Size = size;
      entries.push_back(e);
    }
    return BuildPackage(entries);
  };
  std::string probe = build(1000, 10);
  const auto fileSize = static_cast<uint32_t>(probe.size());
  const uint32_t dirOffset = 10;
  const std::string file = build(fileSize, dirOffset);
  ASSERT_EQ(file.size(), probe.size());

  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, file));
  HostArchive tester(pkg), extractor(pkg);
  ASSERT_EQ(tester.rawOpenResult(), 0);
  ASSERT_EQ(extractor.rawOpenResult(), 0);
  ASSERT_EQ(tester.Process(PK_SKIP, ""), 0);
  ASSERT_EQ(extractor.Process(PK_SKIP, ""), 0);
  ASSERT_EQ(tester.Process(PK_SKIP, ""), 0);  // body
  ASSERT_EQ(extractor.Process(PK_SKIP, ""), 0);
  for (const Span& s : spans) {
    SCOPED_TRACE(s.label);
    auto [offset, size] = s.where(fileSize, dirOffset);
    bool inside = uint64_t{offset} + size <= fileSize;
    int want = inside || size == 0 ? kOk : E_EREAD;
    if (offset > 0x7FFFFFFFu) want = E_EREAD;  // beyond the signed seek
    Listed row;
    ASSERT_EQ(tester.ReadHeader(&row), 0);
    EXPECT_EQ(row.Name, s.label);
    EXPECT_EQ(static_cast<uint32_t>(row.PackSize), size);
    EXPECT_EQ(tester.Process(PK_TEST, ""), want);
    ASSERT_EQ(CurrentName(extractor), s.label);
    std::string dest = out.file(s.label);
    EXPECT_EQ(extractor.Process(PK_EXTRACT, dest), want);
    std::string got = writer::ReadBytes(dest);
    std::string bytes = offset < fileSize ? file.substr(offset, size) : "";
    // The destination is made before anything is read: after a failure it
    // holds every byte the file has from the offset on, and nothing when the
    // offset cannot be reached.
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size();
    if (want != 0) {
      EXPECT_TRUE(got.size() < size || size == 0);
    }
    if (offset > 0x7FFFFFFFu) {
      EXPECT_EQ(fs::file_size(dest), 0u);
    }
  }
  EXPECT_EQ(tester.ReadHeader(nullptr), E_END_ARCHIVE);
  EXPECT_EQ(extractor.ReadHeader(nullptr), E_END_ARCHIVE);
  EXPECT_EQ(writer::ReadBytes(pkg), file);
}

// A Size of 4 GiB - 1 (and other sizes far past a small file) fails cleanly
// and moves on: the copy ends at the first short read.
TEST(HostileEntries, HugeSizeOnASmallPackageFailsAndMovesOn) {
  for (uint32_t size : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00100000u}) {
    SCOPED_TRACE(size);
    ScratchDir dir, out;
    Entry huge{"huge.bin", "abc"};
    huge.Size = size;
    std::string pkg = dir.file("p.vusk");
    ASSERT_TRUE(
        writer::WriteBytes(pkg, BuildPackage({huge, {"next.txt", "n"}})));
    const auto fileSize = fs::file_size(pkg);
    for (int op : {1, 2}) {
      HostArchive a(pkg);
      ASSERT_EQ(a.rawOpenResult(), 0);
      ASSERT_EQ(a.Process(PK_SKIP, ""), 0);
      Listed row;
      ASSERT_EQ(a.ReadHeader(&row), 0);
      EXPECT_EQ(static_cast<uint32_t>(row.UnpSize), size);
      std::string dest = out.file("huge.bin");
      EXPECT_EQ(a.Process(op, dest), E_EREAD);
      if (op == 2) {
        EXPECT_LE(fs::file_size(dest), fileSize);
      }
      EXPECT_EQ(CurrentName(a), "next.txt");
    }
  }
}

// A manifest entry whose bytes run far past the end still opens the package:
// the copy to the scratch file ends early and the default name is used.
TEST(HostileEntries, ManifestWithHugeSizeStillOpens) {
  ScratchDir dir;
  Entry manifest{"System\\Manifest.ini", Manifest("MyPack")};
  manifest.Size = 0xFFFFFFFFu;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({manifest})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  auto rows = a.ListAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Name, HostName("System\\!VUSK.ini"));
  EXPECT_TRUE(fs::is_empty(ModuleTempDir()));
}

// A Count of 2^31 - 1 over a short directory fails at the first record that
// runs out of file, with 18: no memory is taken for records that are not
// there (an up-front allocation would fail with 11 instead).
TEST(HostileEntries, HugeCountWithAShortDirectoryFailsFast) {
  struct Case {
    const char* label;
    int32_t count;
    size_t records;
  };
  for (const Case& c : {Case{"max-count-one-record", 0x7FFFFFFF, 1},
                        Case{"max-count-no-record", 0x7FFFFFFF, 0},
                        Case{"million-count-three-records", 1000000, 3}}) {
    SCOPED_TRACE(c.label);
    std::vector<Entry> entries;
    for (size_t i = 0; i < c.records; ++i) {
      entries.push_back({"e" + std::to_string(i), "x"});
    }
    // The directory then ends in a name longer than what is left of the
    // file (its own fields and the trailer).
    Entry runaway{"", ""};
    runaway.NameLen = 127;
    runaway.DropTerminator = true;
    entries.push_back(runaway);
    ScratchDir dir;
    std::string pkg = dir.file("p.vusk");
    Options o;
    o.Count = c.count;
    ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage(entries, o)));
    HostArchive a(pkg);
    EXPECT_EQ(a.rawOpenResult(), E_EREAD);
    EXPECT_EQ(a.handle(), nullptr);
  }
}

// --- Hosts that read the next header after an error ----------------------

// Double Commander answers Skip after an error by calling ReadHeader again,
// without PK_SKIP. Every failing ProcessFile therefore moves on: the same
// entry was offered for ever when a failure left it current.
TEST(FuzzRegressions, ReadHeaderAgainAfterAnErrorGetsTheNextEntry) {
  struct Case {
    const char* label;
    Entry failing;
    std::function<std::string(const fs::path& out)> dest;
    int want;
  };
  Entry far{"far.bin", "abc"};
  far.Offset = 0x80000000u;
  Entry cut{"cut.bin", "abc"};
  cut.Size = 100000;
  auto missingFolder = [](const fs::path& out) {
    return (out / "missing" / "deeper" / "x").string();
  };
  auto inside = [](const fs::path& out) { return (out / "x").string(); };
  auto isFolder = [](const fs::path& out) {
    fs::create_directory(out / "folder");
    return (out / "folder").string();
  };
  const Case cases[] = {
      {"uncreatable-destination", {"a.txt", "aaa"}, missingFolder, E_EWRITE},
      {"destination-is-a-folder", {"a.txt", "aaa"}, isFolder, E_EWRITE},
      {"unreachable-offset", far, inside, E_EREAD},
      {"entry-past-the-end", cut, inside, E_EREAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir, out;
    std::string pkg = dir.file("p.vusk");
    ASSERT_TRUE(writer::WriteBytes(
        pkg, BuildPackage({c.failing, {"next.txt", "next"}})));
    HostArchive a(pkg);
    ASSERT_EQ(a.rawOpenResult(), 0);
    // The script entry, whose destination cannot be made either.
    ASSERT_EQ(CurrentName(a), HostName(kScript));
    EXPECT_EQ(Extract(a, c.dest(out.path())),
              c.want == E_EREAD ? kOk : E_EWRITE);
    ASSERT_EQ(CurrentName(a), c.failing.Name);
    EXPECT_EQ(Extract(a, c.dest(out.path())), c.want);
    ASSERT_EQ(CurrentName(a), "next.txt");
    ASSERT_EQ(Extract(a, out.file("next.txt")), 0);
    EXPECT_EQ(writer::ReadBytes(out.file("next.txt")), "next");
    EXPECT_EQ(a.ReadHeader(nullptr), E_END_ARCHIVE);
  }
}

// --- Names crafted to escape ------------------------------------------------

// Extracted like a host, every crafted name lands inside the destination.
TEST(HostileNames, ExtractedInsideTheDestination) {
  ScratchDir root;
  fs::path pkgDir = root.path() / "package";
  fs::path out = root.path() / "out" / "inner";
  fs::create_directories(pkgDir);
  fs::create_directories(out);
  const std::vector<Entry> entries = {
      {"..\\..\\up-two.txt", "1"},
      {"..\\up-one.txt", "2"},
      {"\\rooted.txt", "3"},
      {"/slash-rooted.txt", "4"},
      {"C:\\drive.txt", "5"},
      {"C:drive-relative.txt", "6"},
      {"a/..\\../mixed.txt", "7"},
      {"a\\.\\..\\b/./c.txt", "8"},
      {"..", "9"},
      {"\\\\server\\share\\unc.txt", "10"},
      {"D:/x/../../y.txt", "11"},
  };
  std::string pkg = (pkgDir / "p.vusk").string();
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage(entries)));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  std::vector<int> codes = ExtractAllLikeAHost(a, out);
  ASSERT_EQ(codes.size(), entries.size() + 1);
  for (int rc : codes) EXPECT_EQ(rc, 0);
  // Nothing beside the package and the destination folder.
  auto rootTree = Tree(root.path());
  for (const auto& [path, contents] : rootTree) {
    EXPECT_TRUE(path == "package" || path == "package/p.vusk" ||
                path == "out" || path.rfind("out/inner", 0) == 0)
        << path;
  }
  // Every entry's bytes arrived somewhere inside.
  auto inner = Tree(out);
  for (const Entry& e : entries) {
    bool found = false;
    for (const auto& [path, contents] : inner)
      found = found || contents == e.Data;
    EXPECT_TRUE(found) << e.Name;
  }
  EXPECT_TRUE(fs::is_empty(ModuleTempDir()));
}

// --- Many handles at once ----------------------------------------------------

// Forty handles over eight packages, their calls interleaved one step at a
// time: each lists and extracts its own package, its script with its own
// product name.
TEST(ManyHandles, InterleavedCallsKeepEachPackageApart) {
  constexpr int kPackages = 8;
  constexpr int kHandles = 40;
  ScratchDir dir, out;
  std::vector<std::vector<Entry>> contents(kPackages);
  std::vector<std::string> paths(kPackages);
  for (int p = 0; p < kPackages; ++p) {
    std::string product = "Prod" + std::to_string(p);
    contents[p] = {{"System\\Manifest.ini", Manifest(product)},
                   {"data\\a.bin", RandomBytes(100 + p * 997, p)},
                   {"data\\b.bin", RandomBytes(40000 + p, p + 100)},
                   {"System\\Manifest.int", "int " + product}};
    paths[p] = dir.file("p" + std::to_string(p) + ".vusk");
    ASSERT_TRUE(writer::WriteBytes(paths[p], BuildPackage(contents[p])));
  }
  std::vector<std::unique_ptr<HostArchive>> handles;
  for (int h = 0; h < kHandles; ++h) {
    handles.push_back(std::make_unique<HostArchive>(paths[h % kPackages]));
    ASSERT_EQ(handles.back()->rawOpenResult(), 0);
  }
  // Step i of every handle before step i + 1 of any: script, then entries.
  std::vector<std::vector<Listed>> listed(kHandles);
  for (size_t step = 0; step < 5; ++step) {
    for (int h = 0; h < kHandles; ++h) {
      Listed row;
      ASSERT_EQ(handles[h]->ReadHeader(&row), 0) << h << " " << step;
      listed[h].push_back(row);
      fs::path dest = out.path() / std::to_string(h) / std::to_string(step);
      fs::create_directories(dest.parent_path());
      ASSERT_EQ(handles[h]->Process(PK_EXTRACT, dest.string()), 0)
          << h << " " << step;
    }
  }
  for (int h = 0; h < kHandles; ++h) {
    SCOPED_TRACE(h);
    EXPECT_EQ(handles[h]->ReadHeader(nullptr), E_END_ARCHIVE);
    const auto& want = contents[h % kPackages];
    fs::path base = out.path() / std::to_string(h);
    // Stored entries: byte-exact, whatever the listed names became.
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(writer::ReadBytes((base / std::to_string(i + 1)).string()) ==
                  want[i].Data)
          << i;
    }
    // The script: the size its own listing gave, naming its own manifest.
    std::string script = writer::ReadBytes((base / "0").string());
    EXPECT_EQ(listed[h][0].Name, HostName(kScript));
    EXPECT_EQ(script.size(), static_cast<size_t>(listed[h][0].UnpSize));
    std::string ini = listed[h][1].Name;
    std::string iniBase = ini.substr(ini.find('!'));
    EXPECT_NE(script.find("\"" + iniBase + "\""), std::string::npos) << iniBase;
  }
  handles.clear();
  EXPECT_TRUE(fs::is_empty(ModuleTempDir()));
}

// --- The module's own files: vusk.cfg and the temporary folder -------------

// Every case here changes files the whole process shares (vusk.cfg beside
// the module, the module's TEMP); the fixture puts them back.
class ModuleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    TheModule();
    std::error_code ec;
    ASSERT_FALSE(fs::exists(ConfigFile::Path(), ec))
        << "a vusk.cfg is left beside the module";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(ConfigFile::Path(), ec);
    fs::remove_all(ModuleTempDir(), ec);
    fs::create_directories(ModuleTempDir(), ec);
  }

  // The switches the next open runs with, seen through what it does: the
  // script entry (ChangeName and Modify) and a package with a wrong checksum
  // (CRC).
  struct Seen {
    bool script;
    bool checksum;
  };
  Seen Observe() {
    ScratchDir dir;
    std::string pkg = dir.file("p.vusk");
    Options wrongCrc;
    wrongCrc.Crc = 0x12345678u;
    EXPECT_TRUE(
        writer::WriteBytes(pkg, BuildPackage({{"a.txt", "a"}}, wrongCrc)));
    HostArchive a(pkg);
    Seen seen{false, a.rawOpenResult() == E_BAD_ARCHIVE};
    if (a.rawOpenResult() == 0)
      seen.script = CurrentName(a) == HostName(kScript);
    return seen;
  }
};

TEST_F(ModuleFiles, GarbageConfigGivesDefaults) {
  struct Case {
    const char* label;
    std::string text;
  };
  std::string binary = RandomBytes(4096, 7);
  const Case cases[] = {
      {"empty", ""},
      {"binary", binary},
      {"one-long-line", std::string(100000, 'x')},
      {"other-section", "[Other]\nCRC=1\nChangeName=0\nModify=0\n"},
      {"keys-outside-a-section", "CRC=1\nChangeName=0\nModify=0\n"},
      {"lines-without-equals", "[Settings]\nCRC 1\nChangeName\nModify:0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConfigFile cfg(c.text);
    Seen seen = Observe();
    EXPECT_TRUE(seen.script);
    EXPECT_FALSE(seen.checksum);
  }
}

TEST_F(ModuleFiles, UnreadableConfigGivesDefaults) {
  // A folder where vusk.cfg should be cannot be read as a file.
  fs::create_directory(ConfigFile::Path());
  Seen seen = Observe();
  EXPECT_TRUE(seen.script);
  EXPECT_FALSE(seen.checksum);
}

TEST_F(ModuleFiles, MissingTemporaryFolderIsCreatedAndUsed) {
  fs::remove_all(ModuleTempDir());
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(
      pkg, BuildPackage({{"System\\Manifest.ini", Manifest("MyPack")}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  auto rows = a.ListAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Name, HostName("System\\!MyPack.ini"));
  ASSERT_TRUE(fs::is_directory(ModuleTempDir()));
  EXPECT_TRUE(fs::is_empty(ModuleTempDir()));
}

// Also the case of a temporary folder that exists but takes no file.
TEST_F(ModuleFiles, TemporaryFolderThatCannotBeCreatedKeepsTheDefaultName) {
  // A regular file where the folder should be: no scratch file can be made.
  fs::remove_all(ModuleTempDir());
  ASSERT_TRUE(writer::WriteBytes(ModuleTempDir().string(), "not a folder"));
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(
      pkg, BuildPackage({{"System\\Manifest.ini", Manifest("MyPack")},
                         {"System\\Manifest.int", "int"}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  auto rows = a.ListAll();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].UnpSize, static_cast<int32_t>(kScriptDefaultSize));
  EXPECT_EQ(rows[1].Name, HostName("System\\!VUSK.ini"));
  EXPECT_EQ(rows[2].Name, HostName("System\\!VUSK.int"));
  EXPECT_EQ(writer::ReadBytes(ModuleTempDir().string()), "not a folder");
}

// --- Regressions found by the fuzzer -----------------------------------------

// A stored entry named like the script is extracted as the generated script;
// it was listed with its stored size, so the host got another length than it
// was told.
TEST(FuzzRegressions, StoredScriptNameIsListedWithTheWrittenSize) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(
      pkg, BuildPackage({{kScript, "stored bytes"}, {"a.txt", "a"}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  auto codes = ExtractAllLikeAHost(a, out.path());
  ASSERT_EQ(codes, (std::vector<int>{0, 0, 0}));
  HostArchive b(pkg);
  auto rows = b.ListAll();
  ASSERT_EQ(rows.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(rows[i].Name, HostName(kScript));
    EXPECT_EQ(rows[i].UnpSize, static_cast<int32_t>(kScriptDefaultSize));
  }
  EXPECT_EQ(fs::file_size(out.path() / HostName(kScript)), kScriptDefaultSize);
  // Written as the script, not as its stored bytes.
  EXPECT_EQ(writer::ReadBytes((out.path() / HostName(kScript)).string()),
            ExpectedScript("VUSK"));
}

}  // namespace
}  // namespace vusk::test
