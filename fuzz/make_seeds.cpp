// Writes the fuzzer's seed corpus with the package writer: small valid
// packages, each showing one feature, and damaged variants. Every seed starts
// with the fuzzer's two control bytes (vusk.cfg switches, operations).
//
// Usage: vusk_fuzz_seeds FOLDER
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/writer/package_writer.h"

namespace {

using vusk::writer::BuildPackage;
using vusk::writer::Entry;
using vusk::writer::Options;

// Control byte 0: CRC in bits 0-1, ChangeName 2-3, Modify 4-5.
constexpr uint8_t Switches(int crc, int changeName, int modify) {
  // Each argument must lie in 0 to 3, as nothing masks it: a larger one would spill into the next
  // field. Switches(0, 1, 1) gives 0 | 4 | 16 = 0x14, and bits 6-7 stay clear, which makes the
  // fuzzer write a vusk.cfg from these numbers.
  return static_cast<uint8_t>(crc | (changeName << 2) | (modify << 4));
}
constexpr uint8_t kDefaults = Switches(0, 1, 1);
constexpr uint8_t kChecksum = Switches(1, 1, 1);
constexpr uint8_t kPlain = Switches(0, 0, 0);
constexpr uint8_t kNoConfig = 0x40;
// vusk.cfg is the package's own bytes.
constexpr uint8_t kConfigIsInput = 0x80;
// Control byte 1: extract everything, or test, extract, skip, extract.
constexpr uint8_t kExtractAll = 0xAA;
// The fuzzer takes the lowest two bits first. 0x89 is 10 00 10 01 in binary, so the first entry
// gets 1 (test), the next 2 (extract), then 0 (skip) and 2 again; a fifth entry starts over.
constexpr uint8_t kMixed = 0x89;

// Name becomes the file name in the output folder, so it must be unique among the seeds.
struct Seed {
  std::string Name;
  uint8_t Config;
  uint8_t Ops;
  std::string Package;
};

// A linear congruential generator with a fixed start, so every run yields the same bytes. The
// arithmetic wraps at 2^32, and the top byte is taken because the low bits of such a generator
// repeat after short cycles.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 0x12345678u;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

const char kManifest[] = "[Setup]\r\nProduct=MyPack\r\n";

std::vector<Seed> MakeSeeds() {
  std::vector<Seed> seeds;
  auto add = [&](std::string name, uint8_t config, uint8_t ops,
                 std::string package) {
    seeds.push_back({std::move(name), config, ops, std::move(package)});
  };

  // Valid packages, one feature each.
  add("one-entry", kDefaults, kExtractAll,
      BuildPackage({{"Help\\readme.txt", "hello"}}));
  add("manifest-pair", kDefaults, kExtractAll,
      BuildPackage({{"System\\Manifest.ini", kManifest},
                    {"System\\Manifest.int", "[Public]\r\n"},
                    {"System\\Core.u", "core"}}));
  add("manifest-int-first", kDefaults, kMixed,
      BuildPackage({{"System\\Manifest.int", "int"},
                    {"System\\Manifest.ini", kManifest}}));
  add("manifest-no-product", kDefaults, kExtractAll,
      BuildPackage({{"System\\Manifest.ini", "[Other]\r\nKey=1\r\n"}}));
  add("manifest-bad-product", kDefaults, kExtractAll,
      BuildPackage(
          {{"System\\Manifest.ini", "[Setup]\r\nProduct=a\"b%c\r\n"}}));
  add("manifest-renaming-off", Switches(0, 0, 1), kExtractAll,
      BuildPackage({{"System\\Manifest.ini", kManifest},
                    {"System\\Manifest.int", "int"}}));
  add("script-named-entry", kDefaults, kExtractAll,
      BuildPackage({{"System\\! make VUSK.bat", "stored bytes"}}));
  add("empty-entry", kDefaults, kExtractAll, BuildPackage({{"empty.bin", ""}}));
  add("seventy-thousand", kDefaults, kMixed,
      BuildPackage({{"Textures\\big.utx", Pattern(70000)}}));
  add("empty-directory", kPlain, kExtractAll, BuildPackage({}));
  add("no-config", kNoConfig, kExtractAll,
      BuildPackage({{"System\\Manifest.ini", kManifest}, {"a.txt", "a"}}));
  // This text serves as both vusk.cfg and the supposed package. It combines a comment, blanks
  // inside the brackets, a quoted number, a number with trailing junk and a repeated section.
  add("config-text", kConfigIsInput, kExtractAll,
      "; settings\r\n[ settings ]\r\nCRC = 1\r\nChangeName=\"0\"\r\n"
      "Modify=-1x\r\n[Settings]\r\nModify=1\r\n");
  add("config-is-package", kConfigIsInput, kExtractAll,
      BuildPackage({{"[Settings]\nCRC=1\n", "[Settings]\nModify=0\n"}}));
  add("checksum-on", kChecksum, kExtractAll,
      BuildPackage({{"Maps\\DM-Deck.unr", "map"}}));
  add("checksum-wrong", kChecksum, kExtractAll,
      BuildPackage({{"a.txt", "a"}}, Options{.Crc = 0xDEADBEEFu}));
  // Puts 2 in each field, to exercise the rule that only exactly 1 turns a switch on.
  add("switches-two", Switches(2, 2, 2), kExtractAll,
      BuildPackage({{"System\\Manifest.ini", kManifest}}));
  add("same-name-twice", kDefaults, kExtractAll,
      BuildPackage({{"dup.txt", "first"}, {"dup.txt", "second"}}));
  add("nested", kDefaults, kExtractAll,
      BuildPackage({{"a\\b\\c.txt", "c"}, {"a\\d.txt", "d"}}));

  // Names crafted to escape the destination.
  add("escape-dotdot", kDefaults, kExtractAll,
      BuildPackage({{"..\\..\\evil.txt", "x"}, {"a\\..\\..\\b.txt", "y"}}));
  add("escape-root", kDefaults, kExtractAll,
      BuildPackage({{"\\abs.txt", "x"}, {"/etc/evil", "y"}}));
  // The second name has a drive but no root, which Windows resolves against that drive's current
  // folder.
  add("escape-drive", kDefaults, kExtractAll,
      BuildPackage({{"C:\\Windows\\evil.dll", "x"}, {"C:rel.txt", "y"}}));
  add("escape-mixed", kDefaults, kExtractAll,
      BuildPackage({{"a/..\\../b\\.\\c", "x"}, {"..", "y"}, {".", "z"}}));

  // Damaged variants.
  add("wrong-magic", kDefaults, kExtractAll,
      BuildPackage({{"a.txt", "a"}}, Options{.Magic = 0x12345678u}));
  add("truncated-directory", kDefaults, kExtractAll,
      BuildPackage({{"a.txt", "a"}, {"b.txt", "b"}},
                   Options{.DirectoryBytes = 12}));
  add("count-huge", kDefaults, kExtractAll,
      BuildPackage({{"a.txt", "a"}}, Options{.Count = 0x7FFFFFFF}));
  add("count-negative", kDefaults, kExtractAll,
      BuildPackage({{"a.txt", "a"}}, Options{.Count = -3}));
  // 0x80000000 is the first offset past 2^31 - 1; the next seed's 0x1000 is reachable but lies
  // beyond this small file's end.
  add("dir-offset-unreachable", kDefaults, kExtractAll,
      BuildPackage({{"a.txt", "a"}}, Options{.DirOffset = 0x80000000u}));
  add("dir-offset-past-end", kDefaults, kExtractAll,
      BuildPackage({{"a.txt", "a"}}, Options{.DirOffset = 0x1000u}));
  add("short-file", kDefaults, kExtractAll, std::string("\xA3\xC5\xE3\x9F", 4));
  {
    Entry e{"zero-len.txt", "a"};
    // One entry is reused and only its claimed name length changes: 0, 300 and -5 against a real
    // name of 12 characters.
    e.NameLen = 0;
    add("name-len-zero", kDefaults, kExtractAll, BuildPackage({e}));
    e.NameLen = 300;
    add("name-len-long", kDefaults, kExtractAll, BuildPackage({e}));
    e.NameLen = -5;
    add("name-len-negative", kDefaults, kExtractAll, BuildPackage({e}));
  }
  {
    Entry e{"no-zero.txt", "a"};
    e.DropTerminator = true;
    add("name-no-terminator", kDefaults, kExtractAll, BuildPackage({e}));
  }
  {
    Entry a{"a.txt", "shared bytes"};
    Entry b{"b.txt", ""};
    // Spans offsets 2 to 9, inside the range 0 to 11 that the 12 bytes of a.txt take when they
    // come first.
    b.Offset = 2;
    b.Size = 8;
    Entry past{"past.txt", ""};
    past.Offset = 4;
    past.Size = 4000;
    Entry far{"far.txt", ""};
    // Starts at 2^31 - 16 and ends exactly at 2^31, so its last byte is the highest position a
    // package can use.
    far.Offset = 0x7FFFFFF0u;
    far.Size = 16;
    Entry unreachable{"unreachable.txt", ""};
    unreachable.Offset = 0x90000000u;
    unreachable.Size = 1;
    add("offsets-overlap-and-past-end", kDefaults, kMixed,
        BuildPackage({a, b, past, far, unreachable}));
    Entry huge{"huge.bin", "abc"};
    // Claims 4 GiB - 1 for three stored bytes; the same bits read as a signed 32-bit number are
    // -1.
    huge.Size = 0xFFFFFFFFu;
    add("size-four-gib", kDefaults, kExtractAll, BuildPackage({huge}));
    Entry manifest{"System\\Manifest.ini", ""};
    manifest.Offset = 0;
    manifest.Size = 0xFFFFFFFFu;
    add("manifest-size-four-gib", kDefaults, kExtractAll,
        BuildPackage({a, manifest}));
  }
  {
    // An entry whose bytes are the directory and the trailer.
    std::string body = "body";
    Entry tail{"tail.bin", ""};
    // Starts right behind the 4 bytes of x, since tail stores no data of its own.
    tail.Offset = static_cast<uint32_t>(body.size());
    tail.Size = 64;
    add("entry-over-directory", kDefaults, kExtractAll,
        BuildPackage({{"x", body}, tail}));
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path dir = argv[1];
  std::error_code ec;
  // With an error code this does not throw; if the folder cannot be made, the first WriteBytes
  // below fails and ends the run.
  fs::create_directories(dir, ec);
  int written = 0;
  for (const Seed& s : MakeSeeds()) {
    std::string bytes;
    // The fuzzer reads these two as data[0] and data[1] and takes the package from data + 2, so
    // their order is fixed.
    bytes.push_back(static_cast<char>(s.Config));
    bytes.push_back(static_cast<char>(s.Ops));
    bytes += s.Package;
    if (!vusk::writer::WriteBytes((dir / s.Name).string(), bytes)) {
      std::fprintf(stderr, "cannot write %s\n", (dir / s.Name).c_str());
      return 1;
    }
    ++written;
  }
  std::printf("%d seeds in %s\n", written, dir.c_str());
  return 0;
}
