// Floor of a test: read every byte of the file once, 1 MiB at a time.
#include "bench/floor/floor.h"

using namespace bench;

int main(int argc, char** argv) {
  if (argc != 2) Die("usage: floor_test PACKAGE");
  File f = OpenFile(argv[1]);
  AlignedBuffer buffer = Buffer(1 << 20);
  while (Read(f, buffer.Data(), buffer.Size()) > 0) {
  }
  return 0;
}
