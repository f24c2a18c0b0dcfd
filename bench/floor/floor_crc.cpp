// Floor of the checksum open: read() the body 1 MiB at a time into one
// buffer, checksum it with the module's routine, compare with the trailer.
extern "C" {
#include "bench/floor/floor.h"
}
#include "format/crc32.h"

int main(int argc, char** argv) {
  if (argc != 2) FloorDie("usage: floor_crc PACKAGE");
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 20) FloorDie("cannot open");
  static unsigned char buf[1 << 20];
  int64_t left = st.st_size - 20;
  uint32_t crc = 0;
  while (left > 0) {
    size_t want = left < (int64_t)sizeof(buf) ? (size_t)left : sizeof(buf);
    ssize_t got = read(fd, buf, want);
    if (got <= 0) FloorDie("read failed");
    crc = vusk::Crc32Update(buf, (size_t)got, crc);
    left -= got;
  }
  unsigned char trailer[20];
  if (read(fd, trailer, 20) != 20) FloorDie("no trailer");
  return FloorLe32(trailer + 16) == crc ? 0 : 1;
}
