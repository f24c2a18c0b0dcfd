// `vusk list`: rows, totals, the generated script's mark, JSON.
#include "tests/cli_fixture.h"

namespace vusk::test {
namespace {

TEST_F(CliTest, ListPrintsRowsAndTotal) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  RunResult r = Run({"list", pkg});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Err, "");
  // The rows can be fixed text because Package sets the file's time. The four spaces before each
  // name are where a generated entry has its "*" mark.
  EXPECT_EQ(r.Out, std::string(kHeader) +
                       "         5  2011-11-11 21:40:22    Readme.txt\n"
                       "     70000  2011-11-11 21:40:22    " +
                       HostName("Maps\\Deep\\Level.dat") +
                       "\n"
                       "         0  2011-11-11 21:40:22    Empty.txt\n"
                       "3 entries, 70005 bytes\n");

  // A package without entries is no error: the header and a zero total are still printed.
  std::string empty = Package("empty.vusk", {});
  r = Run({"list", empty});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out, std::string(kHeader) + "0 entries, 0 bytes\n");
}

// The module's own script entry: marked in every form, counted apart.
TEST_F(CliTest, ListMarksTheGeneratedScript) {
  // Without a vusk.cfg the script entry is on, unlike in the plain tool.
  static const ToolCopy* defaults = new ToolCopy("");
  std::string pkg = Package("three.vusk", ThreeEntries());
  std::string script = HostName(kScriptName);
  std::string size = std::to_string(ScriptSize(4));  // product "VUSK"
  RunResult r = Run({"list", pkg}, *defaults);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // sizeof(kHeader) counts the terminating NUL, so the search begins one character into the first
  // row, past the header's own newline. The substring is thus the header plus the first row, which
  // must be the script, its size right-aligned in ten columns.
  EXPECT_EQ(r.Out.substr(0, r.Out.find('\n', sizeof(kHeader)) + 1),
            std::string(kHeader) + std::string(10 - size.size(), ' ') + size +
                "  2011-11-11 21:40:22  * " + script + "\n");
  // The total includes the generated script, so its size is added to the 70005 stored bytes and
  // the count is 3 + 1.
  EXPECT_NE(r.Out.find("\n4 entries, " + std::to_string(70005 + ScriptSize(4)) +
                       " bytes (3 stored, 1 generated)\n"),
            std::string::npos)
      << r.Out;

  r = Run({"list", "--json", pkg}, *defaults);
  EXPECT_NE(r.Out.find("\"size\": " + size +
                       ", \"time\": \"2011-11-11T21:40:22\", \"generated\": "
                       "true}"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("\"Readme.txt\", \"size\": 5, \"time\": "
                       "\"2011-11-11T21:40:22\", \"generated\": false}"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("\"count\": 4,\n  \"bytes\": " +
                       std::to_string(70005 + ScriptSize(4)) +
                       ",\n  \"stored\": 3,\n  \"generated\": 1\n}\n"),
            std::string::npos)
      << r.Out;
}

// JSON strings are Unicode: names from the code page, each non-ASCII
// character as a \u escape; the text listing keeps control bytes off the
// terminal.
TEST_F(CliTest, ListJsonNamesAreUnicode) {
  struct Case {
    const char* config;  // [Settings] lines besides the plain ones
    const char* name;
    const char* json;         // both builds
    const char* windowsJson;  // where the ANSI reading differs; or null
    bool linuxOnly;
  };
  // Bytes that form valid UTF-8 are read as such on Linux, while Windows reads each byte by
  // itself: 0xC3 0xBA is one character there and two here. A character beyond 0xFFFF needs a
  // surrogate pair, as U+1F3B5 gives d83c and dfb5. A lone 0xE9 is not valid UTF-8 and still comes
  // out as 00e9.
  const Case cases[] = {
      {"", "caf\xE9.txt", "caf\\u00e9.txt", nullptr, false},
      {"", "M\xC3\xBAsica", "M\\u00fasica", "M\\u00c3\\u00basica", false},
      {"", "\xE6\x95\xB0.txt", "\\u6570.txt", "\\u00e6\\u2022\\u00b0.txt",
       false},
      {"", "\xF0\x9F\x8E\xB5", "\\ud83c\\udfb5", "\\u00f0\\u0178\\u017d\\u00b5",
       false},
      // Windows lists what its file names forbid as '_'.
      {"", "tab\there\x01\x7F", "tab\\there\\u0001\\u007f", "tab_here_\\u007f",
       false},
      {"", "say \"hi\".txt", "say \\\"hi\\\".txt", "say _hi_.txt", false},
      {"CodePage=1251\n", "\xE9.txt", "\\u0439.txt", nullptr, true},
      {"CodePage=0\n", "caf\xE9.txt", "caf\\u00e9.txt", nullptr, true},
      {"CodePage=0\n", "M\xC3\xBAsica", "M\\u00fasica", nullptr, true},
  };
  for (const Case& c : cases) {
    if (c.linuxOnly && kWindows) continue;
    // Each case needs its own copy of the tool, since the settings are read from the vusk.cfg
    // beside it.
    ToolCopy tool(std::string("[Settings]\nChangeName=0\nModify=0\n") +
                  c.config);
    std::string pkg = Package("names.vusk", {{c.name, "1"}});
    RunResult r = Run({"list", "--json", pkg}, tool);
    EXPECT_EQ(r.Exit, 0) << c.name;
    // A null windowsJson means that both builds are expected to print the same text.
    std::string want =
        kWindows && c.windowsJson ? c.windowsJson : std::string(c.json);
    // The quote and the size after the name close the match, so a longer name cannot pass.
    EXPECT_NE(r.Out.find("{\"name\": \"" + want + "\", \"size\": 1"),
              std::string::npos)
        << c.config << c.name << "\n"
        << r.Out;
  }
  std::string pkg = Package("names.vusk", {{"tab\there\x01\x7F", "22"}});
  RunResult r = Run({"list", pkg});
  // On Linux the tab, 0x01 and 0x7F each show as '?'. On Windows the first two have already become
  // '_', which leaves only 0x7F to be replaced.
  const std::string shown = kWindows ? "tab_here_?" : "tab?here??";
  EXPECT_NE(r.Out.find("    " + shown + "\n"), std::string::npos) << r.Out;
  r = Run({"list", "-1", pkg});
  EXPECT_EQ(r.Out, shown + "\n");
  // Text mode on Windows: one CR before each LF, never two, never none.
  EXPECT_EQ(r.RawOut, shown + (kWindows ? "\r\n" : "\n"));

  std::string pkgJson;
  // The path appears inside a JSON string, so its backslashes are expected doubled.
  for (char c : pkg)
    pkgJson += c == '\\' ? std::string("\\\\") : std::string(1, c);
  r = Run({"list", Package("empty.vusk", {}), "--json"});
  // "names.vusk" and "empty.vusk" both have 10 characters; cutting that many leaves the folder
  // with its separator. Position 0 means the output must begin with this text.
  EXPECT_EQ(r.Out.find("{\n  \"package\": \"" +
                       pkgJson.substr(0, pkgJson.size() - 10) + "empty.vusk\""),
            0u)
      << r.Out;
  EXPECT_NE(r.Out.find("\"entries\": [],\n  \"count\": 0,\n  \"bytes\": 0,\n"
                       "  \"stored\": 0,\n  \"generated\": 0\n}\n"),
            std::string::npos)
      << r.Out;
}

}  // namespace
}  // namespace vusk::test
