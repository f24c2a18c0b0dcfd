// Linux host: packed record (nothing is written past its 576 bytes), '/'
// separators, Unix time and a Unix file mode.
#include <cstring>

#include "plugin/host_adapter.h"

namespace vusk {

namespace {
constexpr int32_t kRegularFileMode = 0100644;
}

void FillHostHeader(const HeaderInfo& info, HostHeaderData* h) {
  std::strncpy(h->ArcName, info.ArcName, sizeof(h->ArcName) - 1);
  h->ArcName[sizeof(h->ArcName) - 1] = '\0';
  std::strncpy(h->FileName, info.FileName, sizeof(h->FileName) - 1);
  h->FileName[sizeof(h->FileName) - 1] = '\0';
  for (char* p = h->FileName; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
  h->Flags = h->HostOS = h->FileCRC = h->UnpVer = h->Method = 0;
  h->FileAttr = kRegularFileMode;
  h->CmtBuf = nullptr;
  h->CmtBufSize = h->CmtSize = h->CmtState = 0;
  h->FileTime = info.Time.valid ? static_cast<int32_t>(info.Time.unixTime) : 0;
  h->PackSize = h->UnpSize = static_cast<int32_t>(info.Size);
}

}  // namespace vusk
