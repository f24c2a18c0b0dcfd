// Prints the size of one in-memory directory entry, the memory row's unit.
#include <cstdio>

#include "format/layout.h"

int main() {
  std::printf("%zu\n", sizeof(vusk::DirEntry));
  return 0;
}
