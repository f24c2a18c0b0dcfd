// Floor of the checksum open: read the body 1 MiB at a time into one
// buffer, checksum it with the module's routine, compare with the trailer.
//   floor_crc [--offset N] PACKAGE
// --offset reads into the buffer N bytes past its aligned start: the same
// work, only the address differs.
#include <cstring>

#include "bench/floor/floor.h"
#include "format/crc32.h"

using namespace bench;

int main(int argc, char** argv) {
  size_t offset = 0;
  if (argc == 4 && std::strcmp(argv[1], "--offset") == 0) {
    offset = std::strtoul(argv[2], nullptr, 10);
    argv += 2;
    argc -= 2;
  }
  if (argc != 2 || offset > 4096) Die("usage: floor_crc [--offset N] PACKAGE");
  constexpr size_t kBlock = 1 << 20;
  File f = OpenFile(argv[1]);
  if (f.size < 20) Die("no trailer");
  AlignedBuffer buffer = Buffer(kBlock + offset);
  unsigned char* buf = buffer.Data() + offset;
  int64_t left = f.size - 20;
  uint32_t crc = 0;
  while (left > 0) {
    size_t want = left < static_cast<int64_t>(kBlock)
                      ? static_cast<size_t>(left)
                      : kBlock;
    size_t got = Read(f, buf, want);
    if (got == 0) Die("the package ends early");
    crc = vusk::Crc32Update(buf, got, crc);
    left -= static_cast<int64_t>(got);
  }
  if (Read(f, buf, 20) != 20) Die("no trailer");
  return Le32(buf + 16) == crc ? 0 : 1;
}
