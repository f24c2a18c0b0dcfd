/* Floor of a listing: parse the directory, print size and name per entry. */
#include "floor.h"

int main(int argc, char** argv) {
  if (argc != 2) FloorDie("usage: floor_list PACKAGE");
  struct FloorPackage pkg;
  FloorOpen(argv[1], &pkg);
  static char out[1 << 16];
  setvbuf(stdout, out, _IOFBF, sizeof(out));
  for (int32_t i = 0; i < pkg.count; ++i) {
    char name[260];
    size_t j = 0;
    for (const char* p = pkg.entries[i].name; *p && j < sizeof(name) - 1; ++p)
      name[j++] = *p == '\\' ? '/' : *p;
    name[j] = '\0';
    printf("%10u  %s\n", pkg.entries[i].size, name);
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
