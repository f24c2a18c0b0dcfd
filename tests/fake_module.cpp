// A stand-in packer module for the command-line host's own checks: it
// reports, unchanged, the names listed one per line in the "package" text
// file, so the host meets names the real module would never let through.
// A line "NAME<TAB>slow" is an entry of 1 MiB written in 20 pieces over a
// second; "NAME<TAB>fail" one whose extraction fails with a read error;
// "NAME<TAB>short" one that reports success but leaves its file empty, as a
// file swapped away while it was written would be left.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/host_records.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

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

constexpr size_t kSlowSize = 1 << 20;
constexpr int kSlowPieces = 20;

std::string NameOf(const std::string& line) {
  return line.substr(0, line.find('\t'));
}

bool Has(const std::string& line, const char* knob) {
  size_t tab = line.find('\t');
  return tab != std::string::npos &&
         line.compare(tab + 1, std::string::npos, knob) == 0;
}

void Pause() {
#if defined(_WIN32)
  Sleep(50);
#else
  usleep(50000);
#endif
}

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
  const std::string& line = a->Names[a->Current];
  std::snprintf(h->FileName, sizeof(h->FileName), "%s", NameOf(line).c_str());
  h->PackSize = h->UnpSize = Has(line, "slow") ? int{kSlowSize} : 1;
  return 0;
}

FAKE_EXPORT int VUSK_CALL ProcessFile(void* handle, int operation, char*,
                                      char* destName) {
  auto* a = static_cast<FakeArchive*>(handle);
  std::string line = a->Current < a->Names.size() ? a->Names[a->Current] : "";
  ++a->Current;
  if (operation != 2) return 0;
  if (Has(line, "fail")) return 18;
  std::FILE* f = std::fopen(destName, "wb");
  if (f == nullptr) return 19;
  if (Has(line, "slow")) {
    std::string piece(kSlowSize / kSlowPieces, 's');
    for (int i = 0; i < kSlowPieces; ++i) {
      std::fwrite(piece.data(), 1, piece.size(), f);
      std::fflush(f);
      Pause();
    }
    std::fwrite(piece.data(), 1, kSlowSize % kSlowPieces, f);
  } else if (!Has(line, "short")) {
    std::fputc('x', f);
  }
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
