// Settings, manifest renaming and the generated script, through the exports.
#include <gtest/gtest.h>

#include <functional>

#include "manifest/rebuild_script.h"
#include "tests/test_support.h"

namespace vusk::test {
namespace {

using writer::BuildPackage;
using writer::Entry;

constexpr const char* kScript = kScriptName;

std::string Manifest(const std::string& product) {
  return "[Setup]\r\nProduct=" + product + "\r\nVersion=2\r\n";
}

std::string ExpectedScript(const std::string& p) {
  return "@echo off\r\n"
         "copy Manifest.ini bla.bak > nul\r\n"
         "ucc master \"!" + p + "\"\r\n"
         "del Manifest.*\r\n"
         "move bla.bak Manifest.ini > nul\r\n"
         "del \"!" + p + ".ini\"\r\n"
         "del \"!" + p + ".int\"\r\n"
         "cls\r\n"
         "del %0";
}

std::vector<std::string> Names(const std::vector<Listed>& rows) {
  std::vector<std::string> names;
  for (const Listed& r : rows) names.push_back(r.Name);
  return names;
}

std::vector<std::string> HostNames(std::vector<std::string> names) {
  for (auto& n : names) n = HostName(n);
  return names;
}

bool TempDirIsEmpty() { return fs::is_empty(ModuleTempDir()); }

struct RenameCase {
  const char* label;
  std::vector<Entry> entries;
  std::vector<std::string> want;  // listed names, script first
  int scriptSize;
};

class Renaming : public ::testing::TestWithParam<RenameCase> {};

TEST_P(Renaming, ListsUnderProductNames) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage(GetParam().entries)));
  HostArchive a(pkg);
  ASSERT_EQ(a.openResult(), 0);
  auto rows = a.ListAll();
  EXPECT_EQ(Names(rows), HostNames(GetParam().want));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].PackSize, GetParam().scriptSize);
  EXPECT_TRUE(TempDirIsEmpty());
}

const std::string kIni = "System\\Manifest.ini";
const std::string kInt = "System\\Manifest.int";

