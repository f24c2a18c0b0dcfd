#include "tools/host/package_session.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "plugin/result_codes.h"

namespace vusk::host {

namespace {

// A file manager hands over its callbacks right after the open; the module
// ignores them, but the tool behaves like a host all the same.
int VUSK_CALL ChangeVol(char*, int) { return 0; }
int VUSK_CALL ProcessData(char*, int) { return 1; }

// Taken right after the call, before anything else can change it.
ModuleError TakeError() {
  ModuleError e;
  e.Errno = errno;
#if defined(_WIN32)
  e.LastError = GetLastError();
#endif
  return e;
}

}  // namespace

PackageSession::PackageSession(const Module& module, const std::string& path,
                               int openMode)
    : module_(module), path_(path) {
  tOpenArchiveData d{};
  d.ArcName = path_.data();
  d.OpenMode = openMode;
  handle_ = module_.OpenArchive(&d);
  lastError_ = TakeError();
  openResult_ = rawOpenResult_ = d.OpenResult;
  if (handle_ == nullptr) {
    // A module that fails without a code still must not read as success.
    if (openResult_ == 0) openResult_ = E_EOPEN;
    return;
  }
  tChangeVolProc changeVol = &ChangeVol;
  tProcessDataProc processData = &ProcessData;
  module_.SetChangeVolProc(handle_, reinterpret_cast<void*>(changeVol));
  module_.SetProcessDataProc(handle_, reinterpret_cast<void*>(processData));
}

PackageSession::~PackageSession() {
  if (handle_ != nullptr) module_.CloseArchive(handle_);
}

int PackageSession::Next(unsigned char fill) {
  std::memset(&header_, fill, sizeof(header_));
  return module_.ReadHeader(handle_, &header_);
}

std::string_view PackageSession::Name() const {
  const char* name = header_.FileName;
  return std::string_view(name, strnlen(name, sizeof(header_.FileName)));
}

int PackageSession::Process(int operation, char* destName) {
  return Process(operation, nullptr, destName);
}

int PackageSession::Process(int operation, char* destPath, char* destName) {
  int rc = module_.ProcessFile(handle_, operation, destPath, destName);
  lastError_ = TakeError();
  return rc;
}

int PackageSession::Close() {
  if (handle_ == nullptr) return 0;
  int rc = module_.CloseArchive(handle_);
  handle_ = nullptr;
  return rc;
}

}  // namespace vusk::host
