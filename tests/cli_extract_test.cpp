// `vusk extract`: where files go, what they hold, and what is refused.
#include "tests/cli_fixture.h"

namespace vusk::test {
namespace {

// --here: a new folder beside the package, named after it, a free name
// found as the desktop's archive tools find one; made only for something
// to write.
TEST_F(CliTest, ExtractHere) {
  ScratchDir dir;
  std::string pkg = Package("My Pack.VUSK", ThreeEntries());
  std::string beside = (dir.path() / "My Pack.VUSK").string();
  fs::copy_file(pkg, beside);
  auto folder = [&](const char* name) { return (dir.path() / name).string(); };
  for (const char* name : {"My Pack", "My Pack (2)", "My Pack (4)"}) {
    if (std::string(name) == "My Pack (4)") {
      writer::WriteBytes(folder("My Pack (3)"), "a file takes the name too");
    }
    RunResult r = Run({"extract", "--here", beside});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "extracted into " + folder(name) + "\n");
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(FilesBelow(folder(name)),
              (std::set<std::string>{"Readme.txt", "Maps/Deep/Level.dat",
                                     "Empty.txt"}))
        << name;
  }
  RunResult r = Run({"extract", "--here", "-q", beside, "Nope"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_FALSE(fs::exists(folder("My Pack (5)")));
  r = Run({"extract", "--here", "-q", beside});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(fs::exists(folder("My Pack (5)") + "/Readme.txt"));
}

#if !defined(_WIN32)
// --ask-folder, as Extract To runs it: the folder the desktop's dialog
// answers, nothing when it is cancelled, a line when there is no dialog,
// and a damaged package refused before anything is asked.
TEST_F(CliTest, ExtractAsksForTheFolder) {
  ScratchDir dir;
  std::string pkg = Package("Asked.vusk", ThreeEntries());
  std::string damaged = (dir.path() / "Cut.vusk").string();
  writer::WriteBytes(damaged, std::string(100, 'x'));
  fs::path bin = dir.path() / "bin", none = dir.path() / "none";
  fs::create_directories(bin);
  fs::create_directories(none);
  std::string asked = (dir.path() / "asked.txt").string();
  std::string zenity = (bin / "zenity").string();
  // The dialog stand-in answers with the folder named in answer.txt, or is
  // cancelled without one.
  writer::WriteBytes(zenity, "#!/bin/sh\necho \"$@\" >>'" + asked + "'\nf='" +
                                 (dir.path() / "answer.txt").string() +
                                 "'\n[ -e \"$f\" ] || exit 1\ncat \"$f\"\n");
  fs::permissions(zenity, fs::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  std::string keep = oldPath ? oldPath : "/usr/bin:/bin";
  struct Case {
    const char* Name;
    std::string Package;
    const fs::path& Path;
    const char* Answer;  // the chosen folder below the scratch; null: cancel
    int Exit;
    const char* Says;
    bool Asks;
  } cases[] = {
      {"chosen", pkg, bin, "chosen", 0, "", true},
      {"cancelled", pkg, bin, nullptr, 0, "", true},
      {"no dialog", pkg, none, "chosen2", 1, "neither zenity nor kdialog",
       false},
      {"damaged", damaged, bin, "chosen3", 1, "not a VUSK package", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(asked);
    fs::remove(dir.path() / "answer.txt");
    if (c.Answer != nullptr) {
      writer::WriteBytes((dir.path() / "answer.txt").string(),
                         (dir.path() / c.Answer).string() + "\n");
    }
    // The stand-in first, and the programs it runs.
    std::string path =
        c.Path.string() + (&c.Path == &bin ? ":/usr/bin:/bin" : "");
    setenv("PATH", path.c_str(), 1);
    RunResult r = Run({"extract", "--ask-folder", "-q", c.Package});
    setenv("PATH", keep.c_str(), 1);
    EXPECT_EQ(r.Exit, c.Exit) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    EXPECT_EQ(fs::exists(asked), c.Asks);
    if (c.Asks) {
      // Started in the package's folder, titled by it.
      std::string args = writer::ReadBytes(asked);
      EXPECT_NE(args.find("--title=Extract Asked to"), std::string::npos)
          << args;
      EXPECT_NE(args.find("--filename=" +
                          fs::path(c.Package).parent_path().string() + "/"),
                std::string::npos)
          << args;
    }
    if (c.Answer != nullptr) {
      EXPECT_EQ(fs::exists(dir.path() / c.Answer / "Readme.txt"), c.Exit == 0);
    }
  }
  EXPECT_EQ(Run({"extract", "--ask-folder", "-C", "x", pkg}).Exit, 2);
}
#endif

TEST_F(CliTest, StripComponents) {
  struct Case {
    const char* count;
    std::set<std::string> files;
  };
  const Case cases[] = {
      {"0", {"Readme.txt", "Maps/Deep/Level.dat", "Empty.txt"}},
      {"1", {"Deep/Level.dat"}},
      {"2", {"Level.dat"}},
      {"3", {}},
  };
  std::string pkg = Package("three.vusk", ThreeEntries());
  for (const Case& c : cases) {
    ScratchDir out;
    RunResult r = Run(
        {"extract", "--strip-components", c.count, pkg, "-C", out.file("x")});
    EXPECT_EQ(r.Exit, 0) << c.count << r.Err;
    EXPECT_EQ(r.Err, "") << c.count;
    if (!c.files.empty()) {
      EXPECT_EQ(FilesBelow(out.path() / "x"), c.files) << c.count;
    }
    r = Run({"extract", "-O", "--strip-components", c.count, pkg});
    EXPECT_EQ(r.Exit, 0) << c.count;
    EXPECT_EQ(r.RawOut.size(),
              c.files.count("Readme.txt") * 5 + (c.files.size() ? 70000 : 0))
        << c.count;
  }
}

TEST_F(CliTest, ExtractVerifiesTheBodyFirst) {
  writer::Options damaged;
  damaged.Crc = 0x12345678;
  std::string bad = Package("bad.vusk", ThreeEntries(), damaged);
  std::string body = writer::BuildPackage(ThreeEntries());
  uint32_t crc = Crc32Update(body.data(), body.size() - 20, 0);
  char want[128];
  std::snprintf(want, sizeof(want),
                ": body checksum mismatch: the trailer stores 0x12345678, "
                "the body has 0x%08X\n",
                crc);
  fs::path dest = scratch_.path() / "never";
  for (bool toStdout : {false, true}) {
    std::vector<std::string> args{"extract", "--verify", bad};
    if (toStdout) {
      args.push_back("-O");
    } else {
      args.insert(args.end(), {"-C", dest.string()});
    }
    RunResult r = Run(args);
    EXPECT_EQ(r.Exit, 1) << toStdout;
    EXPECT_EQ(r.RawOut, "") << toStdout;
    EXPECT_EQ(r.Err, "vusk: " + bad + want) << toStdout;
  }
  EXPECT_FALSE(fs::exists(dest));
  // Without --verify the module, as vusk.cfg sets it, does not look.
  EXPECT_EQ(Run({"extract", bad, "-C", dest.string()}).Exit, 0);
  std::string good = Package("good.vusk", ThreeEntries());
  RunResult r = Run({"extract", "--verify", "-O", good, "Readme.txt"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.RawOut, "hello");
}

// Temporary files that interrupted runs left under the tool's pattern are
// removed from the folders a later run writes in, and counted; one that a
// running vusk holds stays, and so does anything of another pattern.
TEST_F(CliTest, ExtractRemovesStaleTemporaryFiles) {
  std::string pkg = Package("p.vusk", {{"a.txt", "a"}, {"sub\\b.txt", "b"}});
  fs::path out = scratch_.path() / "out";
  fs::create_directories(out / "sub");
  const std::string stale[] = {(out / ".vusk-0123abcd.tmp").string(),
                               (out / "sub" / ".vusk-89abcdef.tmp").string()};
  const std::string held = (out / "sub" / ".vusk-00000001.tmp").string();
  const std::string other = (out / ".vusk-notours.tmp").string();
  for (const std::string& f : {stale[0], stale[1], held, other}) {
    writer::WriteBytes(f, "left");
  }
#if defined(_WIN32)
  // As vusk holds its own: without delete sharing.
  HANDLE h = CreateFileA(held.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
#else
  // As vusk holds its own: locked.
  int fd = open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
#endif
  RunResult r = Run({"extract", "-C", out.string(), pkg});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "vusk: " + pkg +
                       ": removed 2 temporary files that an interrupted run "
                       "left\n");
  for (const std::string& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(writer::ReadBytes((out / "sub" / "b.txt").string()), "b");
#if defined(_WIN32)
  CloseHandle(h);
#else
  close(fd);
#endif
  // Once none is left, nothing is said; -q says nothing anyway.
  r = Run({"extract", "-C", out.string(), pkg});
  EXPECT_EQ(r.Err, "vusk: " + pkg +
                       ": removed 1 temporary file that an interrupted run "
                       "left\n");
  writer::WriteBytes(stale[0], "left");
  r = Run({"extract", "-q", "-C", out.string(), pkg});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_FALSE(fs::exists(stale[0]));
}

TEST_F(CliTest, ExtractWritesEveryEntryByteForByte) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  fs::path dest = scratch_.path() / "out" / "new" / "deeper";
  RunResult r = Run({"extract", pkg, "-C", dest.string()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "");  // no terminal, no -v: no progress
  EXPECT_EQ(FilesBelow(dest),
            (std::set<std::string>{"Readme.txt", "Maps/Deep/Level.dat",
                                   "Empty.txt"}));
  // Each file carries the time the listing shows: the package's.
  auto packageTime =
      std::chrono::floor<std::chrono::seconds>(fs::last_write_time(pkg));
  for (const Entry& e : ThreeEntries()) {
    fs::path file = dest / HostName(e.Name);
    EXPECT_EQ(writer::ReadBytes(file.string()), e.Data) << e.Name;
    EXPECT_EQ(
        std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file)),
        packageTime)
        << e.Name;
  }

  // Again over the same folder: files are replaced, folders reused; -v
  // names each file as it is written.
  writer::WriteBytes((dest / "Readme.txt").string(), "changed locally");
  r = Run({"extract", pkg, "-C" + dest.string(), "-v"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "Readme.txt\n" + HostName("Maps\\Deep\\Level.dat") +
                       "\nEmpty.txt\n");
  EXPECT_EQ(writer::ReadBytes((dest / "Readme.txt").string()), "hello");

  // -k leaves what exists; -q keeps quiet.
  writer::WriteBytes((dest / "Readme.txt").string(), "changed locally");
  fs::remove(dest / "Empty.txt");
  r = Run({"extract", "-kq", pkg, "--directory=" + dest.string()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out + r.Err, "");
  EXPECT_EQ(writer::ReadBytes((dest / "Readme.txt").string()),
            "changed locally");
  EXPECT_TRUE(fs::exists(dest / "Empty.txt"));
  r = Run({"extract", "--keep-old-files", "-v", pkg, "-C", dest.string()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");  // nothing written
}

// -O: the selected entries' bytes, in listing order, and nothing else.
TEST_F(CliTest, ExtractToStandardOutput) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  std::string level = ThreeEntries()[1].Data;
  fs::path temp = scratch_.path() / "temp";
  fs::create_directories(temp);
  ScopedTemp scoped(temp.string());
  RunResult r =
      Run({"extract", "-O", pkg, "Empty.txt", "Readme.txt", "Maps/*"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(r.RawOut == "hello" + level) << r.RawOut.size();
  EXPECT_TRUE(fs::is_empty(temp));  // its scratch files are gone

  r = Run({"extract", "--to-stdout", "-v", pkg});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_TRUE(r.RawOut == "hello" + level) << r.RawOut.size();
  EXPECT_EQ(r.Err, "Readme.txt\n" + HostName("Maps\\Deep\\Level.dat") +
                       "\nEmpty.txt\n");

  static const ToolCopy* defaults = new ToolCopy("");
  r = Run({"extract", "-O", pkg, "System/*"}, *defaults);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.RawOut.size(), ScriptSize(4));
  EXPECT_NE(r.RawOut.find("VUSK"), std::string::npos) << r.RawOut;

  r = Run({"extract", "-O", pkg, "Nope.txt"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.RawOut, "");
  EXPECT_EQ(r.Err, "vusk: " + pkg + ": Nope.txt: not in the package\n");
}

// Whatever a package's names say, nothing is written outside the folder.
TEST_F(CliTest, ExtractKeepsHostileNamesInside) {
  std::string pkg = Package("hostile.vusk", {
                                                {"..\\..\\evil.txt", "e"},
                                                {"C:\\Windows\\win.txt", "w"},
                                                {"\\rooted.txt", "r"},
                                                {"a\\..\\..\\b.txt", "b"},
                                                {"/etc/passwd.txt", "p"},
                                            });
  fs::path outer = scratch_.path() / "outer";
  fs::path dest = outer / "dest";
  RunResult r = Run({"extract", pkg, "-C", dest.string()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(FilesBelow(dest),
            (std::set<std::string>{"evil.txt", "Windows/win.txt", "rooted.txt",
                                   "a/b.txt", "etc/passwd.txt"}));
  EXPECT_EQ(FilesBelow(outer).size(), 5u);
  EXPECT_EQ(FilesBelow(scratch_.path()).size(), 6u);  // those and the package
}

TEST_F(CliTest, ExtractCarriesOnAfterFailedEntries) {
  Entry broken{"Broken.bin", "xyz"};
  broken.Size = 1000000;  // runs past the end of the package
  std::string pkg = Package(
      "broken.vusk", {{"First.txt", "first"}, broken, {"Last.txt", "last"}});
  fs::path dest = scratch_.path() / "partial";
  RunResult r = Run({"extract", pkg, "-C", dest.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, EndsEarly(pkg + ": Broken.bin") + "vusk: " + pkg +
                       ": 1 of 3 entries failed\n");
  EXPECT_EQ(writer::ReadBytes((dest / "First.txt").string()), "first");
  EXPECT_EQ(writer::ReadBytes((dest / "Last.txt").string()), "last");
  // -O goes on the same way, and both stop at the first with
  // --stop-on-error.
  r = Run({"extract", "-O", pkg});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.RawOut, "firstlast");
  EXPECT_EQ(r.Err, EndsEarly(pkg + ": Broken.bin") + "vusk: " + pkg +
                       ": 1 of 3 entries failed\n");
  r = Run({"extract", "-O", "--stop-on-error", pkg});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.RawOut, "first");
  EXPECT_EQ(r.Err, EndsEarly(pkg + ": Broken.bin"));
  fs::path stopped = scratch_.path() / "stopped";
  r = Run({"extract", "--stop-on-error", pkg, "-C", stopped.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, EndsEarly(pkg + ": Broken.bin"));
  EXPECT_FALSE(fs::exists(stopped / "Last.txt"));

  // A file where a folder must go, a folder where a file must go, a file
  // where -C's folder must go: each with the system's reason, and every
  // entry that can be written is.
  std::string good = Package("good.vusk", ThreeEntries());
  fs::path blocked = scratch_.path() / "blocked";
  fs::create_directories(blocked / "Readme.txt");
  writer::WriteBytes((blocked / "Maps").string(), "in the way");
  // The folder named is the one in the way.
  std::string folderLine = "vusk: " + good + ": " +
                           HostName("Maps\\Deep\\Level.dat") +
                           ": cannot create the folder " + blocked.string() +
                           kSep + "Maps: " + std::strerror(ENOTDIR) + "\n";
  r = Run({"extract", good, "-C", blocked.string(), "Maps"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, folderLine + "vusk: " + good + ": 1 of 1 entry failed\n");
  r = Run({"extract", good, "-C", blocked.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk: " + good +
                       ": Readme.txt: " + DescribeResult(E_EWRITE) + ": " +
                       // A folder in the way: Windows calls it a denied access.
                       (kWindows ? std::string("Access denied")
                                 : std::string(std::strerror(EISDIR))) +
                       " (code 19)\n" + folderLine + "vusk: " + good +
                       ": 2 of 3 entries failed\n");
  EXPECT_EQ(writer::ReadBytes((blocked / "Empty.txt").string()), "");
  std::string under = (blocked / "Maps" / "x").string();
  r = Run({"extract", good, "-C", under});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(
      r.Err.rfind(
          "vusk: " + good + ": cannot create the folder " + under + ": ", 0),
      0u)
      << r.Err;
}

// A failed entry takes away the folders the run made for it, deepest first,
// and only those: a folder that existed, or that holds a file placed by the
// run, stays.
TEST_F(CliTest, FailedEntryLeavesNoFoldersMadeForIt) {
  auto broken = [](const std::string& name) {
    Entry e{name, "xyz"};
    e.Size = 1000000;  // runs past the end of the package
    return e;
  };
  std::string pkg = Package("folders.vusk", {broken("A\\B\\C\\Broken.bin"),
                                             broken("Old\\Sub\\Broken.bin"),
                                             {"D\\Good.txt", "good"},
                                             broken("D\\E\\F\\Broken.bin"),
                                             {"G\\Last.txt", "last"}});
  fs::path dest = scratch_.path() / "made";
  fs::create_directories(dest / "Old");
  RunResult r = Run({"extract", pkg, "-C", dest.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err,
            EndsEarly(pkg + ": " + HostName("A\\B\\C\\Broken.bin")) +
                EndsEarly(pkg + ": " + HostName("Old\\Sub\\Broken.bin")) +
                EndsEarly(pkg + ": " + HostName("D\\E\\F\\Broken.bin")) +
                "vusk: " + pkg + ": 3 of 5 entries failed\n");
  std::set<std::string> folders;
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    if (e.is_directory()) {
      folders.insert(fs::relative(e.path(), dest).generic_string());
    }
  }
  EXPECT_EQ(folders, (std::set<std::string>{"D", "G", "Old"}));
  EXPECT_EQ(FilesBelow(dest),
            (std::set<std::string>{"D/Good.txt", "G/Last.txt"}));

  // -C's own folders and --here's are made for the first entry: while no
  // entry has been placed, a failed one takes them away too.
  ScratchDir beside;
  std::string bad = (beside.path() / "bad.vusk").string();
  writer::WriteBytes(
      bad, writer::BuildPackage({broken("One.bin"), broken("Sub\\Two.bin")}));
  fs::path fresh = beside.path() / "fresh" / "deeper";
  r = Run({"extract", "-q", bad, "-C", fresh.string() + kSep});
  EXPECT_EQ(r.Exit, 1);
  r = Run({"extract", "-q", "--here", bad});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(beside.path())) {
    left.insert(e.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"bad.vusk"}));
  // A later entry that is placed makes them again.
  writer::WriteBytes(
      bad, writer::BuildPackage({broken("One.bin"), {"Two.txt", "two"}}));
  r = Run({"extract", "-q", bad, "-C", fresh.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(FilesBelow(beside.path() / "fresh"),
            (std::set<std::string>{"deeper/Two.txt"}));
}

#if defined(_WIN32)
// Every path that fits as a file's own name extracts, whatever room its
// folder leaves for the tool's temporary name; one that cannot fit is
// refused by its length, before a folder is made for it.
TEST_F(CliTest, LongPathsOnWindows) {
  fs::path dest = fs::absolute(scratch_.path() / "long");
  fs::create_directories(dest);
  size_t base = dest.wstring().size();
  // Folders below -C that bring the folder's full path to 247 characters,
  // the most a folder Windows creates may have: a file of 1 to 11
  // characters fits there, the tool's temporary name (18) does not.
  auto folderOf = [&](char c) {
    std::string f(247 - base - 1, c);
    for (size_t i = 50; i + 1 < f.size(); i += 51) f[i] = '\\';
    return f;
  };
  std::string deep = folderOf('d');
  std::string wide = folderOf('w');
  ASSERT_EQ(base + 1 + deep.size(), 247u);
  ASSERT_LT(deep.size() + 2, 256u);
  std::string tooLong = wide + "\\" + std::string(13, 'n');  // 261
  std::string pkg = Package("long.vusk", {{deep + "\\x", "one"},
                                          {deep + "\\0123456789", "ten"},
                                          {tooLong, "none"}});
  RunResult r = Run({"extract", pkg, "-C", dest.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk: " + pkg + ": " + tooLong +
                       ": cannot extract: its path would be 261 characters "
                       "long, and Windows takes at most 259\n" +
                       "vusk: " + pkg + ": 1 of 3 entries failed\n");
  fs::path folder = dest / deep;
  EXPECT_EQ(writer::ReadBytes((folder / "x").string()), "one");
  EXPECT_EQ(writer::ReadBytes((folder / "0123456789").string()), "ten");
  EXPECT_FALSE(fs::exists(dest / wide.substr(0, wide.find('\\'))));
  EXPECT_EQ(FilesBelow(dest).size(), 2u);
  // With that folder as -C there is no shorter folder above: the temporary
  // takes a name as short as the room left.
  pkg = Package("short.vusk", {{"y", "why"}, {"0123456789", "ten"}});
  r = Run({"extract", pkg, "-C", folder.string()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(writer::ReadBytes((folder / "y").string()), "why");
  EXPECT_EQ(FilesBelow(folder),
            (std::set<std::string>{"0123456789", "x", "y"}));
  // A folder of 257 characters has room for names of one character only:
  // each of the 16 that a one-character temporary may take extracts, the
  // last one under its own name as its temporary.
  fs::path full = folder / std::string(257 - folder.wstring().size() - 1, 'f');
  ASSERT_EQ(full.wstring().size(), 257u);
  fs::create_directories(full);
  std::vector<Entry> hex;
  for (char c : std::string("0123456789abcdef")) {
    hex.push_back({std::string(1, c), std::string(3, c)});
  }
  hex.push_back({"zz", "too long"});
  pkg = Package("hex.vusk", hex);
  r = Run({"extract", pkg, "-C", full.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk: " + pkg +
                       ": zz: cannot extract: its path would be 260 "
                       "characters long, and Windows takes at most 259\n" +
                       "vusk: " + pkg + ": 1 of 17 entries failed\n");
  std::set<std::string> files = FilesBelow(full);
  EXPECT_EQ(files.size(), 16u);
  for (const Entry& e : hex) {
    if (e.Name != "zz") {
      EXPECT_EQ(writer::ReadBytes((full / e.Name).string()), e.Data);
    }
  }
}
#endif

// The tool's own containment check, behind the module's name cleaning: a
// stand-in module hands it names the real one never reports.
TEST_F(CliTest, ExtractRefusesNamesLeavingTheFolder) {
  struct Case {
    const char* name;
    bool windowsOnly;
  };
  const Case cases[] = {
      {"../escape.txt", false},
      {"a/../../escape.txt", false},
      {"a\\..\\..\\escape.txt", false},
      {"/rooted.txt", false},
      {"\\rooted.txt", false},
      {"", false},
      {"a//b.txt", false},
      {"./a.txt", false},
      {"..", false},
      {"C:escape.txt", true},
      {"a\\...\\b.txt", true},
      {"notes.txt:stream", true},
  };
  std::string fake = host::ExecutableDir() + kFakeModuleName;
  for (const Case& c : cases) {
    if (c.windowsOnly && !kWindows) continue;
    ScratchDir place;
    std::string pkg = place.file("names.txt");
    writer::WriteBytes(pkg,
                       std::string("first.txt\n") + c.name + "\nlast.txt\n");
    fs::path dest = place.path() / "outer" / "dest";
    RunResult r = Run({"--module", fake, "extract", pkg, "-C", dest.string()});
    EXPECT_EQ(r.Exit, 1) << c.name;
    EXPECT_EQ(r.Err, "vusk: " + pkg + ": " +
                         (*c.name ? std::string(c.name) + ": " : "") +
                         "unsafe name, refusing to extract\nvusk: " + pkg +
                         ": 1 of 3 entries failed\n")
        << c.name;
    EXPECT_EQ(FilesBelow(place.path()),
              (std::set<std::string>{"names.txt", "outer/dest/first.txt",
                                     "outer/dest/last.txt"}))
        << c.name;
  }
  // Names that merely look odd are still written where they say.
  ScratchDir place;
  std::string pkg = place.file("names.txt");
  writer::WriteBytes(pkg, "..a\n.hidden\nx..y/..z\n");
  RunResult r = Run({"--module", fake, "extract", pkg, "-C", place.file("d")});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(FilesBelow(place.path() / "d"),
            (std::set<std::string>{"..a", ".hidden", "x..y/..z"}));
}

// A file that does not hold the bytes the module reported writing is never
// given the entry's name, nor copied to standard output.
TEST_F(CliTest, ExtractRefusesAFileWithoutItsBytes) {
  std::string fake = host::ExecutableDir() + kFakeModuleName;
  ScratchDir place;
  std::string pkg = place.file("names.txt");
  writer::WriteBytes(pkg, "a.txt\nb.txt\tshort\nc.txt\n");
  const std::string why =
      kWindows ? "the written file does not hold the entry's bytes"
               : "the temporary file was replaced by another "
                 "while it was written";
  const std::string err = "vusk: " + pkg +
                          ": b.txt: " + CodeText(E_EWRITE, why) +
                          "vusk: " + pkg + ": 1 of 3 entries failed\n";
  RunResult r = Run({"--module", fake, "extract", pkg, "-C", place.file("d")});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, err);
  EXPECT_EQ(FilesBelow(place.path() / "d"),
            (std::set<std::string>{"a.txt", "c.txt"}));
  r = Run({"--module", fake, "extract", "-O", pkg});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.RawOut, "xx");
  EXPECT_NE(r.Err.find("b.txt"), std::string::npos) << r.Err;
}

// A file name in -C that is a link, or has other hard links, is replaced by
// the entry: the file it shares its bytes with keeps them.
TEST_F(CliTest, ExtractReplacesLinkedFilesNeverWritesThroughThem) {
  std::string data = RandomBytes(5000, 9);
  std::string pkg = Package("p.vusk", {{"big.txt", data}, {"small.txt", "s"}});
  struct LinkCase {
    const char* label;
    bool (*make)(const fs::path& target, const fs::path& link);
  };
  const LinkCase cases[] = {
      {"symlink",
       [](const fs::path& t, const fs::path& l) {
         std::error_code ec;
         fs::create_symlink(t, l, ec);
         return !ec;
       }},
      {"hard link", [](const fs::path& t, const fs::path& l) {
         std::error_code ec;
         fs::create_hard_link(t, l, ec);
         return !ec;
       }}};
  for (const LinkCase& c : cases) {
    ScratchDir place;
    fs::path d = place.path() / "d";
    fs::create_directories(d);
    std::string victim = place.file("victim.txt");
    writer::WriteBytes(victim, "victim");
    if (!c.make(victim, d / "big.txt")) continue;  // no such link here
    RunResult r = Run({"extract", "-C", d.string(), pkg});
    EXPECT_EQ(r.Exit, 0) << c.label << ": " << r.Err;
    EXPECT_EQ(writer::ReadBytes(victim), "victim") << c.label;
    EXPECT_FALSE(fs::is_symlink(d / "big.txt")) << c.label;
    EXPECT_EQ(writer::ReadBytes((d / "big.txt").string()), data) << c.label;
    EXPECT_EQ(FilesBelow(d), (std::set<std::string>{"big.txt", "small.txt"}))
        << c.label;
  }
}

// A folder below -C that is a symbolic link is not extracted through: that
// entry gets one error line, the others are written, the status is 1. -C
// itself may be a link.
TEST_F(CliTest, ExtractRefusesSymlinkedFoldersAndGoesOn) {
  std::string pkg = Package(
      "p.vusk",
      {{"link\\inside.txt", "in"}, {"a.txt", "a"}, {"real\\b.txt", "b"}});
  ScratchDir place;
  fs::path d = place.path() / "d";
  fs::path elsewhere = place.path() / "elsewhere";
  fs::create_directories(d);
  fs::create_directories(elsewhere);
  std::error_code ec;
  fs::create_directory_symlink(elsewhere, d / "link", ec);
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
  RunResult r = Run({"extract", "-C", d.string(), pkg});
  EXPECT_EQ(r.Exit, 1);
  std::string linkPath = (d / "link").string();
  EXPECT_EQ(r.Err, "vusk: " + pkg + ": " + HostName("link\\inside.txt") +
                       ": cannot extract through the symbolic link " +
                       linkPath + "\nvusk: " + pkg +
                       ": 1 of 3 entries failed\n");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::exists(d / "a.txt"));
  EXPECT_EQ(writer::ReadBytes((d / "real" / "b.txt").string()), "b");

  fs::path linkedTop = place.path() / "top";
  fs::create_directory_symlink(elsewhere, linkedTop, ec);
  ASSERT_FALSE(ec);
  r = Run({"extract", "-C", linkedTop.string(), pkg, "a.txt"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(writer::ReadBytes((elsewhere / "a.txt").string()), "a");
}

// Packages dated before 1970 and after 2106 list their own dates, and
// their files get exactly that time. Noon UTC: the date is the same in
// every time zone of a test machine.
TEST_F(CliTest, TimesOutsideThe32BitRange) {
  struct TimeCase {
    const char* date;
    int64_t unixSeconds;
  };
  for (const TimeCase& c : {TimeCase{"1960-06-15", -301233600},
                            TimeCase{"2200-06-15", 7272417600}}) {
    std::string pkg = Package("t.vusk", {{"a.txt", "a"}});
    if (!SetWriteTime(pkg, c.unixSeconds) || WriteTime(pkg) != c.unixSeconds) {
      continue;  // the file system does not hold this time
    }
    RunResult r = Run({"list", pkg});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_NE(r.Out.find("         1  " + std::string(c.date) + " "),
              std::string::npos)
        << r.Out;
    r = Run({"list", "--json", pkg});
    EXPECT_NE(r.Out.find("\"time\": \"" + std::string(c.date) + "T"),
              std::string::npos)
        << r.Out;
    ScratchDir out;
    r = Run({"extract", "-C", out.path().string(), pkg});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(WriteTime(out.file("a.txt")), c.unixSeconds) << c.date;
  }
}

#if !defined(_WIN32)
// True when process `pid` has a file open below folder `dir` (its
// /proc/PID/fd links), named or not.
bool HoldsFileIn(pid_t pid, const std::string& dir) {
  std::error_code ec;
  fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(dir + "/", 0) == 0) return true;
  }
  return false;
}

// SIGINT or SIGTERM in the middle of an entry: the run ends by the signal,
// and neither the entry's name nor a temporary file is left; -k then
// extracts it whole. The tool is held inside the entry by a stderr pipe
// that is already full when it names the entry (-v).
TEST_F(CliTest, InterruptedEntryLeavesNothingAndKeepOldCompletesIt) {
  std::string data = RandomBytes(100000, 11);
  std::string pkg = Package("p.vusk", {{"one.bin", data}});
  for (int signal : {SIGINT, SIGTERM}) {
    ScratchDir out;
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    int flags = fcntl(err[1], F_GETFL);
    fcntl(err[1], F_SETFL, flags | O_NONBLOCK);
    std::string fill(4096, 'x');
    while (write(err[1], fill.data(), fill.size()) > 0) {
    }
    while (write(err[1], "x", 1) > 0) {
    }
    fcntl(err[1], F_SETFL, flags);
    std::string tool = PlainTool().Tool();
    std::string dir = out.path().string();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      execl(tool.c_str(), tool.c_str(), "extract", "-v", "-C", dir.c_str(),
            pkg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(err[1]);
    // The entry's file, with no name yet, is open before the name is
    // written to stderr.
    bool pending = false;
    for (int i = 0; i < 2000 && !pending; ++i) {
      pending = HoldsFileIn(pid, dir);
      if (!pending) usleep(5000);
    }
    EXPECT_TRUE(pending);
    usleep(50000);  // into the blocked write
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(err[0]);
    // Ended by the signal, as a shell loop needs to see to stop.
    ASSERT_TRUE(WIFSIGNALED(status)) << signal;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(fs::is_empty(out.path())) << signal;

    RunResult r = Run({"extract", "-k", "-C", dir, pkg});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(writer::ReadBytes(out.file("one.bin")), data);
    EXPECT_EQ(FilesBelow(out.path()), (std::set<std::string>{"one.bin"}));
  }
}
#endif

}  // namespace
}  // namespace vusk::test
