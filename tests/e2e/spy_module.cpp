// A stand-in packer module for the file-manager runs: forwards every call to
// the real module named by VUSK_SPY_TARGET and appends one line per call to
// VUSK_SPY_LOG, so a run records the exact bytes the host passes (the package
// path given to OpenArchive) and the order of its calls.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugin/exports.h"
#include "tools/host/module_loader.h"

#if defined(_WIN32)
#define SPY_EXPORT extern "C" __declspec(dllexport)
#else
#define SPY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

vusk::host::Module& Target() {
  static vusk::host::Module module;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const char* path = std::getenv("VUSK_SPY_TARGET");
    std::string error;
    if (path != nullptr) vusk::host::LoadModule(path, &module, &error);
  }
  return module;
}

// Printable ASCII as is, every other byte as \xHH.
std::string Shown(const char* s) {
  if (s == nullptr) return "(null)";
  std::string out;
  for (; *s != '\0'; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void Log(const std::string& line) {
  const char* path = std::getenv("VUSK_SPY_LOG");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace

SPY_EXPORT void* VUSK_CALL OpenArchive(tOpenArchiveData* data) {
  auto& m = Target();
  void* handle = m.OpenArchive ? m.OpenArchive(data) : nullptr;
  Log("OpenArchive mode=" + std::to_string(data->OpenMode) +
      " name=" + Shown(data->ArcName) + " -> " + (handle ? "handle" : "null") +
      " result=" + std::to_string(data->OpenResult));
  return handle;
}

SPY_EXPORT int VUSK_CALL ReadHeader(void* handle, HostHeaderData* header) {
  auto& m = Target();
  int rc = m.ReadHeader ? m.ReadHeader(handle, header) : 10;
  Log("ReadHeader -> " + std::to_string(rc) +
      (rc == 0 ? " " + Shown(header->FileName) : std::string()));
  return rc;
}

SPY_EXPORT int VUSK_CALL ProcessFile(void* handle, int operation,
                                     char* destPath, char* destName) {
  auto& m = Target();
  int rc =
      m.ProcessFile ? m.ProcessFile(handle, operation, destPath, destName) : 10;
  Log("ProcessFile op=" + std::to_string(operation) +
      " path=" + Shown(destPath) + " name=" + Shown(destName) + " -> " +
      std::to_string(rc));
  return rc;
}

SPY_EXPORT int VUSK_CALL CloseArchive(void* handle) {
  auto& m = Target();
  int rc = m.CloseArchive ? m.CloseArchive(handle) : 0;
  Log("CloseArchive -> " + std::to_string(rc));
  return rc;
}

SPY_EXPORT void VUSK_CALL SetChangeVolProc(void* handle, void* callback) {
  auto& m = Target();
  if (m.SetChangeVolProc) m.SetChangeVolProc(handle, callback);
}

SPY_EXPORT void VUSK_CALL SetProcessDataProc(void* handle, void* callback) {
  auto& m = Target();
  if (m.SetProcessDataProc) m.SetProcessDataProc(handle, callback);
}

SPY_EXPORT int VUSK_CALL GetPackerCaps() {
  auto& m = Target();
  return m.GetPackerCaps ? m.GetPackerCaps() : 0;
}
