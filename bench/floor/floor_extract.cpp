// Floor of an extraction: every entry to its file by copy_file_range from
// its offset, folders made as needed (Linux only).
#include <sys/stat.h>

#include <cerrno>

#include "bench/floor/floor.h"

using namespace bench;

// Needs a writable path with forward slashes: for "out/a/b.txt" it makes "out", then "out/a", and
// leaves the string as it was.
static void MakeParents(char* path) {
  for (char* p = path + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    if (mkdir(path, 0777) != 0 && errno != EEXIST) Die("cannot mkdir");
    *p = '/';
  }
}

int main(int argc, char** argv) {
  if (argc != 3) Die("usage: floor_extract PACKAGE DIR");
  Package pkg;
  OpenPackage(argv[1], &pkg);
  for (const Entry& e : pkg.entries) {
    char path[4096];
    int n = std::snprintf(path, sizeof(path), "%s/%s", argv[2], e.name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) Die("path too long");
    // MakeParents cuts only at '/', so backslashes are turned first, those in DIR included.
    for (char* p = path; *p; ++p) {
      if (*p == '\\') *p = '/';
    }
    MakeParents(path);
    int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) Die("cannot create");
    loff_t from = e.offset;
    size_t left = e.size;
    while (left > 0) {
      // A call may copy less than asked, so the loop goes on with what is left; `from` and the
      // output's own position both move along.
      ssize_t done = copy_file_range(pkg.file.fd, &from, out, nullptr, left, 0);
      if (done <= 0) Die("copy failed");
      left -= static_cast<size_t>(done);
    }
    close(out);
  }
  return 0;
}
