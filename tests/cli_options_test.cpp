// What every command shares: NAMEs and the selection options, a package
// from standard input, open failures, usage, --module and --version.
#include "tests/cli_fixture.h"

namespace vusk::test {
namespace {

// list, test and extract select the same entries for the same NAMEs.
TEST_F(CliTest, NamePatternsSelectAsListed) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> selected;  // backslashed, in listing order
    const char* unused;                 // the one NAME reported, or ""
  };
  const std::vector<Entry> entries{
      {"Readme.txt", "hello"},
      {"Maps\\Deep\\Level.dat", "level"},
      {"Empty.txt", ""},
      {"Docs\\Note.txt", "note"},
      {"Docs\\Sub\\Deep.txt", "deep"},
      {"Docs2\\Other.txt", "other"},
  };
  const std::vector<Case> cases{
      {{"Maps/Deep/Level.dat", "Docs\\Note.txt"},
       {"Maps\\Deep\\Level.dat", "Docs\\Note.txt"},
       ""},
      {{"Docs/*"}, {"Docs\\Note.txt", "Docs\\Sub\\Deep.txt"}, ""},
      {{"Docs\\*"}, {"Docs\\Note.txt", "Docs\\Sub\\Deep.txt"}, ""},
      {{"Docs"}, {"Docs\\Note.txt", "Docs\\Sub\\Deep.txt"}, ""},
      {{"Docs/Sub"}, {"Docs\\Sub\\Deep.txt"}, ""},
      {{"*.txt"},
       {"Readme.txt", "Empty.txt", "Docs\\Note.txt", "Docs\\Sub\\Deep.txt",
        "Docs2\\Other.txt"},
       ""},
      {{"*/*/*"}, {"Maps\\Deep\\Level.dat", "Docs\\Sub\\Deep.txt"}, ""},
      {{"?eadme.txt"}, {"Readme.txt"}, ""},
      {{"[EM]*"}, {"Maps\\Deep\\Level.dat", "Empty.txt"}, ""},
      {{"[!EMD]*"}, {"Readme.txt"}, ""},
      {{"Docs?"}, {"Docs2\\Other.txt"}, ""},
      {{"[a-z]*"}, {}, "[a-z]*"},
      {{"readme.txt"}, {}, "readme.txt"},  // names are case-sensitive
      {{"Readme.txt", "Nope*"}, {"Readme.txt"}, "Nope*"},
  };
  std::string pkg = Package("six.vusk", entries);
  for (const Case& c : cases) {
    std::string err =
        *c.unused ? "vusk: " + pkg + ": " + c.unused + ": not in the package\n"
                  : "";
    ExpectSelects(pkg, {c.names, c.selected, err, true}, c.names[0]);
  }
}

