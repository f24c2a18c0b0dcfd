// Settings, manifest renaming and the generated script, through the exports.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "manifest/rebuild_script.h"
#include "tests/test_support.h"

namespace vusk::test {
namespace {

using writer::BuildPackage;
using writer::Entry;

// Keeps the order of the rows, so the comparisons below check the listing order as well as the
// names.
std::vector<std::string> Names(const std::vector<Listed>& rows) {
  std::vector<std::string> names;
  for (const Listed& r : rows) names.push_back(r.Name);
  return names;
}

// Takes the vector by value and converts it in place, so the tables can state names in the
// package's own form while the comparison uses what the host is expected to show.
std::vector<std::string> HostNames(std::vector<std::string> names) {
  for (auto& n : names) n = HostName(n);
  return names;
}

// The module's temporary folder must already exist, since fs::is_empty throws for a missing path.
// Tests that plant files there have to remove them again, or later checks of this kind fail.
bool TempDirIsEmpty() { return fs::is_empty(ModuleTempDir()); }

// One row of the renaming table: the entries to pack and what the open package should list.
// scriptSize is checked against the PackSize of the first row, which ties the script to the
// product name that ends up in force.
struct RenameCase {
  const char* label;
  std::vector<Entry> entries;
  std::vector<std::string> want;  // listed names, script first
  uint32_t scriptSize;
};

// Each table row becomes its own test, named by its label, so labels must be unique and made of
// characters gtest accepts in a test name.
class Renaming : public ::testing::TestWithParam<RenameCase> {};

TEST_P(Renaming, ListsUnderProductNames) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage(GetParam().entries)));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  // Drains the whole listing once and keeps the rows, because both the names and the size of the
  // first row are needed afterwards.
  auto rows = a.ListAll();
  EXPECT_EQ(Names(rows), HostNames(GetParam().want));
  // Stops here on an empty listing, because the next check indexes rows[0].
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(static_cast<uint32_t>(rows[0].PackSize), GetParam().scriptSize);
  // The handle is still open at this point, so this shows that the scratch copy of a manifest is
  // gone before the package is closed, not merely at close.
  EXPECT_TRUE(TempDirIsEmpty());
}

const std::string kIni = "System\\Manifest.ini";
const std::string kInt = "System\\Manifest.int";

