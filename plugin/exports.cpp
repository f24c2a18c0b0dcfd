// The seven exports. Each is a thin shell over the handle functions and lets
// no exception out.
#include "plugin/exports.h"

#include "plugin/archive.h"
#include "plugin/host_adapter.h"

using vusk::ArchiveHandle;

extern "C" {

VUSK_EXPORT void* VUSK_CALL OpenArchive(tOpenArchiveData* data) {
  if (data == nullptr) return nullptr;
  data->OpenResult = vusk::E_NO_MEMORY;
  data->CmtBuf = nullptr;
  data->CmtBufSize = data->CmtSize = data->CmtState = 0;
  try {
    int result = vusk::E_NO_MEMORY;
    ArchiveHandle* h = vusk::OpenPackage(data->ArcName, &result);
    data->OpenResult = result;
    return h;
  } catch (...) {
    data->OpenResult = vusk::E_NO_MEMORY;
    return nullptr;
  }
}

VUSK_EXPORT int VUSK_CALL ReadHeader(void* handle, HostHeaderData* header) {
  if (handle == nullptr || header == nullptr) return vusk::E_END_ARCHIVE;
  try {
    vusk::HeaderInfo info;
    int rc = vusk::ReadNextHeader(static_cast<ArchiveHandle*>(handle), &info);
    if (rc == vusk::kOk) vusk::FillHostHeader(info, header);
    return rc;
  } catch (...) {
    return vusk::E_END_ARCHIVE;
  }
}

VUSK_EXPORT int VUSK_CALL ProcessFile(void* handle, int operation,
                                      char* destPath, char* destName) {
  if (handle == nullptr) return vusk::E_END_ARCHIVE;
  try {
    return vusk::ProcessEntry(static_cast<ArchiveHandle*>(handle), operation,
                              destPath, destName);
  } catch (...) {
    return vusk::E_NO_MEMORY;
  }
}

VUSK_EXPORT int VUSK_CALL CloseArchive(void* handle) {
  if (handle == nullptr) return vusk::kOk;
  return vusk::ClosePackage(static_cast<ArchiveHandle*>(handle));
}

// Progress and volume callbacks are neither kept nor called. One function
// serves both names.
VUSK_EXPORT void VUSK_CALL SetChangeVolProc(void*, void*) {}
#if !defined(_WIN32)
// The Windows build gets the second name from its export definitions.
VUSK_EXPORT void SetProcessDataProc(void*, void*)
    __attribute__((alias("SetChangeVolProc")));
#endif

VUSK_EXPORT int VUSK_CALL GetPackerCaps() { return vusk::PK_CAPS_HIDE; }

}  // extern "C"
