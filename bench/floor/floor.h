/* Shared by the floor programs: the least a program must do to find the
 * entries of a package (trailer, directory, records), nothing more. */
#ifndef VUSK_BENCH_FLOOR_H
#define VUSK_BENCH_FLOOR_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct FloorEntry {
  const char* name; /* points into the directory buffer */
  uint32_t offset, size;
};

struct FloorPackage {
  int fd;
  int64_t size;
  unsigned char* dir; /* directory bytes, up to the trailer */
  struct FloorEntry* entries;
  int32_t count;
};

static inline uint32_t FloorLe32(const unsigned char* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
         ((uint32_t)p[3] << 24);
}

static inline void FloorDie(const char* what) {
  fprintf(stderr, "floor: %s\n", what);
  exit(1);
}

/* The directory's variable-length integer; past the end counts as 0xFF. */
static inline int32_t FloorPackedInt(const unsigned char* p, size_t n,
                                     size_t* at) {
  uint32_t b[5];
  for (int i = 0; i < 5; ++i) b[i] = *at + i < n ? p[*at + i] : 0xFF;
  uint32_t m = b[0] & 0x3F;
  size_t used = 1;
  if (b[0] & 0x40) {
    m |= (b[1] & 0x7F) << 6, used = 2;
    if (b[1] & 0x80) {
      m |= (b[2] & 0x7F) << 13, used = 3;
      if (b[2] & 0x80) {
        m |= (b[3] & 0x7F) << 20, used = 4;
        if (b[3] & 0x80) m |= b[4] << 27, used = 5;
      }
    }
  }
  *at += used;
  return (int32_t)((b[0] & 0x80) ? 0u - m : m);
}

static inline void FloorOpen(const char* path, struct FloorPackage* pkg) {
  struct stat st;
  unsigned char trailer[20];
  pkg->fd = open(path, O_RDONLY);
  if (pkg->fd < 0 || fstat(pkg->fd, &st) != 0) FloorDie("cannot open");
  pkg->size = st.st_size;
  if (pkg->size < 20 || pread(pkg->fd, trailer, 20, pkg->size - 20) != 20)
    FloorDie("no trailer");
  if (FloorLe32(trailer) != 0x9FE3C5A3u) FloorDie("bad magic");
  uint32_t dirOffset = FloorLe32(trailer + 4);
  if (dirOffset > pkg->size - 20) FloorDie("bad directory offset");
  size_t n = (size_t)(pkg->size - 20 - dirOffset);
  pkg->dir = (unsigned char*)malloc(n + 1);
  if (pkg->dir == NULL || pread(pkg->fd, pkg->dir, n, dirOffset) != (ssize_t)n)
    FloorDie("cannot read the directory");
  size_t at = 0;
  pkg->count = FloorPackedInt(pkg->dir, n, &at);
  if (pkg->count < 0) pkg->count = 0;
  pkg->entries = (struct FloorEntry*)malloc(sizeof(struct FloorEntry) *
                                            ((size_t)pkg->count + 1));
  if (pkg->entries == NULL) FloorDie("no memory");
  for (int32_t i = 0; i < pkg->count; ++i) {
    int32_t len = FloorPackedInt(pkg->dir, n, &at);
    if (len <= 0 || at + (size_t)len + 12 > n) FloorDie("bad record");
    pkg->entries[i].name = (const char*)pkg->dir + at;
    at += (size_t)len;
    pkg->entries[i].offset = FloorLe32(pkg->dir + at);
    pkg->entries[i].size = FloorLe32(pkg->dir + at + 4);
    at += 12;
  }
}

#endif