// A manifest and its .int file take the name in force when their record is reached, starting from
// VUSK. In IntBeforeIni the .int is still !VUSK while the .ini after it is !MyPack. The script
// uses the last name: SeveralManifests ends on a manifest without a product, so its size is that
// for the 4 letters of VUSK. An empty value counts as a name, giving "!.ini" and ScriptSize(0).
// The longest accepted name has 243 characters: 8 for "System\!", 243 and 4 for ".ini" make 255.
INSTANTIATE_TEST_SUITE_P(
    Table, Renaming,
    ::testing::Values(
        RenameCase{
            "NoManifest", {{"a.txt", "a"}}, {kScript, "a.txt"}, ScriptSize(4)},
        RenameCase{
            "ProductPresent",
            {{kIni, Manifest("MyPack")}, {kInt, "int"}, {"Maps\\x.unr", "m"}},
            {kScript, "System\\!MyPack.ini", "System\\!MyPack.int",
             "Maps\\x.unr"},
            ScriptSize(6)},
        RenameCase{"MissingSection",
                   {{kIni, "[Other]\nProduct=X\n"}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"},
                   ScriptSize(4)},
        RenameCase{"MissingKey",
                   {{kIni, "[Setup]\nGroup=X\n"}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"},
                   ScriptSize(4)},
        RenameCase{"EmptyValue",
                   {{kIni, "[Setup]\nProduct=\n"}, {kInt, ""}},
                   {kScript, "System\\!.ini", "System\\!.int"},
                   ScriptSize(0)},
        RenameCase{"QuoteInName",
                   {{kIni, Manifest("My\"Pack")}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"},
                   ScriptSize(4)},
        RenameCase{"PercentInName",
                   {{kIni, Manifest("100%")}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"},
                   ScriptSize(4)},
        RenameCase{"BackslashInName",
                   {{kIni, Manifest("..\\..\\x")}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"},
                   ScriptSize(4)},
        RenameCase{"PipeInName",
                   {{kIni, Manifest("a|b")}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"},
                   ScriptSize(4)},
        RenameCase{"OtherLetterCase",
                   {{"system\\manifest.ini", Manifest("MyPack")},
                    {"System\\manifest.int", ""}},
                   {kScript, "system\\manifest.ini", "System\\manifest.int"},
                   ScriptSize(4)},
        RenameCase{"IntBeforeIni",
                   {{kInt, ""}, {kIni, Manifest("MyPack")}},
                   {kScript, "System\\!VUSK.int", "System\\!MyPack.ini"},
                   ScriptSize(6)},
        RenameCase{
            "SeveralManifests",
            {{kIni, Manifest("First")},
             {kInt, ""},
             {kIni, Manifest("Second2")},
             {kIni, "[Setup]\n"},
             {kInt, ""}},
            {kScript, "System\\!First.ini", "System\\!First.int",
             "System\\!Second2.ini", "System\\!VUSK.ini", "System\\!VUSK.int"},
            ScriptSize(4)},
        RenameCase{"LongestName",
                   {{kIni, Manifest(std::string(243, 'L'))}},
                   {kScript, "System\\!" + std::string(243, 'L') + ".ini"},
                   ScriptSize(243)},
        RenameCase{"OverLongName",
                   {{kIni, Manifest(std::string(244, 'L'))}, {kInt, ""}},
                   {kScript, "System\\!VUSK.ini", "System\\!VUSK.int"},
                   ScriptSize(4)},
        RenameCase{"ManifestPastEnd",
                   {[] {
                     // Offset and Size are set by hand so that the record points far beyond the
                     // end of this tiny package. The open must still succeed, with the manifest
                     // treated as unreadable and the default name used.
                     Entry e{kIni, ""};
                     e.Offset = 0x7FFFFF00u;
                     e.Size = 10;
                     return e;
                   }()},
                   {kScript, "System\\!VUSK.ini"},
                   ScriptSize(4)}),
    [](const auto& info) { return std::string(info.param.label); });

// Compares the listed size, the extracted bytes and the expected text with each other, so the size
// announced by the header and the file really written cannot drift apart.
TEST(Script, ExtractsByteExactWithTheProductName) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(
      writer::WriteBytes(pkg, BuildPackage({{kIni, Manifest("MyPack")}})));
  HostArchive a(pkg);
  Listed row;
  // The script is the first entry, so a single ReadHeader positions on it, and the Process call
  // below then extracts that same entry.
  ASSERT_EQ(a.ReadHeader(&row), 0);
  ASSERT_EQ(row.PackSize, static_cast<int32_t>(ScriptSize(6)));
  std::string dest = out.file("script.bat");
  ASSERT_EQ(a.Process(PK_EXTRACT, dest), 0);
  std::string bytes = writer::ReadBytes(dest);
  EXPECT_EQ(bytes, ExpectedScript("MyPack"));
  EXPECT_EQ(bytes.size(), ScriptSize(6));
  // The script ends right after "del %0", with no line break. A newline added there would change
  // the size as well as this tail.
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "del %0");
}

// A package without a manifest still gets a script, built with the 4-letter name VUSK. Process is
// called here without a ReadHeader before it, so it must act on the first entry of a freshly
// opened package.
TEST(Script, DefaultNameGivesTheDefaultSize) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "a"}})));
  HostArchive a(pkg);
  std::string dest = out.file("s.bat");
  ASSERT_EQ(a.Process(PK_EXTRACT, dest), 0);
  EXPECT_EQ(writer::ReadBytes(dest), ExpectedScript("VUSK"));
  EXPECT_EQ(fs::file_size(dest), ScriptSize(4));
}