INSTANTIATE_TEST_SUITE_P(
    Table, Renaming,
    ::testing::Values(
        RenameCase{"NoManifest", {{"a.txt", "a"}}, {kScript, "a.txt"}, 158},
        RenameCase{"ProductPresent",
                   {{kIni, Manifest("MyPack")}, {kInt, "int"}, {"Maps\\x.unr", "m"}},
                   {kScript, "System\\!MyPack.ini", "System\\!MyPack.int", "Maps\\x.unr"},
                   164},
        RenameCase{"MissingSection",
                   {{kIni, "[Other]\nProduct=X\n"}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"}, 158},
        RenameCase{"MissingKey",
                   {{kIni, "[Setup]\nGroup=X\n"}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"}, 158},
        RenameCase{"EmptyValue",
                   {{kIni, "[Setup]\nProduct=\n"}, {kInt, ""}},
                   {kScript, "System\\!.ini", "System\\!.int"}, 146},
        RenameCase{"QuoteInName",
                   {{kIni, Manifest("My\"Pack")}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"}, 158},
        RenameCase{"PercentInName",
                   {{kIni, Manifest("100%")}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"}, 158},
        RenameCase{"BackslashInName",
                   {{kIni, Manifest("..\\..\\x")}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"}, 158},
        RenameCase{"PipeInName",
                   {{kIni, Manifest("a|b")}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"}, 158},
        RenameCase{"OtherLetterCase",
                   {{"system\\manifest.ini", Manifest("MyPack")}, {"System\\manifest.int", ""}},
                   {kScript, "system\\manifest.ini", "System\\manifest.int"}, 158},
        RenameCase{"IntBeforeIni",
                   {{kInt, ""}, {kIni, Manifest("MyPack")}},
                   {kScript, "System\\!VUSK.int", "System\\!MyPack.ini"}, 164},
        RenameCase{"SeveralManifests",
                   {{kIni, Manifest("First")}, {kInt, ""}, {kIni, Manifest("Second2")},
                    {kIni, "[Setup]\n"}, {kInt, ""}},
                   {kScript, "System\\!First.ini", "System\\!First.int",
                    "System\\!Second2.ini", "System\\!VUSK.ini", "System\\!VUSK.int"},
                   158},
        RenameCase{"LongestName",
                   {{kIni, Manifest(std::string(243, 'L'))}},
                   {kScript, "System\\!" + std::string(243, 'L') + ".ini"}, 146 + 3 * 243},
        RenameCase{"OverLongName",
                   {{kIni, Manifest(std::string(244, 'L'))}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"}, 158},
        RenameCase{"ManifestPastEnd",
                   {[] {
                      Entry e{kIni, ""};
                      e.Offset = 0x7FFFFF00u;
                      e.Size = 10;
                      return e;
                    }()},
                   {kScript, "System\\!VUSK.ini"}, 158}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Script, ExtractsByteExactWithTheProductName) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{kIni, Manifest("MyPack")}})));
  HostArchive a(pkg);
  Listed row;
  ASSERT_EQ(a.ReadHeader(&row), 0);
  ASSERT_EQ(row.PackSize, 164);
  std::string dest = out.file("script.bat");
  ASSERT_EQ(a.Process(2, dest), 0);
  std::string bytes = writer::ReadBytes(dest);
  EXPECT_EQ(bytes, ExpectedScript("MyPack"));
  EXPECT_EQ(bytes.size(), 164u);
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "del %0");
}

TEST(Script, DefaultNameGives158Bytes) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "a"}})));
  HostArchive a(pkg);
  std::string dest = out.file("s.bat");
  ASSERT_EQ(a.Process(2, dest), 0);
  EXPECT_EQ(writer::ReadBytes(dest), ExpectedScript("VUSK"));
  EXPECT_EQ(fs::file_size(dest), 158u);
}

// Each open package keeps its own product name: a script extracted from one
// after another was opened still matches its own listing.
TEST(Script, TwoHandlesEachWriteTheirOwnName) {
  ScratchDir dir, out;
  std::string p1 = dir.file("a.vusk"), p2 = dir.file("b.vusk");
  ASSERT_TRUE(writer::WriteBytes(p1, BuildPackage({{kIni, Manifest("Alpha")}})));
  ASSERT_TRUE(writer::WriteBytes(p2, BuildPackage({{kIni, Manifest("BetaPackage")}})));
  HostArchive a(p1);
  HostArchive b(p2);
  Listed ra, rb;
  ASSERT_EQ(a.ReadHeader(&ra), 0);
  ASSERT_EQ(b.ReadHeader(&rb), 0);
  ASSERT_EQ(a.Process(2, out.file("a.bat")), 0);
  ASSERT_EQ(b.Process(2, out.file("b.bat")), 0);
  EXPECT_EQ(writer::ReadBytes(out.file("a.bat")), ExpectedScript("Alpha"));
  EXPECT_EQ(writer::ReadBytes(out.file("b.bat")), ExpectedScript("BetaPackage"));
  EXPECT_EQ(static_cast<uintmax_t>(ra.PackSize), fs::file_size(out.file("a.bat")));
  EXPECT_EQ(static_cast<uintmax_t>(rb.PackSize), fs::file_size(out.file("b.bat")));
}

TEST(Script, StoredEntryOfThatNameIsGenerated) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{kScript, "stored bytes"}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.Process(0, ""), 0);  // the generated one
  Listed row;
  ASSERT_EQ(a.ReadHeader(&row), 0);
  EXPECT_EQ(row.Name, HostName(kScript));
  ASSERT_EQ(a.Process(2, out.file("s.bat")), 0);
  EXPECT_EQ(writer::ReadBytes(out.file("s.bat")), ExpectedScript("VUSK"));
}

TEST(Script, TestAndSkipWriteNothing) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "a"}})));
  HostArchive a(pkg);
  EXPECT_EQ(a.Process(1, out.file("s.bat")), 0);
  HostArchive b(pkg);
  EXPECT_EQ(b.Process(0, out.file("s.bat")), 0);
  EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(Script, UnwritableDestinationIs19AndMovesOn) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "a"}})));
  HostArchive a(pkg);
  EXPECT_EQ(a.Process(2, out.file("no/such/s.bat")), 19);
  Listed row;
  ASSERT_EQ(a.ReadHeader(&row), 0);
  EXPECT_EQ(row.Name, "a");
}

