// `vusk info`: the trailer, checksums, counts and product, and the 2 GiB
// limits.
#include "tests/cli_fixture.h"

namespace vusk::test {
namespace {

TEST_F(CliTest, InfoShowsTrailerCountsAndProduct) {
  // An empty config writes no vusk.cfg beside this copy, which is what the last expected line,
  // "not there: the defaults", relies on.
  static const ToolCopy* defaults = new ToolCopy("");
  std::vector<Entry> entries{
      {"System\\Manifest.ini", "[Setup]\r\nProduct=MyPack\r\n"},
      {"System\\Manifest.int", "[Setup]\r\n"},
      {"Readme.txt", "hello"},
  };
  std::string bytes = writer::BuildPackage(entries);
  std::string pkg = scratch_.file("mypack.vusk");
  writer::WriteBytes(pkg, bytes);
  char crc[16];
  // The checksum runs over everything except the last 20 bytes, the trailer, which itself stores
  // the checksum. The same text is then expected for both the stored and the computed value.
  std::snprintf(crc, sizeof(crc), "0x%08X",
                Crc32Update(bytes.data(), bytes.size() - 20, 0));
  // Entry data starts at offset 0 and lies back to back with the directory behind it, so the
  // directory offset is the sum of the sizes: 25 + 9 + 5 = 39.
  std::string dirOffset = std::to_string(
      entries[0].Data.size() + entries[1].Data.size() + entries[2].Data.size());
  RunResult r = Run({"info", pkg}, *defaults);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // The whole output is compared, so row order and padding count. Three stored entries and the
  // generated script make four listed, and ScriptSize gets 6 for the length of "MyPack".
  EXPECT_EQ(r.Out, "package:          " + pkg +
                       "\n"
                       "file size:        " +
                       std::to_string(bytes.size()) +
                       " bytes\n"
                       "magic:            0x9FE3C5A3\n"
                       "directory offset: " +
                       dirOffset +
                       "\n"
                       "stored checksum:  " +
                       crc +
                       "\n"
                       "body checksum:    " +
                       crc +
                       " (matches)\n"
                       "stored entries:   3\n"
                       "product name:     MyPack (from System\\Manifest.ini)\n"
                       "listed entries:   4\n"
                       "script entry:     generated, " +
                       std::to_string(ScriptSize(6)) +
                       " bytes\n"
                       "settings file:    " +
                       defaults->Settings() + " (not there: the defaults)\n");

  r = Run({"info", "--json", pkg});  // the plain tool: no script entry
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // Each part is looked up on its own, so the order of the fields is left open, except that
  // settingsFileExists must be followed by the closing brace.
  for (std::string part :
       {std::string("\"magic\": \"0x9FE3C5A3\""),
        "\"storedChecksum\": \"" + std::string(crc) + "\"",
        std::string("\"checksumMatches\": true"),
        std::string("\"storedEntries\": 3"),
        std::string("\"productName\": \"MyPack\""),
        std::string("\"listedEntries\": 3"),
        std::string("\"scriptEntry\": {\"listed\": false, \"generated\": "
                    "false, \"size\": 0, \"stored\": false}"),
        std::string("\"settingsFileExists\": true\n}\n")}) {
    EXPECT_NE(r.Out.find(part), std::string::npos) << part << "\n" << r.Out;
  }
#if !defined(_WIN32)
  {
    EXPECT_NE(
        r.Out.find("\"settingsFile\": \"" + PlainTool().Settings() + "\""),
        std::string::npos)
        << r.Out;
    // The user's own file, where there is one, is the one named.
    std::string home = scratch_.file("config");
    fs::create_directories(fs::path(home) / "vusk");
    writer::WriteBytes(home + "/vusk/vusk.cfg", "[Settings]\n");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // The value is copied before setenv runs, because setenv may invalidate the pointer from
    // getenv. Afterwards saved serves only to tell an unset variable from an empty one.
    std::string old = saved ? saved : "";
    // The child inherits this environment. The variable is put back right after the run, before
    // the check, so later runs see the old state.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    r = Run({"info", pkg}, *defaults);
    if (saved) {
      setenv("XDG_CONFIG_HOME", old.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_NE(r.Out.find("settings file:    " + home + "/vusk/vusk.cfg\n"),
              std::string::npos)
        << r.Out;
  }
#endif

  // Flipping one bit of the first entry's data leaves the trailer as it was, so the stored
  // checksum no longer fits the body. info reports that and still exits 0.
  bytes[0] ^= 1;
  writer::WriteBytes(pkg, bytes);
  r = Run({"info", pkg});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find(" (MISMATCH)\n"), std::string::npos) << r.Out;

  writer::Options wrongMagic;
  // Here the trailer itself is not recognized, which is an error with exit 1, and the message
  // quotes the magic found.
  wrongMagic.Magic = 0x12345678;
  writer::WriteBytes(pkg, writer::BuildPackage(entries, wrongMagic));
  r = Run({"info", pkg});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk: " + pkg + ": " + DescribeResult(E_UNKNOWN_FORMAT) +
                       " (magic 0x12345678): no trailer at its end; it may be "
                       "cut short\n");
}

// Packages past 2 GiB, sparse: the directory beyond the signed 32-bit
// seek, or an entry beyond it, and the checksum test's size limit.
TEST_F(CliTest, InfoAndErrorsNameThe2GiBLimits) {
#if defined(_WIN32)
  GTEST_SKIP() << "sparse files are made on Linux";
#else
  // The shift is done in 64 bits because 1 << 31 does not fit a signed 32-bit int. Offsets
  // slightly above it still fit the uint32_t fields used below.
  constexpr uint64_t k2GiB = uint64_t{1} << 31;
  auto sparse =
      [&](const std::string& name,
          const std::vector<std::pair<uint64_t, std::string> >& pieces) {
        std::string path = scratch_.file(name);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        for (const auto& [at, bytes] : pieces) {
          // Seeking past the end and then writing leaves a hole, so on a file system with sparse
          // files the package takes little disk space despite its length.
          fseeko(f, static_cast<off_t>(at), SEEK_SET);
          std::fwrite(bytes.data(), 1, bytes.size(), f);
        }
        std::fclose(f);
        return path;
      };
  Entry small{"a.txt", "small"};
  Entry far{"far.bin", "0123456789"};
  far.Offset = static_cast<uint32_t>(k2GiB + 100);
  std::string records =
      writer::EncodeRecord(small, 0) + writer::EncodeRecord(far, 0);
  // The directory right behind a.txt, the trailer after the far entry.
  std::string tail = writer::EncodeTail(records, 2, 5, 0, {});
  // The tail is the directory followed by the 20-byte trailer. They are split so that the
  // directory can sit at offset 5, directly after "small", while the trailer goes to the very end.
  std::string dir = tail.substr(0, tail.size() - 20);
  std::string trailer = tail.substr(tail.size() - 20);
  // The far data is 10 bytes long at 2 GiB + 100, so the trailer follows at 2 GiB + 110 and the
  // file ends at 2 GiB + 130.
  std::string farEntry = sparse(
      "far-entry.vusk",
      {{0, small.Data + dir}, {k2GiB + 100, far.Data}, {k2GiB + 110, trailer}});
  RunResult r = Run({"info", farEntry});
  EXPECT_NE(r.Out.find("unreadable:       1 entry: entry offset at or beyond "
                       "2 GiB\n"),
            std::string::npos)
      << r.Out;
  fs::path out = scratch_.path() / "out";
  // One unreadable entry does not stop the rest: extract exits 1 and names far.bin, yet a.txt must
  // still be written with its contents.
  r = Run({"extract", "-C", out.string(), farEntry});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("far.bin: " +
                       CodeText(E_EREAD, "entry offset at or beyond 2 GiB")),
            std::string::npos)
      << r.Err;
  EXPECT_EQ(writer::ReadBytes((out / "a.txt").string()), "small");