// Each open package keeps its own product name: a script extracted from one
// after another was opened still matches its own listing.
TEST(Script, TwoHandlesEachWriteTheirOwnName) {
  ScratchDir dir, out;
  std::string p1 = dir.file("a.vusk"), p2 = dir.file("b.vusk");
  ASSERT_TRUE(
      writer::WriteBytes(p1, BuildPackage({{kIni, Manifest("Alpha")}})));
  ASSERT_TRUE(
      writer::WriteBytes(p2, BuildPackage({{kIni, Manifest("BetaPackage")}})));
  // Both packages are opened before either is read. If the product name were shared by the module,
  // opening the second would replace the first one's name and a.bat would come out with
  // BetaPackage in it.
  HostArchive a(p1);
  HostArchive b(p2);
  Listed ra, rb;
  ASSERT_EQ(a.ReadHeader(&ra), 0);
  ASSERT_EQ(b.ReadHeader(&rb), 0);
  ASSERT_EQ(a.Process(PK_EXTRACT, out.file("a.bat")), 0);
  ASSERT_EQ(b.Process(PK_EXTRACT, out.file("b.bat")), 0);
  EXPECT_EQ(writer::ReadBytes(out.file("a.bat")), ExpectedScript("Alpha"));
  EXPECT_EQ(writer::ReadBytes(out.file("b.bat")),
            ExpectedScript("BetaPackage"));
  // The names have 5 and 11 letters, so a mix-up between the handles would show in the listed
  // sizes too, not only in the text.
  EXPECT_EQ(static_cast<uintmax_t>(ra.PackSize),
            fs::file_size(out.file("a.bat")));
  EXPECT_EQ(static_cast<uintmax_t>(rb.PackSize),
            fs::file_size(out.file("b.bat")));
}

TEST(Script, UnwritableDestinationIs19AndMovesOn) {
  ScratchDir dir, out;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "a"}})));
  HostArchive a(pkg);
  // The folders no/such are never created under the scratch folder, so the destination file cannot
  // be opened for writing.
  EXPECT_EQ(a.Process(PK_EXTRACT, out.file("no/such/s.bat")), E_EWRITE);
  Listed row;
  // A failed extraction still uses up the entry: the next header is the packed file "a", not the
  // script again. A host can therefore report the error and carry on with the rest.
  ASSERT_EQ(a.ReadHeader(&row), 0);
  EXPECT_EQ(row.Name, "a");
}

// One configuration text and the three features it should leave on or off. The flags are
// independent in the table because the settings do not switch them as one group.
struct SettingsCase {
  const char* label;
  const char* config;  // null: no file
  bool script;
  bool renamed;
  bool checksum;
};

// gtest runs the table rows under the suite name Table/Settings, so the plain TESTs named Settings
// further down form a separate suite and need no fixture.
class Settings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(Settings, SwitchFeatures) {
  const SettingsCase& c = GetParam();
  std::unique_ptr<ConfigFile> cfg;
  // A null config creates no file at all, which is a different case from an empty one. The pointer
  // lives at function scope so that the configuration is still in place when the package is opened
  // below.
  if (c.config != nullptr) cfg = std::make_unique<ConfigFile>(c.config);
  ScratchDir dir;
  // A wrong checksum in the trailer shows whether the test is on.
  writer::Options badCrc;
  // This value does not match the package body, so the open fails when the checksum test is on and
  // succeeds when it is off.
  badCrc.Crc = 0x12345678;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(
      pkg, BuildPackage({{kIni, Manifest("MyPack")}, {kInt, ""}}, badCrc)));
  HostArchive a(pkg);
  // With the test on there is no usable handle to list, so the case ends once the error code has
  // been checked.
  if (c.checksum) {
    EXPECT_EQ(a.rawOpenResult(), E_BAD_ARCHIVE);
    return;
  }
  ASSERT_EQ(a.rawOpenResult(), 0);
  std::vector<std::string> want;
  // The script is listed first when it is present, so the expected list is built in that order
  // before the two manifest files are added.
  if (c.script) want.push_back(kScript);
  want.push_back(c.renamed ? "System\\!MyPack.ini" : kIni);
  want.push_back(c.renamed ? "System\\!MyPack.int" : kInt);
  EXPECT_EQ(Names(a.ListAll()), HostNames(want));
  EXPECT_TRUE(TempDirIsEmpty());
}