struct SettingsCase {
  const char* label;
  const char* config;  // null: no file
  bool script;
  bool renamed;
  bool checksum;
};

class Settings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(Settings, SwitchFeatures) {
  const SettingsCase& c = GetParam();
  std::unique_ptr<ConfigFile> cfg;
  if (c.config != nullptr) cfg = std::make_unique<ConfigFile>(c.config);
  ScratchDir dir;
  // A wrong checksum in the trailer shows whether the test is on.
  writer::Options badCrc;
  badCrc.Crc = 0x12345678;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(
      pkg, BuildPackage({{kIni, Manifest("MyPack")}, {kInt, ""}}, badCrc)));
  HostArchive a(pkg);
  if (c.checksum) {
    EXPECT_EQ(a.openResult(), 13);
    return;
  }
  ASSERT_EQ(a.openResult(), 0);
  std::vector<std::string> want;
  if (c.script) want.push_back(kScript);
  want.push_back(c.renamed ? "System\\!MyPack.ini" : kIni);
  want.push_back(c.renamed ? "System\\!MyPack.int" : kInt);
  EXPECT_EQ(Names(a.ListAll()), HostNames(want));
  EXPECT_TRUE(TempDirIsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Settings,
    ::testing::Values(
        SettingsCase{"NoFile", nullptr, true, true, false},
        SettingsCase{"EmptyFile", "", true, true, false},
        SettingsCase{"ChangeName0", "[Settings]\nChangeName=0\nModify=1\n", false, false, false},
        SettingsCase{"Modify0", "[Settings]\nModify=0\n", false, true, false},
        SettingsCase{"Modify2", "[Settings]\nModify=2\n", false, true, false},
        SettingsCase{"Crc1", "[Settings]\nCRC=1\n", true, true, true},
        SettingsCase{"Crc2", "[Settings]\nCRC=2\n", true, true, false},
        SettingsCase{"OtherSection", "[Other]\nChangeName=0\nCRC=1\n", true, true, false},
        SettingsCase{"CaseInsensitiveKeys", "[settings]\r\nchangename = 0\r\n", false, false, false},
        SettingsCase{"Garbage", "\x01\xff[[[=\n=\n\0\0zz", true, true, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Settings, ChangeTakesEffectAtNextOpen) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "a"}})));
  HostArchive before(pkg);
  {
    ConfigFile cfg("[Settings]\nModify=0\n");
    // An open handle keeps what it listed.
    EXPECT_EQ(before.ListAll().size(), 2u);
    HostArchive during(pkg);
    EXPECT_EQ(during.ListAll().size(), 1u);
  }
  HostArchive after(pkg);
  EXPECT_EQ(after.ListAll().size(), 2u);
}

TEST(Settings, RenamedModuleReadsVuskCfgBesideIt) {
  // A copy of the module under another name, loaded from another folder.
  ScratchDir dir;
  fs::path copy = dir.path() / ("renamed-plugin" + fs::path(host::DefaultModulePath()).extension().string());
  fs::copy_file(host::DefaultModulePath(), copy);
  ASSERT_TRUE(writer::WriteBytes(dir.file("vusk.cfg"), "[Settings]\nModify=0\n"));
  host::Module m;
  std::string error;
  ASSERT_TRUE(host::LoadModule(copy.string(), &m, &error)) << error;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "a"}})));
  tOpenArchiveData d{};
  d.ArcName = pkg.data();
  void* h = m.OpenArchive(&d);
  ASSERT_NE(h, nullptr);
  HostHeaderData hd;
  ASSERT_EQ(m.ReadHeader(h, &hd), 0);
  EXPECT_STREQ(hd.FileName, "a");  // no script entry: the cfg was read
  m.CloseArchive(h);
  host::UnloadModule(&m);
}

