// Linux host: packed record (nothing is written past its 576 bytes), UTF-8
// names with '/' separators, Unix time and a Unix file mode.
#include <cstring>

#include "plugin/entry_name.h"
#include "plugin/host_adapter.h"

namespace vusk {

namespace {
constexpr int32_t kRegularFileMode = 0100644;
}

static_assert(sizeof(HostHeaderData::FileName) == kReportedNameSize);

// The host takes every name as UTF-8; names from Windows come in its code
// pages.
void MakeHostEntryName(const char* stored, NameConverter& names, char* out,
                       size_t size) {
  MakeUtf8EntryName(stored, names, out, size);
}

void FillHostHeader(const HeaderInfo& info, HostHeaderData* h) {
  ReportArcName(info.ArcName, h->ArcName);
  ReportFileName(info.FileName, h->FileName);
  h->Flags = h->HostOS = h->FileCRC = h->UnpVer = h->Method = 0;
  h->FileAttr = kRegularFileMode;
  h->CmtBuf = nullptr;
  h->CmtBufSize = h->CmtSize = h->CmtState = 0;
  h->FileTime = info.Time.valid ? static_cast<int32_t>(info.Time.unixTime) : 0;
  h->PackSize = h->UnpSize = static_cast<int32_t>(info.Size);
}

}  // namespace vusk
