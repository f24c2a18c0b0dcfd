// `vusk-pack` as a user runs it: help, and what it refuses before writing.
#include "tests/cli_fixture.h"

namespace vusk::test {
namespace {

TEST_F(CliTest, PackHelpAndVersion) {
  std::string pack =
      host::ExecutableDir() + (kWindows ? "vusk-pack.exe" : "vusk-pack");
  RunResult r = RunArgv({pack, "--help"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out.rfind("usage: vusk-pack [-h] OUT.vusk DIR\n", 0), 0u)
      << r.Out;
  EXPECT_EQ(r.Err, "");
  r = RunArgv({pack, "--version"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out, std::string("vusk-pack ") + VUSK_VERSION + "\n");
  for (const char* bad : {"--bogus", "-x", "-hx"}) {
    r = RunArgv({pack, bad, "out.vusk", "dir"});
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err.rfind(
                  std::string("vusk-pack: unknown option '") + bad + "'\n", 0),
              0u)
        << r.Err;
    EXPECT_NE(r.Err.find("try 'vusk-pack --help'\n"), std::string::npos);
  }
  r = RunArgv({pack, "-h", "out.vusk"});
  EXPECT_EQ(r.Exit, 2);
}

// vusk-pack writes a package only from a folder it can read in full.
TEST_F(CliTest, PackRefusesFoldersItCannotRead) {
  std::string pack =
      host::ExecutableDir() + (kWindows ? "vusk-pack.exe" : "vusk-pack");
  std::string out = scratch_.file("out.vusk");
  std::string missing = scratch_.file("missing");
  RunResult r = RunArgv({pack, out, missing});
  EXPECT_NE(r.Exit, 0);
  EXPECT_EQ(r.Err.rfind("vusk-pack: " + missing + ": ", 0), 0u) << r.Err;
  EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
  EXPECT_FALSE(fs::exists(out));

  std::string file = scratch_.file("file.txt");
  writer::WriteBytes(file, "x");
  r = RunArgv({pack, out, file});
  EXPECT_NE(r.Exit, 0);
  EXPECT_EQ(r.Err.rfind("vusk-pack: " + file + ": ", 0), 0u) << r.Err;
  EXPECT_FALSE(fs::exists(out));

  if (!kWindows && !RunningAsRoot()) {
    fs::path locked = scratch_.path() / "locked";
    fs::create_directories(locked / "inner");
    fs::permissions(locked / "inner", fs::perms::none);
    r = RunArgv({pack, out, locked.string()});
    fs::permissions(locked / "inner", fs::perms::owner_all);
    EXPECT_EQ(r.Exit, 1);
    // The folder that failed is named, not the one given.
    EXPECT_EQ(r.Err, "vusk-pack: " + (locked / "inner").string() + ": " +
                         std::strerror(EACCES) + "\n");
    EXPECT_FALSE(fs::exists(out));
  }
}

// Links are not followed unless asked; what is not stored is named, one
// line each, and counted.
TEST_F(CliTest, PackSkipsLinksAndSpecialFiles) {
  if (kWindows) GTEST_SKIP() << "symbolic links and FIFOs are made on POSIX";
#if !defined(_WIN32)
  std::string pack = host::ExecutableDir() + "vusk-pack";
  fs::path src = scratch_.path() / "s";
  fs::create_directories(src / "empty");
  writer::WriteBytes((src / "a.txt").string(), "a");
  fs::create_directories(scratch_.path() / "outside");
  writer::WriteBytes((scratch_.path() / "outside" / "s.txt").string(), "s");
  fs::create_symlink("a.txt", src / "l");
  fs::create_symlink("../outside/s.txt", src / "out");
  ASSERT_EQ(::mkfifo((src / "fifo").c_str(), 0600), 0);
  std::string s = src.string() + "/";
  std::string pkg = scratch_.file("p.vusk");

  RunResult r = RunArgv({pack, pkg, src.string()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "vusk-pack: " + s + "empty: skipped: empty folder\n" +
                       "vusk-pack: " + s + "fifo: skipped: FIFO\n" +
                       "vusk-pack: " + s + "l: skipped: symbolic link\n" +
                       "vusk-pack: " + s + "out: skipped: symbolic link\n" +
                       "vusk-pack: 4 skipped, 1 stored\n");
  EXPECT_EQ(Run({"list", "-1", pkg}).Out, "a.txt\n");

  // Once, a link out of the folder is refused before anything is written:
  // the earlier package stays as it was.
  std::string before = writer::ReadBytes(pkg);
  r = RunArgv({pack, "-h", pkg, src.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk-pack: " + s + "out: the symbolic link leads outside " +
                       src.string() + ", to " +
                       fs::canonical(scratch_.path()).string() +
                       "/outside/s.txt (-h twice follows such links)\n");
  EXPECT_EQ(writer::ReadBytes(pkg), before);

  for (auto twice : {std::vector<std::string>{"-hh"},
                     std::vector<std::string>{"-h", "--dereference"}}) {
    std::vector<std::string> argv{pack};
    argv.insert(argv.end(), twice.begin(), twice.end());
    argv.push_back(pkg);
    argv.push_back(src.string());
    r = RunArgv(argv);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "vusk-pack: " + s + "empty: skipped: empty folder\n" +
                         "vusk-pack: " + s + "fifo: skipped: FIFO\n" +
                         "vusk-pack: 2 skipped, 3 stored\n");
    // Each link's target under the link's own name.
    EXPECT_EQ(Run({"list", "-1", pkg}).Out, "a.txt\nl\nout\n");
    EXPECT_EQ(Run({"extract", "-O", pkg, "out"}).RawOut, "s");
  }
#endif
}

// Files whose size is not what they hold, as a file that changes while it
// is read looks: /proc's (size 0, then bytes) and /sys's (4096, then fewer).
TEST_F(CliTest, PackRefusesFilesThatChangeWhileRead) {
  if (kWindows) GTEST_SKIP() << "/proc and /sys are Linux's";
  std::string pack = host::ExecutableDir() + "vusk-pack";
  for (const char* target :
       {"/proc/self/status", "/sys/devices/system/cpu/online"}) {
    SCOPED_TRACE(target);
    if (!fs::exists(target)) continue;
    ScratchDir src;
    writer::WriteBytes(src.file("a.txt"), "a");
    fs::create_symlink(target, src.path() / "z");
    std::string pkg = scratch_.file("p.vusk");
    RunResult r = RunArgv({pack, "-hh", pkg, src.path().string()});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Err,
              "vusk-pack: " + src.file("z") + ": file changed as we read it\n");
    EXPECT_FALSE(fs::exists(pkg));
  }
}

// A name too long for a package is refused before the package is touched.
TEST_F(CliTest, PackRefusesNamesBeforeWriting) {
  if (kWindows)
    GTEST_SKIP() << "a name past 255 bytes needs a path past MAX_PATH";
  std::string pack = host::ExecutableDir() + "vusk-pack";
  fs::path src = scratch_.path() / "s";
  std::string deep(100, 'd');
  fs::create_directories(src / deep / deep);
  writer::WriteBytes((src / "a.txt").string(), "a");
  std::string longName = std::string(60, 'n') + ".txt";
  writer::WriteBytes((src / deep / deep / longName).string(), "x");
  std::string pkg = scratch_.file("p.vusk");
  writer::WriteBytes(pkg, "an earlier package");
  RunResult r = RunArgv({pack, pkg, src.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk-pack: " + (src / deep / deep / longName).string() +
                       ": name too long for a package: 266 bytes, at most "
                       "255\n");
  EXPECT_EQ(writer::ReadBytes(pkg), "an earlier package");
}

// Sparse files: the sizes, not the bytes, decide.
TEST_F(CliTest, PackRefusesContentsReaching2GiB) {
  if (kWindows) GTEST_SKIP() << "sparse files are made on Linux";
  std::string pack = host::ExecutableDir() + "vusk-pack";
  fs::path dir = scratch_.path() / "big";
  fs::create_directories(dir);
  // Packed in this order: a.bin, b.bin, c.bin.
  writer::WriteBytes((dir / "a.bin").string(), "small");
  for (const char* name : {"b.bin", "c.bin"}) {
    writer::WriteBytes((dir / name).string(), "");
    fs::resize_file(dir / name, 1100000000);
  }
  std::string out = scratch_.file("out.vusk");
  RunResult r = RunArgv({pack, out, dir.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err.rfind("vusk-pack: " + (dir / "c.bin").string() +
                            ": does not fit: the package would reach 2 GiB",
                        0),
            0u)
      << r.Err;
  EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
  EXPECT_FALSE(fs::exists(out));
  // Contents ending exactly at 2^31 would put the directory there.
  fs::remove(dir / "b.bin");
  fs::resize_file(dir / "c.bin", (uint64_t{1} << 31) - 5);
  r = RunArgv({pack, out, dir.string()});
  EXPECT_EQ(r.Exit, 1) << r.Err;
  EXPECT_NE(r.Err.find("c.bin: does not fit"), std::string::npos) << r.Err;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace vusk::test