// What the selection options and the character rules of NAMEs pick, the
// same in list, test and extract. A name stored in Windows-1252 is listed as
// UTF-8 on Linux and in the ANSI code page on Windows; either way '?' and a
// class take its 'é' as one character.
TEST_F(CliTest, SelectionOptionsAndCharacters) {
  struct Case {
    std::vector<std::string> args;           // options and NAMEs
    std::vector<std::string> selected;       // backslashed, in listing order
    const char* unused;                      // the one NAME reported, or ""
    bool everyCommand = false;               // also through test and extract
    const char* why = "not in the package";  // what is said of `unused`
  };
  const std::string cafe = kWindows ? "Caf\xE9.txt" : "Caf\xC3\xA9.txt";
  const std::vector<Entry> entries{
      {"Caf\xE9.txt", "accent"},         {"Cafe.txt", "plain"},
      {"Docs\\Note.txt", "note"},        {"Docs\\Sub\\Deep.txt", "deep"},
      {"Plain", "a file, not a folder"},
  };
  std::string list = scratch_.file("names.lst");
  writer::WriteBytes(list, "Plain\r\n\nDocs/Sub\n");
  const std::vector<Case> cases{
      {{"Caf?.txt"}, {cafe, "Cafe.txt"}, ""},
      {{"Caf\xC3\xA9.txt"}, {cafe}, ""},
      {{"Caf[\xC3\xA9].txt"}, {cafe}, ""},
      {{"Caf[\xC3\xA0-\xC3\xAA].txt"}, {cafe}, ""},
      {{"Caf[!\xC3\xA9].txt"}, {"Cafe.txt"}, "", true},
      {{"Caf??.txt"}, {}, "Caf??.txt"},
      {{"Docs/"}, {"Docs\\Note.txt", "Docs\\Sub\\Deep.txt"}, "", true},
      {{"D*s/"}, {"Docs\\Note.txt", "Docs\\Sub\\Deep.txt"}, ""},
      {{"Docs\\Sub\\"}, {"Docs\\Sub\\Deep.txt"}, ""},
      {{"Plain/"}, {}, "Plain/", true},
      {{"--exclude", "*.txt"}, {"Plain"}, "", true},
      {{"--exclude=Docs/Sub", "--exclude", "Caf*", "Docs"},
       {"Docs\\Note.txt"},
       "",
       true},
      {{"--exclude", "Docs", "Docs/Note.txt"},
       {},
       "Docs/Note.txt",
       true,
       "every entry it selects is excluded"},
      {{"--exclude", "Caf*", "Caf?.txt", "Plain"},
       {"Plain"},
       "Caf?.txt",
       false,
       "every entry it selects is excluded"},
      // Without a separator an exclude matches at any depth, as tar's does;
      // with one it is matched from the top.
      {{"--exclude", "Deep.txt", "Docs"}, {"Docs\\Note.txt"}, "", true},
      {{"--exclude", "Sub", "--exclude", "N*"},
       {cafe, "Cafe.txt", "Plain"},
       ""},
      {{"--exclude", "Sub/", "Docs"}, {"Docs\\Note.txt"}, ""},
      {{"--exclude", "Plain/", "Plain"}, {"Plain"}, ""},
      {{"--exclude", "Sub/Deep.txt", "Docs"},
       {"Docs\\Note.txt", "Docs\\Sub\\Deep.txt"},
       ""},
      {{"-T", list}, {"Docs\\Sub\\Deep.txt", "Plain"}, "", true},
      {{"--files-from", list, "Cafe.txt"},
       {"Cafe.txt", "Docs\\Sub\\Deep.txt", "Plain"},
       ""},
  };
  std::string pkg = Package("chars.vusk", entries);
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    std::string err =
        *c.unused ? "vusk: " + pkg + ": " + c.unused + ": " + c.why + "\n" : "";
    ExpectSelects(pkg, {c.args, c.selected, err, c.everyCommand}, label);
  }

  // Names from standard input, and a list that cannot be read.
  RunResult r = RunWithInput({"list", "-1", "-T", "-", pkg}, list);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, HostName("Docs\\Sub\\Deep.txt") + "\nPlain\n");
  std::string missing = scratch_.file("no-such.lst");
  r = Run({"test", "-T", missing, pkg});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk: " + missing + ": cannot read the names: " +
                       MissingFileReason() + "\n");
}

// "-" reads the package from standard input, for every command.
TEST_F(CliTest, PackageFromStandardInput) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  RunResult r = RunWithInput({"list", "-1", "-"}, pkg);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "Readme.txt\n" + HostName("Maps\\Deep\\Level.dat") +
                       "\nEmpty.txt\n");
  r = RunWithInput({"test", "-"}, pkg);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "-: checksum OK, 3 entries read\n");
  r = RunWithInput({"info", "-"}, pkg);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  r = RunWithInput({"extract", "-O", "-", "Readme.txt"}, pkg);
  EXPECT_EQ(r.RawOut, "hello");
  fs::path dest = scratch_.path() / "from-stdin";
  r = RunWithInput({"extract", "--verify", "-C", dest.string(), "-"}, pkg);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(FilesBelow(dest),
            (std::set<std::string>{"Readme.txt", "Maps/Deep/Level.dat",
                                   "Empty.txt"}));
  // What is not a package is refused as a file would be.
  std::string junk = scratch_.file("junk.bin");
  writer::WriteBytes(junk, "not a package at all");
  r = RunWithInput({"list", "-"}, junk);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err.rfind("vusk: -: ", 0), 0u) << r.Err;
#if !defined(_WIN32)
  // Through a pipe, which cannot be read twice.
  r = RunArgv({"sh", "-c",
               "cat " + QuoteArg(pkg) + " | " + QuoteArg(PlainTool().Tool()) +
                   " test -"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "-: checksum OK, 3 entries read\n");
#endif
}

