/* Floor of an extraction: every entry to its file by copy_file_range from
 * its offset, folders made as needed. */
#define _GNU_SOURCE
#include <errno.h>

#include "floor.h"

/* Cuts the path at each slash in turn, makes that prefix and puts the slash back; what follows the
   last slash, the file itself, is not made. Starting at the second character skips a leading
   slash. EEXIST is normal, as entries share folders. */
static void MakeParents(char* path) {
  for (char* p = path + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    if (mkdir(path, 0777) != 0 && errno != EEXIST) FloorDie("cannot mkdir");
    *p = '/';
  }
}

int main(int argc, char** argv) {
  if (argc != 3) FloorDie("usage: floor_extract PACKAGE DIR");
  struct FloorPackage pkg;
  FloorOpen(argv[1], &pkg);
  for (int32_t i = 0; i < pkg.count; ++i) {
    char path[4096];
    int n = snprintf(path, sizeof(path), "%s/%s", argv[2], pkg.entries[i].name);
    if (n < 0 || (size_t)n >= sizeof(path)) FloorDie("path too long");
    for (char* p = path; *p; ++p)
      if (*p == '\\') *p = '/';
    MakeParents(path);
    int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) FloorDie("cannot create");
    loff_t from = pkg.entries[i].offset;
    size_t left = pkg.entries[i].size;
    while (left > 0) {
      /* The call advances `from` itself. Zero counts as failure: an entry reaching past the
         package's end would otherwise loop forever. */
      ssize_t done = copy_file_range(pkg.fd, &from, out, NULL, left, 0);
      if (done <= 0) FloorDie("copy failed");
      left -= (size_t)done;
    }
    close(out);
  }
  return 0;
}
