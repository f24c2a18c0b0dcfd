// Windows host: record layout as published, '\' separators, packed local
// date and time.
#include <cstring>

#include "plugin/file_time.h"
#include "plugin/host_adapter.h"

namespace vusk {

void FillHostHeader(const HeaderInfo& info, HostHeaderData* h) {
  std::strncpy(h->ArcName, info.ArcName, sizeof(h->ArcName) - 1);
  h->ArcName[sizeof(h->ArcName) - 1] = '\0';
  std::strncpy(h->FileName, info.FileName, sizeof(h->FileName) - 1);
  h->FileName[sizeof(h->FileName) - 1] = '\0';
  h->Flags = h->HostOS = h->FileCRC = h->UnpVer = h->Method = h->FileAttr = 0;
  h->CmtBuf = nullptr;
  h->CmtBufSize = h->CmtSize = h->CmtState = 0;
  h->FileTime = static_cast<int32_t>(PackDosTime(info.Time));
  h->PackSize = h->UnpSize = static_cast<int32_t>(info.Size);
}

}  // namespace vusk