// Standard input is bounded: a file is read where it is, whatever its
// size; a pipe is copied to a file in the temporary folder only as far as
// a package reaches, and refused beyond in one line.
TEST_F(CliTest, StandardInputIsBounded) {
  if (kWindows) GTEST_SKIP() << "sparse files and pipes of 2 GiB on Linux";
  constexpr uint64_t k2GiB = uint64_t{1} << 31;
  fs::path temp = scratch_.path() / "temp";
  fs::create_directories(temp);
  ScopedTemp scoped(temp.string());
  // A 3 GiB sparse file with a package's trailer at its end: read in
  // place, not copied and not refused.
  std::string big = scratch_.file("big.vusk");
  std::string pkg = writer::BuildPackage(ThreeEntries());
  writer::WriteBytes(big, "");
  fs::resize_file(big, 3 * (k2GiB / 2) - pkg.size());
  {
    std::ofstream f(big, std::ios::binary | std::ios::app);
    f << pkg;
  }
  RunResult r = RunWithInput({"info", "-"}, big);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("file size:        " + std::to_string(3 * (k2GiB / 2)) +
                       " bytes\n"),
            std::string::npos)
      << r.Out;
  EXPECT_TRUE(fs::is_empty(temp));
  fs::remove(big);
  // A pipe one byte longer than a package can be.
  r = RunArgv({"sh", "-c",
               "head -c " + std::to_string(k2GiB + 1) + " /dev/zero | " +
                   QuoteArg(PlainTool().Tool()) + " list -"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err,
            "vusk: -: standard input goes on past 2 GiB, where a package's "
            "positions end\n");
  EXPECT_TRUE(fs::is_empty(temp));
}

// Every command reports a package the module refuses in one line naming it,
// with the system's reason where there is one.
TEST_F(CliTest, OpenFailuresNameThePackage) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file at all
    int code;
    std::string reason;
  };
  writer::Options wrongMagic;
  wrongMagic.Magic = 0x12345678;
  writer::Options farDirectory;
  farDirectory.DirOffset = 1u << 30;  // past the end: the read fails
  writer::Options negativeDirectory;
  negativeDirectory.DirOffset = 0x80000000u;  // no signed position reaches it
  std::string cut = writer::BuildPackage(ThreeEntries());
  cut.resize(cut.size() - 7);  // a download that ended early
  std::vector<Case> cases{
      {"missing.vusk", "", E_EOPEN, MissingFileReason()},
      {"short.vusk", "tiny file", E_BAD_DATA, ""},
      {"damaged.vusk", writer::BuildPackage(ThreeEntries(), wrongMagic),
       E_UNKNOWN_FORMAT, "no trailer at its end; it may be cut short"},
      {"cut.vusk", cut, E_UNKNOWN_FORMAT,
       "no trailer at its end; it may be cut short"},
      {"far.vusk", writer::BuildPackage(ThreeEntries(), farDirectory), E_EREAD,
       ""},
      {"lost.vusk", writer::BuildPackage(ThreeEntries(), negativeDirectory),
       E_BAD_ARCHIVE, ""},
  };
  for (const Case& c : cases) {
    std::string path = scratch_.file(c.name);
    if (!c.bytes.empty()) writer::WriteBytes(path, c.bytes);
    for (const char* command : {"list", "test", "extract"}) {
      std::vector<std::string> args{command, path};
      if (std::string(command) == "extract") {
        args.push_back("-C");
        args.push_back(scratch_.file("never"));
      }
      RunResult r = Run(args);
      EXPECT_EQ(r.Exit, 1) << c.name << " " << command;
      EXPECT_EQ(r.Out, "") << c.name << " " << command;
      EXPECT_EQ(r.Err, "vusk: " + path + ": " + CodeText(c.code, c.reason))
          << c.name << " " << command;
    }
    EXPECT_FALSE(fs::exists(scratch_.file("never"))) << c.name;
  }
  // A folder: whichever code the module gives, the reason says what it is.
  for (const char* command : {"list", "test", "extract", "info"}) {
    RunResult r = Run({command, scratch_.path().string()});
    EXPECT_EQ(r.Exit, 1) << command;
    EXPECT_EQ(r.Err.rfind("vusk: " + scratch_.path().string() + ": ", 0), 0u)
        << r.Err;
    EXPECT_NE(r.Err.find(std::strerror(EISDIR)), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
  }
}

