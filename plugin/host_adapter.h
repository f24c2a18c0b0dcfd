// What differs between the hosts: the name an entry is reported under, and
// the record it is written into. One implementation per host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugin/archive.h"
#include "plugin/host_names.h"
#include "plugin/host_records.h"

namespace vusk {

void FillHostHeader(const HeaderInfo& info, HostHeaderData* record);

// ArcName holds the package path whole, or nothing when it does not fit: a
// cut path could name another file.
inline void ReportArcName(const char* path, char (&field)[260]) {
  size_t len = std::strlen(path);
  if (len >= sizeof(field)) len = 0;
  std::memcpy(field, path, len);
  field[len] = '\0';
}

// The name and its zero, nothing more: the rest of the field is the host's.
inline void ReportFileName(const char* name, char (&field)[kReportedNameSize]) {
  size_t len = ::strnlen(name, sizeof(field) - 1);
  std::memcpy(field, name, len);
  field[len] = '\0';
}

}  // namespace vusk
