// `vusk test`: the body checksum, then every entry read.
#include "tests/cli_fixture.h"

namespace vusk::test {
namespace {

TEST_F(CliTest, TestChecksTheBodyThenEveryEntry) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  RunResult r = Run({"test", pkg});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, pkg + ": checksum OK, 3 entries read\n");
  r = Run({"test", "-q", pkg});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out + r.Err, "");

  // A changed body byte or a changed stored checksum: the format has no
  // checksum per entry, so only the body checksum can tell, and the tool
  // checks it whatever vusk.cfg says (CRC=0 here, so the module opens it).
  std::string bytes = writer::BuildPackage(ThreeEntries());
  uint32_t crc = Crc32Update(bytes.data(), bytes.size() - 20, 0);
  bytes[1] ^= 0x20;
  uint32_t flipped = Crc32Update(bytes.data(), bytes.size() - 20, 0);
  writer::Options storedWrong;
  storedWrong.Crc = 0x12345678;
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t stored;
    uint32_t body;
  };
  const Case cases[] = {
      {"flipped.vusk", bytes, crc, flipped},
      {"stored.vusk", writer::BuildPackage(ThreeEntries(), storedWrong),
       0x12345678, crc},
  };
  for (const Case& c : cases) {
    std::string path = scratch_.file(c.name);
    writer::WriteBytes(path, c.bytes);
    char want[160];
    std::snprintf(want, sizeof(want),
                  ": body checksum mismatch: the trailer stores 0x%08X, the "
                  "body has 0x%08X\n",
                  c.stored, c.body);
    r = Run({"test", path});
    EXPECT_EQ(r.Exit, 1) << c.name;
    EXPECT_EQ(r.Out, "") << c.name;
    EXPECT_EQ(r.Err, "vusk: " + path + want) << c.name;
    EXPECT_EQ(Run({"test", "-q", path}).Exit, 1) << c.name;
    EXPECT_EQ(Run({"list", path}).Exit, 0) << c.name;
  }

  Entry broken{"Sub\\Broken.bin", "xyz"};
  broken.Size = 1000000;
  std::string bad = Package("broken.vusk", {{"First.txt", "first"}, broken});
  r = Run({"test", bad});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, EndsEarly(bad + ": " + HostName("Sub\\Broken.bin")) +
                       "vusk: " + bad + ": 1 of 2 entries failed\n");
  r = Run({"test", "--stop-on-error", bad});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, EndsEarly(bad + ": " + HostName("Sub\\Broken.bin")));
}

}  // namespace
}  // namespace vusk::test
