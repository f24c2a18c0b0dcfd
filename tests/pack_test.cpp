// vusk-pack's scan of a folder and its streamed copy of each file, without
// starting the tool: what is stored under which name, what is left out,
// what is refused, and files that change under it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"
#include "tools/writer/folder_scan.h"
#include "tools/writer/package_writer.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace vusk::test {
namespace {

using writer::ScanFolder;
using writer::ScanOptions;
using writer::ScanResult;

std::vector<std::string> Names(const ScanResult& r) {
  std::vector<std::string> names;
  for (const auto& f : r.Files) names.push_back(f.Name);
  return names;
}

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(writer::WriteBytes(p.string(), bytes)) << p;
}

#if !defined(_WIN32)
// Skips as "PATH-below-root: reason".
std::vector<std::string> Skips(const ScanResult& r, const fs::path& root) {
  std::vector<std::string> skips;
  for (const auto& s : r.Skips) {
    skips.push_back(fs::path(s.Path).lexically_relative(root).generic_string() +
                    ": " + s.Reason);
  }
  return skips;
}

// A tree of every kind the packer meets, below `root`, and a folder beside
// it that links lead out to:
//   a.txt  d/x  e/ (empty)  n/m/ (empty)  g/ff (FIFO)  sock
//   alink -> a.txt   dlink -> d   dangle -> nowhere   h -> ../outside/s.txt
//   g2/fl -> ../g/ff
void MakeMixedTree(const fs::path& root) {
  Write(root / "a.txt", "a");
  Write(root / "d" / "x", "xx");
  Write(root.parent_path() / "outside" / "s.txt", "secret");
  fs::create_directories(root / "e");
  fs::create_directories(root / "n" / "m");
  fs::create_directories(root / "g");
  fs::create_directories(root / "g2");
  ASSERT_EQ(::mkfifo((root / "g" / "ff").c_str(), 0600), 0);
  fs::create_symlink("a.txt", root / "alink");
  fs::create_symlink("d", root / "dlink");
  fs::create_symlink("nowhere", root / "dangle");
  fs::create_symlink("../outside/s.txt", root / "h");
  fs::create_symlink("../g/ff", root / "g2" / "fl");
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = (root / "sock").string();
  ASSERT_LT(sock.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(s);
}
#endif

TEST(PackScan, LeavesOutLinksSpecialFilesAndEmptyFolders) {
#if defined(_WIN32)
  GTEST_SKIP() << "FIFOs, sockets and symbolic links are made on POSIX";
#else
  ScratchDir scratch;
  fs::path root = scratch.path() / "s";
  MakeMixedTree(root);
  ScanResult r;
  ASSERT_TRUE(ScanFolder(root.string(), {}, &r)) << r.ErrorPath << r.Error;
  EXPECT_EQ(Names(r), (std::vector<std::string>{"a.txt", "d\\x"}));
  // The folder that yields nothing is named once, at its top.
  EXPECT_EQ(Skips(r, root), (std::vector<std::string>{
                                "alink: symbolic link",
                                "dangle: symbolic link",
                                "dlink: symbolic link",
                                "e: empty folder",
                                "g/ff: FIFO",
                                "g: no file to store in it",
                                "g2/fl: symbolic link",
                                "g2: no file to store in it",
                                "h: symbolic link",
                                "n: no file to store in it",
                                "sock: socket",
                            }));
  for (const auto& f : r.Files) EXPECT_FALSE(f.Follow) << f.Name;
#endif
}

// -h stores what a link leads to under the link's own name; a link out of
// the folder needs it twice, and a loop is refused however often it is
// given.
TEST(PackScan, DereferenceFollowsLinksWithinTheFolder) {
#if defined(_WIN32)
  GTEST_SKIP() << "symbolic links are made on POSIX";
#else
  struct Case {
    const char* name;
    int dereference;
    const char* link;    // below the root
    const char* target;  // as the link holds it
    // Stored names beyond a.txt and d\x, or the refusal's start.
    std::vector<std::string> extra;
    const char* error;
  } cases[] = {
      {"file", 1, "l", "a.txt", {"l"}, nullptr},
      {"folder", 1, "l", "d", {"l\\x"}, nullptr},
      {"absolute inside", 1, "l", "@/d/x", {"l"}, nullptr},
      {"outside once",
       1,
       "l",
       "../outside/s.txt",
       {},
       "the symbolic link "
       "leads outside "},
      {"outside twice", 2, "l", "../outside/s.txt", {"l"}, nullptr},
      {"outside folder twice", 2, "l", "../outside", {"l\\s.txt"}, nullptr},
      {"parent loop",
       1,
       "d/up",
       "..",
       {},
       "symbolic link loop: it leads "
       "back to "},
      {"parent loop twice", 2, "d/up", "..", {}, "symbolic link loop"},
      {"self loop", 1, "l", "l", {}, "cannot follow the symbolic link: "},
      {"dangling", 1, "l", "nowhere", {}, "cannot follow the symbolic link: "},
      {"not followed", 0, "l", "d", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    fs::path root = scratch.path() / "s";
    Write(root / "a.txt", "a");
    Write(root / "d" / "x", "xx");
    Write(scratch.path() / "outside" / "s.txt", "secret");
    std::string target = c.target;
    if (target[0] == '@') target = root.string() + target.substr(1);
    fs::create_symlink(target, root / c.link);
    ScanOptions options;
    options.Dereference = c.dereference;
    ScanResult r;
    bool ok = ScanFolder(root.string(), options, &r);
    if (c.error != nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(r.ErrorPath, (root / c.link).string());
      EXPECT_EQ(r.Error.rfind(c.error, 0), 0u) << r.Error;
      EXPECT_TRUE(r.Files.empty());
      continue;
    }
    ASSERT_TRUE(ok) << r.ErrorPath << ": " << r.Error;
    std::set<std::string> want{"a.txt", "d\\x"};
    want.insert(c.extra.begin(), c.extra.end());
    auto names = Names(r);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
    for (const auto& f : r.Files) {
      EXPECT_EQ(f.Name.find(".."), std::string::npos) << f.Name;
      EXPECT_EQ(f.Follow, f.Name == "l") << f.Name;
    }
  }
#endif
}

TEST(PackScan, RefusesNamesAPackageCannotHold) {
  EXPECT_EQ(writer::EntryNameProblem(std::string(255, 'n')), "");
  EXPECT_EQ(writer::EntryNameProblem(std::string(256, 'n')),
            "name too long for a package: 256 bytes, at most 255");
  EXPECT_NE(writer::EntryNameProblem("C:x"), "");
  EXPECT_NE(writer::EntryNameProblem("z:"), "");
  EXPECT_EQ(writer::EntryNameProblem("CC:x"), "");
  EXPECT_EQ(writer::EntryNameProblem("1:x"), "");
  EXPECT_EQ(writer::EntryNameProblem("sub\\C:x"), "");

  // In a tree: the first in the walk's order is named, and nothing is
  // listed to store.
  ScratchDir scratch;
  fs::path root = scratch.path() / "s";
  std::string deep(120, 'd');
  Write(root / "a.txt", "a");
  Write(root / deep / deep / "ok.txt", "fits: 120+1+120+1+6");
  Write(root / deep / deep / "too-long-by-far.txt", "does not");
  Write(root / deep / deep / "zz-too-long-as-well.txt", "does not");
  ScanResult r;
  EXPECT_FALSE(ScanFolder(root.string(), {}, &r));
  EXPECT_EQ(r.ErrorPath, (root / deep / deep / "too-long-by-far.txt").string());
  EXPECT_EQ(r.Error, "name too long for a package: 261 bytes, at most 255");
  EXPECT_TRUE(r.Files.empty());
#if !defined(_WIN32)
  ScratchDir other;
  Write(other.path() / "s" / "x\\y" / "f", "a folder name holding '\\'");
  EXPECT_FALSE(ScanFolder((other.path() / "s").string(), {}, &r));
  EXPECT_EQ(r.ErrorPath, (other.path() / "s" / "x\\y" / "f").string());
  EXPECT_NE(r.Error.find("folder separator"), std::string::npos) << r.Error;
#endif
}

// Two names that a host would report alike would extract as one file: the
// pair is refused, both named, before anything is written.
TEST(PackScan, RefusesNamesThatBecomeOne) {
#if defined(_WIN32)
  GTEST_SKIP() << "these names are made on POSIX";
#else
  struct Case {
    const char* Name;
    std::string First, Second;  // Second sorts after First
    const char* As;
  } cases[] = {
      {"code page and UTF-8", "caf\xc3\xa9", "caf\xe9", "caf\xc3\xa9"},
      {"Windows's ':'", "ab:c", "ab_c", "ab_c"},
      {"device name", "COM1.txt", "_COM1.txt", "_COM1.txt"},
      {"in a folder", "d/caf\xc3\xa9", "d/caf\xe9", "d/caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir scratch;
    fs::path root = scratch.path() / "s";
    Write(root / "keep.txt", "k");
    Write(root / c.First, "one");
    Write(root / c.Second, "two");
    ScanResult r;
    EXPECT_FALSE(ScanFolder(root.string(), {}, &r));
    EXPECT_EQ(r.ErrorPath, (root / c.Second).string());
    EXPECT_EQ(r.Error, "its name would be read as the same entry as " +
                           (root / c.First).string() + "'s: " + c.As);
    EXPECT_TRUE(r.Files.empty());
  }
  // Names alike only in letter case stay apart, as on Linux.
  ScratchDir scratch;
  Write(scratch.path() / "s" / "A.txt", "A");
  Write(scratch.path() / "s" / "a.txt", "a");
  ScanResult r;
  EXPECT_TRUE(ScanFolder((scratch.path() / "s").string(), {}, &r)) << r.Error;
  EXPECT_EQ(r.Files.size(), 2u);
#endif
}

TEST(PackScan, NamesTheFolderItCannotRead) {
#if defined(_WIN32)
  GTEST_SKIP() << "permissions are POSIX's";
#else
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  ScratchDir scratch;
  fs::path root = scratch.path() / "s";
  Write(root / "a.txt", "a");
  fs::create_directories(root / "locked" / "in");
  fs::permissions(root / "locked", fs::perms::none);
  ScanResult r;
  bool ok = ScanFolder(root.string(), {}, &r);
  fs::permissions(root / "locked", fs::perms::owner_all);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r.ErrorPath, (root / "locked").string());
  EXPECT_EQ(r.Error, std::strerror(EACCES));
#endif
}

TEST(PackScan, LeavesOutThePackageBeingWritten) {
  ScratchDir scratch;
  fs::path root = scratch.path() / "s";
  Write(root / "a.txt", "a");
  Write(root / "p.vusk", "an earlier package");
  writer::NodeInfo package;
  std::string reason;
  ASSERT_TRUE(
      writer::InspectPath((root / "p.vusk").string(), false, &package, &reason))
      << reason;
  ScanOptions options;
  options.Package = package.Id;
  ScanResult r;
  ASSERT_TRUE(ScanFolder(root.string(), options, &r));
  EXPECT_EQ(Names(r), std::vector<std::string>{"a.txt"});
  ASSERT_EQ(r.Skips.size(), 1u);
  EXPECT_EQ(r.Skips[0].Path, (root / "p.vusk").string());
  EXPECT_EQ(r.Skips[0].Reason, "the package being written");
}

// The copy is streamed in chunks and checked against what the scan saw.
TEST(PackCopy, StreamsEachFileAndRefusesOneThatChanged) {
  ScratchDir scratch;
  fs::path root = scratch.path() / "s";
  std::string big = RandomBytes((3 << 20) + 12345, 7);  // several chunks
  Write(root / "big.bin", big);
  Write(root / "small.txt", "small");
  ScanResult r;
  ASSERT_TRUE(ScanFolder(root.string(), {}, &r));
  ASSERT_EQ(r.Files.size(), 2u);

  std::string pkg = scratch.file("p.vusk");
  {
    writer::FileWriter w(pkg);
    std::string reason;
    for (const auto& f : r.Files) EXPECT_TRUE(w.AddFile(f, &reason)) << reason;
    ASSERT_TRUE(w.Finish());
  }
  EXPECT_EQ(writer::ReadBytes(pkg),
            writer::BuildPackage({{"big.bin", big}, {"small.txt", "small"}}));

  struct Case {
    const char* name;
    void (*change)(const fs::path& file);
    const char* want;
  } cases[] = {
    {"grown", [](const fs::path& f) { Write(f, "smaller"); },
     "file changed as we read it"},
    {"shrunk", [](const fs::path& f) { Write(f, "sm"); },
     "file changed as we read it"},
    {"replaced",
     [](const fs::path& f) {
       // Made before the old one goes, so it cannot reuse its inode.
       Write(f.string() + ".new", "small");
       fs::rename(f.string() + ".new", f);
     },
     "it was replaced by another file since the folder was read"},
#if !defined(_WIN32)
    {"now a link",
     [](const fs::path& f) {
       fs::remove(f);
       fs::create_symlink("big.bin", f);
     },
     "it became a symbolic link"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(root / "small.txt", "small");
    ASSERT_TRUE(ScanFolder(root.string(), {}, &r));
    c.change(root / "small.txt");
    writer::FileWriter w(pkg);
    std::string reason;
    EXPECT_FALSE(w.AddFile(r.Files[1], &reason));
    EXPECT_EQ(reason, c.want);
    w.Finish();
    fs::remove(root / "small.txt");
  }
}

// A file rewritten in place while it is read, its size kept and its mtime
// put back after each write: only the change time shows it.
TEST(PackCopy, RefusesAFileRewrittenWithItsTimePutBack) {
#if defined(_WIN32)
  GTEST_SKIP() << "utimensat is POSIX's";
#else
  ScratchDir scratch;
  fs::path root = scratch.path() / "s";
  std::string big = RandomBytes(64 << 20, 3);
  Write(root / "big.bin", big);
  ScanResult r;
  ASSERT_TRUE(ScanFolder(root.string(), {}, &r));
  std::string path = (root / "big.bin").string();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::thread rewriter([&] {
    int fd = ::open(path.c_str(), O_WRONLY);
    struct timespec t[2] = {st.st_atim, st.st_mtim};
    for (unsigned i = 0; !stop; ++i) {
      char c = static_cast<char>(i);
      if (::pwrite(fd, &c, 1, (i * 4099u) % big.size()) == 1) {
        ::futimens(fd, t);
        started = true;
      }
      // Seldom enough that the mtime is almost always the old one when
      // the copy looks, often enough to land within the copy.
      ::usleep(200);
    }
    ::close(fd);
  });
  while (!started) std::this_thread::yield();
  writer::FileWriter w(scratch.file("p.vusk"));
  std::string reason;
  EXPECT_FALSE(w.AddFile(r.Files[0], &reason));
  stop = true;
  rewriter.join();
  EXPECT_EQ(reason, "file changed as we read it");
  w.Finish();
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, st.st_size);
  EXPECT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
#endif
}

}  // namespace
}  // namespace vusk::test