// The scratch copy of the manifest is made exclusively and never through a
// file or link someone planted in the temporary folder.
TEST(TempManifest, PlantedFileAndLinkAreLeftAlone) {
  ScratchDir dir, outside;
  std::string planted = (ModuleTempDir() / "manifest.ini").string();
  ASSERT_TRUE(writer::WriteBytes(planted, "[Setup]\nProduct=Planted\n"));
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{kIni, Manifest("MyPack")}})));
  {
    HostArchive a(pkg);
    auto rows = a.ListAll();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Name, HostName("System\\!MyPack.ini"));
  }
  EXPECT_EQ(writer::ReadBytes(planted), "[Setup]\nProduct=Planted\n");
  fs::remove(planted);
#if !defined(_WIN32)
  std::string target = outside.file("target.txt");
  ASSERT_TRUE(writer::WriteBytes(target, "keep me"));
  fs::create_symlink(target, planted);
  {
    HostArchive a(pkg);
    EXPECT_EQ(a.ListAll().size(), 2u);
  }
  EXPECT_EQ(writer::ReadBytes(target), "keep me");
  EXPECT_TRUE(fs::is_symlink(planted));
  fs::remove(planted);
#endif
  EXPECT_TRUE(TempDirIsEmpty());
}

TEST(TempManifest, UnusableTempFolderStillOpens) {
  // The folder replaced by a plain file: nothing can be created in it.
  fs::path temp = ModuleTempDir();
  fs::remove_all(temp);
  ASSERT_TRUE(writer::WriteBytes(temp.string(), "not a folder"));
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{kIni, Manifest("MyPack")}})));
  std::vector<std::string> names;
  {
    HostArchive a(pkg);
    EXPECT_EQ(a.openResult(), 0);
    names = Names(a.ListAll());
  }
  fs::remove(temp);
  fs::create_directories(temp);
  EXPECT_EQ(names, HostNames({kScript, "System\\!VUSK.ini"}));
}

TEST(TempManifest, MissingTempFolderIsCreated) {
  fs::path temp = ModuleTempDir();
  fs::remove_all(temp);
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{kIni, Manifest("MyPack")}})));
  HostArchive a(pkg);
  auto rows = a.ListAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Name, HostName("System\\!MyPack.ini"));
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_TRUE(TempDirIsEmpty());
}

}  // namespace
}  // namespace vusk::test

namespace vusk::test {
namespace {

struct ChecksumCase {
  const char* label;
  std::function<std::string()> bytes;
  int withCrc;     // result with CRC=1
  int withoutCrc;  // result with the default CRC=0
};

std::string Sample() {
  return writer::BuildPackage({{"a.txt", "some data"}, {"b.bin", std::string(40000, 'b')}});
}

class Checksum : public ::testing::TestWithParam<ChecksumCase> {};

// The body is checked before the trailer is even looked at.
TEST_P(Checksum, RefusesDamagedBodies) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, GetParam().bytes()));
  {
    HostArchive plain(pkg);
    EXPECT_EQ(plain.openResult(), GetParam().withoutCrc);
  }
  ConfigFile cfg("[Settings]\nCRC=1\n");
  HostArchive checked(pkg);
  EXPECT_EQ(checked.openResult(), GetParam().withCrc);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Checksum,
    ::testing::Values(
        ChecksumCase{"Sound", Sample, 0, 0},
        ChecksumCase{"OneDataByteChanged",
                     [] {
                       std::string s = Sample();
                       s[3] ^= 0x20;
                       return s;
                     },
                     13, 0},
        ChecksumCase{"DirectoryByteChanged",
                     [] {
                       std::string s = Sample();
                       s[s.size() - 25] ^= 0x01;
                       return s;
                     },
                     13, 0},
        ChecksumCase{"WrongMagicAndChecksum",
                     [] {
                       writer::Options o;
                       o.Magic = 0x11111111;
                       o.Crc = 0x22222222;
                       return writer::BuildPackage({{"a", "a"}}, o);
                     },
                     13, 14},
        ChecksumCase{"NotAPackage", [] { return std::string(5000, 'z'); }, 13, 14},
        // Nothing before the trailer: the body checksum of no bytes is 0.
        ChecksumCase{"TrailerOnly",
                     [] {
                       writer::Options o;
                       o.Crc = 0;
                       return writer::BuildPackage({}, o).substr(1);
                     },
                     0, 0},
        ChecksumCase{"TooShort", [] { return std::string(19, 'z'); }, 12, 12}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vusk::test
