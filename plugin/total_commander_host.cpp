// Windows host: record layout as published, ANSI names with '\' separators,
// packed local date and time.
#include <cstring>

#include "plugin/entry_name.h"
#include "plugin/file_time.h"
#include "plugin/host_adapter.h"

namespace vusk {

static_assert(sizeof(HostHeaderData::FileName) == kReportedNameSize);

// The host reads names in its own ANSI code page, so their bytes stay; what
// it must never be handed is a device name, which it would open as a device.
void MakeHostEntryName(const char* stored, NameConverter&, char* out,
                       size_t size) {
  MakeDeviceSafeEntryName(stored, out, size);
}

void FillHostHeader(const HeaderInfo& info, HostHeaderData* h) {
  ReportArcName(info.ArcName, h->ArcName);
  ReportFileName(info.FileName, h->FileName);
  h->Flags = h->HostOS = h->FileCRC = h->UnpVer = h->Method = h->FileAttr = 0;
  h->CmtBuf = nullptr;
  h->CmtBufSize = h->CmtSize = h->CmtState = 0;
  h->FileTime = static_cast<int32_t>(PackDosTime(info.Time));
  h->PackSize = h->UnpSize = static_cast<int32_t>(info.Size);
}

}  // namespace vusk
