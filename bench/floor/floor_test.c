/* Floor of a test: read() every byte of the file once, 1 MiB at a time. */
#include "floor.h"

int main(int argc, char** argv) {
  if (argc != 2) FloorDie("usage: floor_test PACKAGE");
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) FloorDie("cannot open");
  static unsigned char buf[1 << 20];
  ssize_t got;
  while ((got = read(fd, buf, sizeof(buf))) > 0) {
  }
  return got < 0 ? 1 : 0;
}
