// The OS layer of the WebAssembly build. Its "system" is the runtime's file
// system inside the page's worker: the package is a file whose reads the
// binding's JavaScript serves by ranges from a Blob or a URL, destinations
// are the binding's own streams to the page, and scratch files live in
// memory. Nothing there is a link or another process's file, and there is
// no kernel to copy through, so those paths are left to the callers' own
// copies.
//
// Only what differs from the Linux build stands here; the POSIX code both
// share is posix_shared.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/copy_string.h"
#include "platform/platform.h"

namespace vusk::platform {

namespace {

// The binding writes the page's settings as vusk.cfg beside this name.
constexpr char kModulePath[] = "/vusk/vusk.wasm";

}  // namespace

std::FILE* OpenDestination(const char* path) {
  if (path == nullptr) return nullptr;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) ::close(fd);
  return f;
}

bool GetModulePath(char* out, size_t size) {
  return CopyString(kModulePath, out, size);
}

// The page's settings are the only ones: there is no user's own file.
bool GetUserConfigPath(char*, size_t) { return false; }

uint64_t CopyFileRange(std::FILE*, int64_t, std::FILE*, int64_t, uint64_t) {
  return 0;
}

struct Sink {};

Sink* OpenSink() { return nullptr; }

void CloseSink(Sink*) {}

uint64_t SendToSink(Sink*, std::FILE*, int64_t, uint64_t) { return 0; }

void* AllocateHugeBlock() { return std::aligned_alloc(kHugeBlock, kHugeBlock); }

void FreeHugeBlock(void* block) { std::free(block); }

std::FILE* OpenRegularFile(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return std::fopen(path, "rb");
}

namespace {

int64_t g_aheadSize = -1;
uint32_t g_aheadCrc = 0;

}  // namespace

void SetBodyCrcAhead(int64_t size, uint32_t crc) {
  g_aheadSize = size;
  g_aheadCrc = crc;
}

bool TakeBodyCrcAhead(int64_t size, uint32_t* crc) {
  if (size < 0 || size != g_aheadSize) return false;
  *crc = g_aheadCrc;
  g_aheadSize = -1;
  return true;
}

// One thread here: the body is read by the stream alone.
PositionalReader* OpenPositionalReader(std::FILE*) { return nullptr; }

void ClosePositionalReader(PositionalReader*) {}

size_t ReadAtPosition(PositionalReader*, int64_t, void*, size_t) { return 0; }

}  // namespace vusk::platform
