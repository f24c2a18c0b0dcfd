// Names as each host is told them: the Linux host takes UTF-8, so names from
// a Windows code page are converted; the Windows host opens a device for a
// device name, so none is ever reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "platform/text.h"
#include "plugin/entry_name.h"
#include "tests/test_support.h"

namespace vusk::test {
namespace {

using writer::BuildPackage;
using writer::Entry;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

#if !defined(_WIN32)
// Components of a reported name, split on the host's separator.
std::vector<std::string> Components(const std::string& name) {
  const char sep = HostName("\\")[0];
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = name.find(sep, start);
    parts.push_back(name.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}
#endif

// Lists one package of `stored` names and returns the reported ones, the
// script entry left out.
std::vector<std::string> ReportedNames(const std::vector<std::string>& stored) {
  ScratchDir dir;
  std::vector<Entry> entries;
  for (const auto& s : stored) entries.push_back(Entry{s, "x"});
  std::string pkg = dir.file("p.vusk");
  EXPECT_TRUE(writer::WriteBytes(pkg, BuildPackage(entries)));
  HostArchive a(pkg);
  EXPECT_EQ(a.rawOpenResult(), 0);
  std::vector<std::string> names;
  for (const Listed& row : a.ListAll()) names.push_back(row.Name);
  if (!names.empty()) names.erase(names.begin());
  return names;
}

struct CodePageCase {
  const char* label;
  const char* codePageLine;  // in [Settings]; null for none
  std::string stored;
  std::string onLinux;  // '/' separated; the Windows host reports `stored`
};

class CodePageNames : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageNames, ReportedInTheHostsForm) {
  const CodePageCase& c = GetParam();
  std::string config = "[Settings]\n";
  if (c.codePageLine != nullptr) config += std::string(c.codePageLine) + "\n";
  ConfigFile cfg(config);
  std::vector<std::string> names = ReportedNames({c.stored});
  ASSERT_EQ(names.size(), 1u);
  const std::string& got = names[0];
#if defined(_WIN32)
  EXPECT_EQ(got, c.stored);
#else
  EXPECT_EQ(got, c.onLinux);
  bool storedBytes =
      c.codePageLine != nullptr && std::string(c.codePageLine) == "CodePage=0";
  if (!storedBytes) {
    EXPECT_TRUE(text::IsValidUtf8(got.data(), got.size()));
  }
  EXPECT_LT(got.size(), kReportedNameSize);
  for (const auto& part : Components(got)) {
    EXPECT_LE(part.size(), kMaxComponentBytes);
    EXPECT_NE(part, "");
    EXPECT_NE(part, ".");
    EXPECT_NE(part, "..");
  }
#endif
}

const std::string kE = "\xC3\xA9";         // é in UTF-8
const std::string kEuro = "\xE2\x82\xAC";  // € in UTF-8

INSTANTIATE_TEST_SUITE_P(
    Table, CodePageNames,
    ::testing::Values(
        CodePageCase{"Cp1252ByDefault", nullptr, "Caf\xE9.txt",
                     "Caf" + kE + ".txt"},
        CodePageCase{"Cp1252Euro", nullptr, "\x80 price.txt",
                     kEuro + " price.txt"},
        CodePageCase{"Cp1252InFolders", nullptr, "Musik\\Caf\xE9\\Bl\xFC.txt",
                     "Musik/Caf" + kE + "/Bl\xC3\xBC.txt"},
        CodePageCase{"Utf8Unchanged", nullptr, "M\xC3\xBAsica.txt",
                     "M\xC3\xBAsica.txt"},
        CodePageCase{"Utf8UnchangedWhatever1251", "CodePage=1251",
                     "M\xC3\xBAsica\\\xE2\x82\xAC.txt",
                     "M\xC3\xBAsica/\xE2\x82\xAC.txt"},
        CodePageCase{"Cp1251", "CodePage=1251", "\xCF\xF0\xE8\xE2\xE5\xF2.txt",
                     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt"},
        CodePageCase{"Cp1250", "CodePage=1250", "Pi\xB9tek.txt",
                     "Pi\xC4\x85tek.txt"},
        // The trail byte 0x5C of a double-byte character is no separator.
        CodePageCase{"Cp932TrailByteIsNoSeparator", "CodePage=932",
                     "\x95\x5C.txt", "\xE8\xA1\xA8.txt"},
        CodePageCase{"CodePage0StoredBytes", "CodePage=0", "Caf\xE9.txt",
                     "Caf\xE9.txt"},
        // Not UTF-8 though close: an overlong '/' and a surrogate.
        CodePageCase{"OverlongSlashIsCp1252", nullptr,
                     "a\xC0\xAF"
                     "b",
                     "a\xC3\x80\xC2\xAF"
                     "b"},
        CodePageCase{"SurrogateIsCp1252", nullptr, "\xED\xA0\x80",
                     "\xC3\xAD\xC2\xA0" + kEuro},
        CodePageCase{"UndefinedInCp1252", nullptr,
                     "a\x81"
                     "b.txt",
                     "a_b.txt"},
        CodePageCase{"UnknownCodePage", "CodePage=12345",
                     "Caf\xE9 M\xC3\xBAsica", "Caf_ M\xC3\xBAsica"},
        // Converted names are cut after a whole character: each component
        // to 255 bytes, the whole name to 259.
        CodePageCase{"LongComponentCut", nullptr, std::string(200, '\xE9'),
                     Repeat(kE, 127)},
        CodePageCase{"LongNameCut", nullptr,
                     std::string(100, 'a') + "\\x" + std::string(100, '\x80'),
                     std::string(100, 'a') + "/x" + Repeat(kEuro, 52)},
        CodePageCase{"LongFolderCutFileKept", nullptr,
                     std::string(100, '\x80') + "\\f.c",
                     Repeat(kEuro, 85) + "/f.c"},
        CodePageCase{
            "CutToDotsDropped", nullptr,
            std::string(200, 'x') + "\\" + std::string(28, '\xE9') + "\\..txt",
            std::string(200, 'x') + "/" + Repeat(kE, 28)}),
    [](const auto& info) { return std::string(info.param.label); });

// One open converts all its names with one converter: each name comes out
// as it does alone, whatever the names before it ended in.
TEST(CodePageNamesInOnePackage, EachAsAlone) {
  ConfigFile cfg("[Settings]\nCodePage=932\n");
  const std::vector<std::string> stored = {
      "cut\x95", "\x95\x5C.txt", "a\x81\x95", "Caf\xE9.txt", "\x95\x5C\\b.txt"};
  std::vector<std::string> alone;
  for (const auto& s : stored) {
    std::vector<std::string> one = ReportedNames({s});
    ASSERT_EQ(one.size(), 1u);
    alone.push_back(one[0]);
  }
  EXPECT_EQ(ReportedNames(stored), alone);
}

// Entry names that are devices on Windows, and names that only look alike.
struct DeviceCase {
  const char* stored;
  const char* onWindows;
  const char* onLinux = nullptr;  // null: as stored
};

const DeviceCase kDeviceCases[] = {
    {"CON", "_CON"},
    {"con.txt", "_con.txt"},
    {"Nul", "_Nul"},
    {"NUL.tar.gz", "_NUL.tar.gz"},
    {"AUX .txt", "_AUX .txt"},
    {"prn  .log", "_prn  .log"},
    {"COM1.log", "_COM1.log"},
    {"com9", "_com9"},
    {"LPT1", "_LPT1"},
    {"lpt9.dat", "_lpt9.dat"},
    {"sub\\aux.txt", "sub\\_aux.txt"},
    {"AUX\\NUL\\x.txt", "_AUX\\_NUL\\x.txt"},
    {"NUL .txt", "_NUL .txt"},
    {"nul. .", "_nul. _"},
    // The console's names, which Windows opens in any folder.
    {"CONIN$", "_CONIN$"},
    {"conout$.txt", "_conout$.txt"},
    {"CONOUT$\\x", "_CONOUT$\\x"},
    {"d\\Conin$ .log", "d\\_Conin$ .log"},
    {"COM0", "_COM0"},
    {"LPT0", "_LPT0"},
    {"com0.txt", "_com0.txt"},
    // Superscript digits, in the Windows host's ANSI code page (1252).
    {"COM\xB9", "_COM\xB9", "COM\xC2\xB9"},
    {"COM\xB9.txt", "_COM\xB9.txt", "COM\xC2\xB9.txt"},
    {"LPT\xB2", "_LPT\xB2", "LPT\xC2\xB2"},
    {"Com\xB3.bin", "_Com\xB3.bin", "Com\xC2\xB3.bin"},
    // In UTF-8 that superscript is two bytes, which code page 1252 reads as
    // two letters: a name Windows takes as it is.
    {"COM\xC2\xB9.log", "COM\xC2\xB9.log"},
    {"NULL.txt", "NULL.txt"},
    {"COM10.txt", "COM10.txt"},
    {"console.txt", "console.txt"},
    {"CONIN", "CONIN"},
    {"CONOUT.txt", "CONOUT.txt"},
    {"CONOUT$$", "CONOUT$$"},
    {"CONIN$x.txt", "CONIN$x.txt"},
    {"COM\xB4", "COM\xB4", "COM\xC2\xB4"},
    {"LPT", "LPT"},
    {"CONx", "CONx"},
    {"xNUL", "xNUL"},
    {"AU X.txt", "AU X.txt"},
    {"dir\\COM", "dir\\COM"},
};

TEST(HostDeviceNames, NeverADeviceOnWindowsKeptOnLinux) {
  std::vector<std::string> stored;
  for (const auto& c : kDeviceCases) stored.push_back(c.stored);
  stored.push_back("nul:x");
  std::vector<std::string> names = ReportedNames(stored);
  ASSERT_EQ(names.size(), stored.size());
  for (size_t i = 0; i + 1 < stored.size(); ++i) {
#if defined(_WIN32)
    EXPECT_EQ(names[i], kDeviceCases[i].onWindows) << stored[i];
#else
    const char* want = kDeviceCases[i].onLinux;
    EXPECT_EQ(names[i], want != nullptr ? want : HostName(stored[i]));
#endif
  }
#if defined(_WIN32)
  // A device before the colon, and the colon itself no stream.
  EXPECT_EQ(names.back(), "_nul_x");
#else
  EXPECT_EQ(names.back(), "nul:x");
#endif
}

// The prefixes may make a name longer than the host's field: components that
// no longer fit are left out whole, so the last one is never a cut device name.
TEST(HostDeviceNames, PrefixesThatOverflowDropWholeComponents) {
  std::string stored = Repeat("CON\\", 63) + "x";
  ASSERT_LT(stored.size(), 256u);
  std::vector<std::string> names = ReportedNames({stored});
  ASSERT_EQ(names.size(), 1u);
#if defined(_WIN32)
  std::string want = "_CON" + Repeat("\\_CON", 51);
  EXPECT_EQ(names[0], want);
#else
  EXPECT_EQ(names[0], HostName(stored));
#endif
}

// True when `path` (in the host's code page) is an ordinary file, found by
// its folder's listing rather than by opening the name.
bool IsOrdinaryFile(const std::string& path) {
#if defined(_WIN32)
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(path.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  std::string base = path.substr(path.find_last_of('\\') + 1);
  return base == found.cFileName &&
         (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

// Extracted the way a host does it, every entry arrives as an ordinary file
// of the destination (under wine, device names went to devices).
TEST(HostDeviceNames, ExtractedAsOrdinaryFiles) {
  ScratchDir dir;
  std::vector<Entry> entries;
  for (size_t i = 0; i < std::size(kDeviceCases); ++i) {
    entries.push_back(
        Entry{kDeviceCases[i].stored, "content " + std::to_string(i)});
  }
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage(entries)));
  ConfigFile cfg("[Settings]\nModify=0\n");
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  ScratchDir out;
  const std::string sep = HostName("\\");
  std::vector<std::string> written;
  Listed row;
  while (a.ReadHeader(&row) == 0) {
    // Folders of this table have ASCII names.
    size_t slash = row.Name.find_last_of(sep);
    if (slash != std::string::npos) {
      fs::create_directories(out.path() / row.Name.substr(0, slash));
    }
    std::string dest = out.path().string() + sep + row.Name;
    EXPECT_EQ(a.Process(PK_EXTRACT, dest), 0) << row.Name;
    written.push_back(dest);
  }
  ASSERT_EQ(written.size(), entries.size());
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_TRUE(IsOrdinaryFile(written[i])) << written[i];
    EXPECT_EQ(writer::ReadBytes(written[i]), entries[i].Data) << written[i];
  }
}

}  // namespace
}  // namespace vusk::test