// ChangeName=0 turns off the renaming and the script together, even next to Modify=1, while a
// Modify value of 0 or 2 drops only the script. CRC=2 does not count as on, though CRC=1 does.
// Keys in another section have no effect, section and key names match in either letter case, and
// spaces around the equals sign are accepted. An unparsable file behaves like no file, with the
// script and renaming on and the checksum off.
INSTANTIATE_TEST_SUITE_P(
    Table, Settings,
    ::testing::Values(
        SettingsCase{"NoFile", nullptr, true, true, false},
        SettingsCase{"EmptyFile", "", true, true, false},
        SettingsCase{"ChangeName0", "[Settings]\nChangeName=0\nModify=1\n",
                     false, false, false},
        SettingsCase{"Modify0", "[Settings]\nModify=0\n", false, true, false},
        SettingsCase{"Modify2", "[Settings]\nModify=2\n", false, true, false},
        SettingsCase{"Crc1", "[Settings]\nCRC=1\n", true, true, true},
        SettingsCase{"Crc2", "[Settings]\nCRC=2\n", true, true, false},
        SettingsCase{"OtherSection", "[Other]\nChangeName=0\nCRC=1\n", true,
                     true, false},
        SettingsCase{"CaseInsensitiveKeys", "[settings]\r\nchangename = 0\r\n",
                     false, false, false},
        SettingsCase{"Garbage", "\x01\xff[[[=\n=\n\0\0zz", true, true, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Settings, ChangeTakesEffectAtNextOpen) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "a"}})));
  // Opened before the configuration exists, then listed while it is in place. The expected 2 rows
  // are the script and "a"; with Modify=0 only "a" is left.
  HostArchive before(pkg);
  {
    ConfigFile cfg("[Settings]\nModify=0\n");
    // An open handle keeps what it listed.
    EXPECT_EQ(before.ListAll().size(), 2u);
    HostArchive during(pkg);
    EXPECT_EQ(during.ListAll().size(), 1u);
  }
  // The block above has ended and taken its configuration with it, so a new open is back to the
  // defaults and lists the script again.
  HostArchive after(pkg);
  EXPECT_EQ(after.ListAll().size(), 2u);
}

#if !defined(_WIN32)
// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  // The name is kept as a bare pointer, so it must outlive the object; the tests pass string
  // literals. The old value is copied into old_ before setenv runs, because the pointer from
  // getenv may no longer be valid afterwards.
  EnvVar(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was unset is removed again rather than left empty, which is why had_ is kept
  // apart from old_. Nested objects for one variable unwind correctly because the inner one is
  // destroyed first and puts back the outer one's value.
  ~EnvVar() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// The user's own file wins over the one beside the module, is looked for at
// every open, and a relative XDG_CONFIG_HOME is ignored as the base
// directory rules say.
TEST(Settings, UserFileWinsOverTheModulesOwn) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "a"}})));
  // Modify=0 beside the module gives 1 row and Modify=1 in the user's file gives 2, so the row
  // count alone tells which file was used.
  ConfigFile beside("[Settings]\nModify=0\n");
  fs::create_directories(dir.path() / "home" / "vusk");
  EnvVar home("XDG_CONFIG_HOME", dir.file("home"));
  // Each check opens a temporary HostArchive that is closed at the end of the statement, so every
  // count comes from a new open and a new search for the settings.
  EXPECT_EQ(HostArchive(pkg).ListAll().size(), 1u);  // no user file yet
  ASSERT_TRUE(writer::WriteBytes(dir.file("home/vusk/vusk.cfg"),
                                 "[Settings]\nModify=1\n"));
  EXPECT_EQ(HostArchive(pkg).ListAll().size(), 2u);
  {
    EnvVar relative("XDG_CONFIG_HOME", "home");
    // HOME is moved to a folder that is never created, so the fallback for an ignored
    // XDG_CONFIG_HOME finds no user file there and the one beside the module decides. Without this
    // line the result would depend on the account running the tests.
    EnvVar noConfig("HOME", dir.file("empty"));
    EXPECT_EQ(HostArchive(pkg).ListAll().size(), 1u);
  }
  fs::remove(dir.file("home/vusk/vusk.cfg"));
  // A directory now sits where the user's file was. It must be passed over like a missing file,
  // which leaves Modify=0 beside the module in force.
  fs::create_directories(dir.path() / "home" / "vusk" / "vusk.cfg");
  EXPECT_EQ(HostArchive(pkg).ListAll().size(), 1u);  // a folder is no file
}
#endif

