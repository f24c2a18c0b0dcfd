// A stand-in packer module for the command-line host's own checks: it
// reports, unchanged, the names listed one per line in the "package" text
// file, so the host meets names the real module would never let through.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/host_records.h"

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct FakeArchive {
  std::vector<std::string> Names;
  size_t Current = 0;
};

}  // namespace

FAKE_EXPORT void* VUSK_CALL OpenArchive(tOpenArchiveData* d) {
  std::FILE* f = std::fopen(d->ArcName, "rb");
  if (f == nullptr) {
    d->OpenResult = 15;
    return nullptr;
  }
  auto* a = new FakeArchive;
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') {
      a->Names.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line.push_back(static_cast<char>(c));
    }
  }
  std::fclose(f);
  d->OpenResult = 0;
  return a;
}

FAKE_EXPORT int VUSK_CALL ReadHeader(void* handle, HostHeaderData* h) {
  auto* a = static_cast<FakeArchive*>(handle);
  if (a->Current >= a->Names.size()) return 10;
  std::memset(h, 0, sizeof(*h));
  std::snprintf(h->FileName, sizeof(h->FileName), "%s",
                a->Names[a->Current].c_str());
  h->PackSize = h->UnpSize = 1;
  return 0;
}

FAKE_EXPORT int VUSK_CALL ProcessFile(void* handle, int operation, char*,
                            char* destName) {
  auto* a = static_cast<FakeArchive*>(handle);
  ++a->Current;
  if (operation != 2) return 0;
  std::FILE* f = std::fopen(destName, "wb");
  if (f == nullptr) return 19;
  std::fputc('x', f);
  std::fclose(f);
  return 0;
}

FAKE_EXPORT int VUSK_CALL CloseArchive(void* handle) {
  delete static_cast<FakeArchive*>(handle);
  return 0;
}

FAKE_EXPORT void VUSK_CALL SetChangeVolProc(void*, void*) {}
FAKE_EXPORT void VUSK_CALL SetProcessDataProc(void*, void*) {}
FAKE_EXPORT int VUSK_CALL GetPackerCaps() { return 256; }