  // With CRC=1 the length of the whole file decides, so this package is refused outright, though
  // its directory lies at offset 5.
  ToolCopy checking("[Settings]\nCRC=1\nChangeName=0\nModify=0\n");
  const std::string refused = CodeText(
      E_BAD_ARCHIVE, "with CRC=1 the module refuses packages of 2 GiB or more");
  // info puts the refusal in a row of its normal output, while list gives the same text as its
  // error line.
  r = Run({"info", farEntry}, checking);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Out.find("module:           refuses the package: " + refused),
            std::string::npos)
      << r.Out;
  r = Run({"list", farEntry}, checking);
  EXPECT_EQ(r.Err, "vusk: " + farEntry + ": " + refused);

  // The directory itself beyond 2 GiB.
  std::string tail2 =
      writer::EncodeTail(writer::EncodeRecord(small, 0), 1,
                         static_cast<uint32_t>(k2GiB + 10), 0, {});
  // This time directory and trailer stay together, at the offset recorded in the trailer, 2 GiB +
  // 10. The entry's five bytes at the start are within reach, but the directory that lists them is
  // not.
  std::string farDir =
      sparse("far-dir.vusk", {{0, small.Data}, {k2GiB + 10, tail2}});
  r = Run({"info", farDir});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Out.find("directory:        directory offset at or beyond 2 GiB"),
            std::string::npos)
      << r.Out;
  r = Run({"list", farDir});
  EXPECT_EQ(r.Err,
            "vusk: " + farDir + ": " +
                CodeText(E_BAD_ARCHIVE, "directory offset at or beyond 2 GiB"));
#endif
}

}  // namespace
}  // namespace vusk::test