TEST(Settings, RenamedModuleReadsVuskCfgBesideIt) {
  // A copy of the module under another name, loaded from another folder.
  ScratchDir dir;
  // Keeps the platform's own module extension and changes only the base name, so the settings file
  // can be found by its folder but not by a name derived from the module's.
  fs::path copy =
      dir.path() / ("renamed-plugin" +
                    fs::path(host::DefaultModulePath()).extension().string());
  fs::copy_file(host::DefaultModulePath(), copy);
  ASSERT_TRUE(
      writer::WriteBytes(dir.file("vusk.cfg"), "[Settings]\nModify=0\n"));
  host::Module m;
  std::string error;
  ASSERT_TRUE(host::LoadModule(copy.string(), &m, &error)) << error;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "a"}})));
  // Value-initialized so that the fields not set here are zero when the module sees them. ArcName
  // points into pkg, which has to stay alive and unchanged during the call.
  tOpenArchiveData d{};
  d.ArcName = pkg.data();
  void* h = m.OpenArchive(&d);
  ASSERT_NE(h, nullptr);
  HostHeaderData hd;
  ASSERT_EQ(m.ReadHeader(h, &hd), 0);
  EXPECT_STREQ(hd.FileName, "a");  // no script entry: the cfg was read
  // The handle belongs to this copy of the module, so it is closed before the module is unloaded.
  // The scratch folder was declared first and is removed last, after the copy in it is no longer
  // loaded.
  m.CloseArchive(h);
  host::UnloadModule(&m);
}

// The scratch copy of the manifest is made exclusively and never through a
// file or link someone planted in the temporary folder.
TEST(TempManifest, PlantedFileAndLinkAreLeftAlone) {
  ScratchDir dir, outside;
  // The planted file carries a product name of its own, so a module that read it instead of the
  // packed manifest would list !Planted.ini and give itself away.
  std::string planted = (ModuleTempDir() / "manifest.ini").string();
  ASSERT_TRUE(writer::WriteBytes(planted, "[Setup]\nProduct=Planted\n"));
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(
      writer::WriteBytes(pkg, BuildPackage({{kIni, Manifest("MyPack")}})));
  {
    HostArchive a(pkg);
    auto rows = a.ListAll();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Name, HostName("System\\!MyPack.ini"));
  }
  EXPECT_EQ(writer::ReadBytes(planted), "[Setup]\nProduct=Planted\n");
  // Clears the name so that the symbolic link below can be created at the same path.
  fs::remove(planted);
#if !defined(_WIN32)
  // The link's target lies in a second scratch folder. Writing through the link would change that
  // file's text, and replacing the link would make the is_symlink check fail, so the two checks
  // cover different mistakes.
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

// The bytes come from a function, so each package is built when its test runs and not while the
// table is being set up.
struct ChecksumCase {
  const char* label;
  std::function<std::string()> bytes;
  int withCrc;     // result with CRC=1
  int withoutCrc;  // result with the default CRC=0
};

// Two entries of very different size give the checksum a body of more than 40000 bytes to run
// over. The damaged cases start from a fresh copy, so they cannot affect each other.
std::string Sample() {
  return writer::BuildPackage(
      {{"a.txt", "some data"}, {"b.bin", std::string(40000, 'b')}});
}

class Checksum : public ::testing::TestWithParam<ChecksumCase> {};

// The body is checked before the trailer is even looked at.
TEST_P(Checksum, RefusesDamagedBodies) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, GetParam().bytes()));
  {
    HostArchive plain(pkg);
    EXPECT_EQ(plain.rawOpenResult(), GetParam().withoutCrc);
  }
  ConfigFile cfg("[Settings]\nCRC=1\n");
  HostArchive checked(pkg);
  EXPECT_EQ(checked.rawOpenResult(), GetParam().withCrc);
}

