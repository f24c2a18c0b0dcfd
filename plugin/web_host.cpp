// The web viewer's host: names as the Linux host is told them (UTF-8, '/'
// separators); it reads them from the handle, not from a host record.
#include "plugin/entry_name.h"
#include "plugin/host_names.h"

namespace vusk {

void MakeHostEntryName(const char* stored, NameConverter& names, char* out,
                       size_t size) {
  MakeUtf8EntryName(stored, names, out, size);
}

}  // namespace vusk
