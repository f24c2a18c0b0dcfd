// Writes the current entry into the record of this build's host.
#pragma once

#include "plugin/archive.h"
#include "plugin/host_records.h"

namespace vusk {

void FillHostHeader(const HeaderInfo& info, HostHeaderData* record);

}  // namespace vusk