TEST_F(CliTest, UsageAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* out;  // expected at the start of stdout ("" for none)
    std::string err;  // the whole of stderr
  };
  std::string pkg = Package("three.vusk", ThreeEntries());
  std::vector<Case> cases{
      {{}, 2, "", "vusk: no command given\ntry 'vusk --help'\n"},
      {{"--help"}, 0, "usage: vusk [--module PATH] COMMAND", ""},
      {{"-h"}, 0, "usage: vusk [--module PATH] COMMAND", ""},
      {{"help", "extract"}, 0, "usage: vusk extract", ""},
      {{"list", "--help"}, 0, "usage: vusk list", ""},
      {{"extract", "-h"}, 0, "usage: vusk extract", ""},
      {{"test", pkg, "--help"}, 0, "usage: vusk test", ""},
      {{"info", "--help"}, 0, "usage: vusk info", ""},
      {{"frobnicate", pkg},
       2,
       "",
       "vusk: unknown command 'frobnicate'\ntry 'vusk --help'\n"},
      {{"list", "--bogus", pkg},
       2,
       "",
       "vusk: list: unknown option '--bogus'\ntry 'vusk list --help'\n"},
      {{"test", "-x", pkg},
       2,
       "",
       "vusk: test: unknown option '-x'\ntry 'vusk test --help'\n"},
      {{"test", "-qx", pkg},
       2,
       "",
       "vusk: test: unknown option '-x'\ntry 'vusk test --help'\n"},
      {{"extract", pkg, "--json"},
       2,
       "",
       "vusk: extract: unknown option '--json'\ntry 'vusk extract --help'\n"},
      {{"info", "-1", pkg},
       2,
       "",
       "vusk: info: unknown option '-1'\ntry 'vusk info --help'\n"},
      {{"list"},
       2,
       "",
       "vusk: list: no PACKAGE given\ntry 'vusk list --help'\n"},
      {{"info", pkg, pkg},
       2,
       "",
       "vusk: info: unexpected argument '" + pkg +
           "'\ntry 'vusk info --help'\n"},
      {{"extract", pkg, "-C"},
       2,
       "",
       "vusk: extract: -C needs a value\ntry 'vusk extract --help'\n"},
      {{"extract", pkg, "-O", "-C", "x"},
       2,
       "",
       "vusk: extract: -O writes to standard output, not below -C\n"
       "try 'vusk extract --help'\n"},
      {{"extract", pkg, "-qv"},
       2,
       "",
       "vusk: extract: -q and -v exclude each other\n"
       "try 'vusk extract --help'\n"},
      {{"list", "-1", "--json", pkg},
       2,
       "",
       "vusk: list: -1 and --json exclude each other\n"
       "try 'vusk list --help'\n"},
      {{"list", pkg, "--module"},
       2,
       "",
       "vusk: --module needs a PATH\ntry 'vusk --help'\n"},
      {{"--modul", "x"},
       2,
       "",
       "vusk: unknown option '--modul'\ntry 'vusk --help'\n"},
      {{"extract", "--strip-components", "x", pkg},
       2,
       "",
       "vusk: extract: --strip-components: not a count of folders: 'x'\n"
       "try 'vusk extract --help'\n"},
      {{"list", "--strip-components=1", pkg},
       2,
       "",
       "vusk: list: unknown option '--strip-components=1'\n"
       "try 'vusk list --help'\n"},
      {{"test", "-T", "-", "-"},
       2,
       "",
       "vusk: test: standard input can be read only once\n"
       "try 'vusk test --help'\n"},
      {{"help"}, 0, "usage: vusk [--module PATH] COMMAND", ""},
  };
  for (const Case& c : cases) {
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    for (size_t i = 1; i < c.args.size(); ++i) label += " " + c.args[i];
    RunResult r = Run(c.args);
    EXPECT_EQ(r.Exit, c.exit) << label;
    EXPECT_EQ(r.Out.rfind(c.out, 0), 0u) << label << "\n" << r.Out;
    if (*c.out == '\0') {
      EXPECT_EQ(r.Out, "") << label;
    }
    EXPECT_EQ(r.Err, c.err) << label;
  }
}