// 13 and 14 are the plugin interface's values for E_BAD_ARCHIVE and E_UNKNOWN_FORMAT. With a wrong
// magic and a wrong checksum the result is 13 with the test on and 14 with it off, which shows the
// checksum is judged first. The 19-byte file gives E_BAD_DATA either way, so the length check does
// not depend on the setting.
INSTANTIATE_TEST_SUITE_P(
    Table, Checksum,
    ::testing::Values(
        ChecksumCase{"Sound", Sample, 0, 0},
        ChecksumCase{"OneDataByteChanged",
                     [] {
                       std::string s = Sample();
                       // Packed data starts at offset 0, so this turns the "e" of "some data" into
                       // "E". Only the checksum can notice, since the directory and trailer are
                       // intact.
                       s[3] ^= 0x20;
                       return s;
                     },
                     13, 0},
        ChecksumCase{"DirectoryByteChanged",
                     [] {
                       std::string s = Sample();
                       // Flips the lowest bit of a byte in the directory, ahead of the trailer.
                       // The package still opens without the checksum test, so the damage is not
                       // caught by parsing.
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
        ChecksumCase{"NotAPackage", [] { return std::string(5000, 'z'); },
                     E_BAD_ARCHIVE, E_UNKNOWN_FORMAT},
        // Nothing before the trailer: the body checksum of no bytes is 0.
        ChecksumCase{"TrailerOnly",
                     [] {
                       writer::Options o;
                       o.Crc = 0;
                       // Drops the one byte that a package without entries has ahead of its
                       // trailer, leaving the trailer alone.
                       return writer::BuildPackage({}, o).substr(1);
                     },
                     0, 0},
        ChecksumCase{"TooShort", [] { return std::string(19, 'z'); },
                     E_BAD_DATA, E_BAD_DATA}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Bounded manifest work -------------------------------------------------

const std::string kIniName = "System\\Manifest.ini";

// A manifest of exactly `size` bytes declaring `product`, padded with lines
// of a key nobody asks for.
std::string ManifestOfSize(const std::string& product, size_t size) {
  // The size must be at least 19 plus the length of the product name, the length of these first
  // two lines. Anything smaller would wrap the unsigned subtraction below.
  std::string text = "[Setup]\r\nProduct=" + product + "\r\n";
  while (text.size() + 64 <= size)
    text += "Pad=" + std::string(58, 'p') + "\r\n";
  // Each Pad line is 4 + 58 + 2 = 64 bytes, so fewer than 64 bytes remain here. Filling them with
  // semicolons reaches the requested size exactly.
  text += std::string(size - text.size(), ';');
  return text;
}

// A record naming `size` bytes at `offset` under the manifest's name.
Entry ManifestRecord(uint32_t offset, uint32_t size) {
  // The entry brings no data of its own. With an explicit offset and size, many records can name
  // the same bytes or overlapping ones, which keeps the package small whatever sizes they claim.
  Entry e{kIniName, ""};
  e.Offset = offset;
  e.Size = size;
  return e;
}

// Entries and names are functions because some cases build large packages. maxScratchBytes is an
// upper limit for one open, and 0 means that no manifest may be copied at all.
struct BoundsCase {
  const char* label;
  std::function<std::vector<Entry>()> entries;
  // Names the manifest records are listed under, in order.
  std::function<std::vector<std::string>()> want;
  uint64_t maxScratchBytes;
};

class ManifestBounds : public ::testing::TestWithParam<BoundsCase> {};

// What the count holds besides the scratch copies: nothing on Linux; under
// wine the messages to its server (the unbounded work showed megabytes).
#if defined(_WIN32)
constexpr uint64_t kCountSlack = 64 * 1024;
#else
constexpr uint64_t kCountSlack = 0;
#endif

// The product names each package gives, and the bytes the open hands to the
// system's write calls: only the scratch copies of manifests really read.
TEST_P(ManifestBounds, NamesAndScratchBytes) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage(GetParam().entries())));
  // The package is written before the first count and listed after the second, so the difference
  // covers the open alone.
  int64_t before = BytesWrittenSoFar();
  HostArchive a(pkg);
  int64_t after = BytesWrittenSoFar();
  ASSERT_EQ(a.rawOpenResult(), 0);
  std::vector<std::string> names;
  for (const Listed& row : a.ListAll()) {
    // Keeps only renamed manifests. The script, the .int file and the "region" entry that merely
    // supplies bytes are left out of the comparison.
    if (row.Name.find("!") != std::string::npos &&
        row.Name.find(".ini") != std::string::npos) {
      names.push_back(row.Name);
    }
  }
  EXPECT_EQ(names, HostNames(GetParam().want()));
  EXPECT_TRUE(TempDirIsEmpty());
  // A negative count means the system offers no figure. The skip stands after the name and
  // clean-up checks, so those still run everywhere.
  if (before < 0 || after < 0) {
    GTEST_SKIP() << "this system does not count the bytes a process writes";
  }
  EXPECT_LE(static_cast<uint64_t>(after - before),
            GetParam().maxScratchBytes + kCountSlack);
  // A live count: a manifest that is read is written out first.
  if (GetParam().maxScratchBytes > 0) {
    // Guards against a counter that never moves, which would satisfy the upper limit without
    // measuring anything.
    EXPECT_GT(after - before, 0);
  }
}

std::vector<std::string> Repeat(const std::string& name, size_t n) {
  return std::vector<std::string>(n, name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestBounds,
    ::testing::Values(
        // A real package: the name is read as it always was.
        BoundsCase{
            "RealPackage",
            [] {
              return std::vector<Entry>{{kIniName, Manifest("MyPack")},
                                        {"System\\Manifest.int", "i"}};
            },
            [] { return std::vector<std::string>{"System\\!MyPack.ini"}; },
            Manifest("MyPack").size()},
        // Many records over one region: read once, the name given to all.
        BoundsCase{"ManyRecordsOverOneRegion",
                   [] {
                     std::vector<Entry> e{
                         {"region", ManifestOfSize("Shared", 200000)}};
                     // Copying the region for each record would write 300 * 200000 = 60 million
                     // bytes. The limit of 200000 allows one copy only, yet all 300 records must
                     // still get the name from it.
                     for (int i = 0; i < 300; ++i)
                       e.push_back(ManifestRecord(0, 200000));
                     return e;
                   },
                   [] { return Repeat("System\\!Shared.ini", 300); }, 200000},
        // Distinct manifests past the number read per open count as
        // unreadable.
        BoundsCase{
            "DistinctManifestsPastTheBudget",
            [] {
              // Each manifest has its own data, so none can reuse an earlier result. The first
              // kMaxManifestReads get P0, P1 and so on, and the last four fall back to VUSK. The
              // byte limit takes the length of P10 for each, which covers one-digit and two-digit
              // names and so holds while kMaxManifestReads is at most 100.
              std::vector<Entry> e;
              for (size_t i = 0; i < kMaxManifestReads + 4; ++i) {
                e.push_back({kIniName, Manifest("P" + std::to_string(i))});
              }
              return e;
            },
            [] {
              std::vector<std::string> w;
              for (size_t i = 0; i < kMaxManifestReads + 4; ++i) {
                w.push_back(i < kMaxManifestReads
                                ? "System\\!P" + std::to_string(i) + ".ini"
                                : "System\\!VUSK.ini");
              }
              return w;
            },
            kMaxManifestReads* Manifest("P10").size()},
        BoundsCase{"AtTheSizeLimit",
                   [] {
                     // A manifest of exactly kMaxManifestSize bytes is still read; the next case
                     // adds a single byte and expects the default name with nothing written.
                     return std::vector<Entry>{
                         {kIniName, ManifestOfSize("Edge", kMaxManifestSize)}};
                   },
                   [] { return std::vector<std::string>{"System\\!Edge.ini"}; },
                   kMaxManifestSize},
        BoundsCase{
            "OverTheSizeLimit",
            [] {
              return std::vector<Entry>{
                  {kIniName, ManifestOfSize("Big", kMaxManifestSize + 1)}};
            },
            [] { return std::vector<std::string>{"System\\!VUSK.ini"}; }, 0},
        // Many records over a region above the limit: nothing is copied.
        BoundsCase{"ManyRecordsOverALargeRegion",
                   [] {
                     std::vector<Entry> e{
                         {"region",
                          ManifestOfSize("Big", 2 * kMaxManifestSize)}};
                     // The size is refused for each record before any copying, so repeating it 100
                     // times costs no scratch bytes and leaves every record with the default name.
                     for (int i = 0; i < 100; ++i) {
                       e.push_back(ManifestRecord(0, 2 * kMaxManifestSize));
                     }
                     return e;
                   },
                   [] { return Repeat("System\\!VUSK.ini", 100); }, 0},
        // Many one-byte manifests at distinct offsets: a directory larger
        // than the stream's buffer, a handful of one-byte copies.
        BoundsCase{"ManyOneByteManifests",
                   [] {
                     // Each record covers a single "x", which declares no product, so all 20000
                     // are listed as VUSK. The offsets differ, so earlier results cannot be
                     // reused, and the limit of one byte per permitted read holds only if reading
                     // stops at the budget.
                     std::vector<Entry> e{{"region", std::string(20000, 'x')}};
                     for (uint32_t i = 0; i < 20000; ++i)
                       e.push_back(ManifestRecord(i, 1));
                     return e;
                   },
                   [] { return Repeat("System\\!VUSK.ini", 20000); },
                   kMaxManifestReads}),
    [](const auto& info) { return std::string(info.param.label); });

// Files named like the scratch file, of any build's pattern, are never
// opened, truncated or removed: the scratch file is created under a fresh
// name that no existing file has.
TEST(TempManifest, LookAlikeFilesInTheScratchFolderAreLeftAlone) {
  std::map<std::string, std::string> planted;
  // The fixed seed gives the same planted names on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  const char* digits =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = 0; i < 200; ++i) {
    std::string six, hex;
    for (int k = 0; k < 6; ++k) six += digits[rng() % 62];
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%08x", static_cast<unsigned>(rng()));
    // hex takes its own copy because buf is overwritten by the next snprintf. For i = 199 that
    // second call yields "00C7" and the name vsk00C7.tmp.
    hex = buf;
    std::snprintf(buf, sizeof(buf), "%04X", static_cast<unsigned>(i));
    for (const std::string& name : {"vusk-" + six, "vusk-" + hex + ".tmp",
                                    "vsk" + std::string(buf) + ".tmp"}) {
      // Being keyed by name, the map folds chance duplicates into one entry holding the last text,
      // which is also the text written to disk.
      planted[name] = "[Setup]\r\nProduct=Planted" + std::to_string(i) + "\r\n";
    }
  }
  planted["manifest.ini"] = "[Setup]\r\nProduct=Planted\r\n";
  for (const auto& [name, text] : planted) {
    ASSERT_TRUE(writer::WriteBytes((ModuleTempDir() / name).string(), text));
  }
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(
      writer::WriteBytes(pkg, BuildPackage({{kIniName, Manifest("MyPack")},
                                            {kIniName, Manifest("Other")}})));
  // Twenty opens with two distinct manifests each give the scratch naming many chances to meet a
  // planted name. A planted file read by mistake would show up as a Planted product in the
  // listing.
  for (int round = 0; round < 20; ++round) {
    HostArchive a(pkg);
    EXPECT_EQ(Names(a.ListAll()), HostNames({kScript, "System\\!MyPack.ini",
                                             "System\\!Other.ini"}));
  }
  size_t seen = 0;
  for (const auto& e : fs::directory_iterator(ModuleTempDir())) {
    std::string name = e.path().filename().string();
    // An unknown name is a scratch file that was not removed. The check must stop the test before
    // planted[name] is used, because operator[] would add the missing name to the map.
    ASSERT_EQ(planted.count(name), 1u) << "left behind: " << name;
    EXPECT_EQ(writer::ReadBytes(e.path().string()), planted[name]) << name;
    ++seen;
  }
  // The loop only judges files that are still there, so this count is what reveals a planted file
  // that was deleted.
  EXPECT_EQ(seen, planted.size());
  // Empties the folder again for the tests that expect to find nothing in it.
  for (const auto& [name, text] : planted) fs::remove(ModuleTempDir() / name);
}

}  // namespace
}  // namespace vusk::test
