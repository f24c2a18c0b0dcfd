// The one thing about a host that the handle itself needs: the form of the
// names it reports. One implementation per host (plugin/*_host.cpp).
#pragma once

#include <cstddef>

#include "plugin/entry_name.h"

namespace vusk {

// The entry name as this build's host is told it, with its separators;
// `names` holds the open's CodePage setting.
void MakeHostEntryName(const char* stored, NameConverter& names, char* out,
                       size_t size);

}  // namespace vusk