TEST_F(CliTest, ModuleOptionAndVersion) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  // A module with default settings lists its script entry first: proof that
  // --module, not the module beside the tool, was loaded.
  static const ToolCopy* defaults = new ToolCopy("");
  RunResult r = Run({"--module", defaults->Module(), "list", pkg});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("  * " + HostName(kScriptName) + "\n"),
            std::string::npos)
      << r.Out;
  r = Run({"list", pkg});
  EXPECT_EQ(r.Out.find("VUSK.bat"), std::string::npos) << r.Out;

  r = Run({"--version"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out.rfind(std::string("vusk ") + VUSK_VERSION +
                            "\nmodule: " + PlainTool().Module() + "\n",
                        0),
            0u)
      << r.Out;
  if (kWindows) {
    EXPECT_NE(r.Out.find("module version record:\n  version "),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find(std::string("  FileVersion: ") + VUSK_VERSION + "\n"),
              std::string::npos)
        << r.Out;
  } else {
    EXPECT_EQ(r.Out.find("record"), std::string::npos) << r.Out;
  }
  r = Run({"--module", defaults->Module(), "--version"});
  EXPECT_NE(r.Out.find("module: " + defaults->Module() + "\n"),
            std::string::npos)
      << r.Out;

  std::string missing = scratch_.file("no-such-module.wcx");
  r = Run({"list", pkg, "--module=" + missing});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err.rfind("vusk: cannot load the module " + missing + ": ", 0),
            0u)
      << r.Err;
  EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
  r = Run({"--version", "--module", missing});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Out.find("module: " + missing + " (cannot be loaded)\n"),
            std::string::npos)
      << r.Out;
}

// Paths outside the ANSI code page: vusk.exe takes them from its wide
// command line and hands the module their short (8.3) forms.
TEST_F(CliTest, PathsOutsideTheAnsiCodePage) {
  fs::path folder = scratch_.path() / fs::path(u8"\u6570\u636e");
  fs::create_directories(folder);
  fs::path pkg = folder / fs::path(u8"\u5305.vusk");
  {
    std::ofstream f(pkg, std::ios::binary);
    std::string bytes = writer::BuildPackage(ThreeEntries());
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::path dest = scratch_.path() / fs::path(u8"\u8f93\u51fa") / "sub";
  RunResult r = Run({"list", "-1", Utf8(pkg)});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "Readme.txt\n" + HostName("Maps\\Deep\\Level.dat") +
                       "\nEmpty.txt\n");
  r = Run({"extract", Utf8(pkg), "-C", Utf8(dest)});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(FilesBelow(dest),
            (std::set<std::string>{"Readme.txt", "Maps/Deep/Level.dat",
                                   "Empty.txt"}));
  r = Run({"test", Utf8(pkg)});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // A missing one has no short form either: one line, the module's code.
  r = Run({"list", Utf8(folder / fs::path(u8"\u65e0.vusk"))});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("cannot open the package: "), std::string::npos)
      << r.Err;
  EXPECT_EQ(r.Err.find(" (code 15)\n"), r.Err.size() - 11) << r.Err;
  r = Run({"list", "--json", Utf8(pkg)});
  std::string folderJson = "\\u6570\\u636e";
  EXPECT_NE(
      r.Out.find(folderJson + (kWindows ? "\\\\" : "/") + "\\u5305.vusk\""),
      std::string::npos)
      << r.Out;
}

// Output lost on a full disk: every command says so in one line and fails.
TEST_F(CliTest, FullStandardOutputFailsEveryCommand) {
  if (kWindows || !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string pkg = Package("p.vusk", ThreeEntries());
  const std::vector<std::vector<std::string>> commands = {
      {"list", pkg},          {"list", "-1", pkg},     {"list", "--json", pkg},
      {"info", pkg},          {"info", "--json", pkg}, {"test", pkg},
      {"extract", "-O", pkg}, {"--version"},           {"help"},
      {"list", "--help"}};
  const std::string reason = std::strerror(ENOSPC);
  for (const auto& args : commands) {
    std::vector<std::string> argv{PlainTool().Tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string errPath = scratch_.file("stderr.txt");
    int exit = Spawn(argv, "/dev/null", "/dev/full", errPath);
    std::string err = writer::ReadBytes(errPath);
    std::string label = args[0] + (args.size() > 2 ? " " + args[1] : "");
    EXPECT_EQ(exit, 1) << label;
    EXPECT_EQ(err.rfind("vusk: ", 0), 0u) << label << ": " << err;
    EXPECT_NE(err.find("cannot write to standard output: " + reason + "\n"),
              std::string::npos)
        << label << ": " << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << label << ": " << err;
  }
}

#if defined(_WIN32)
// Mounting needs FUSE: the Windows build says so and fails.
TEST_F(CliTest, MountIsLinuxOnly) {
  for (std::string command : {"mount", "umount"}) {
    RunResult r = Run({command, "a.vusk", scratch_.path().string()});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("vusk: " + command + ": mounting is Linux-only"),
              std::string::npos)
        << r.Err;
  }
}
#endif

}  // namespace
}  // namespace vusk::test
