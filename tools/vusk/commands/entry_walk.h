// The one walk over a package's entries through the module, as a file
// manager makes it: ReadHeader, the end of the entries, the NAMEs' filter,
// and ProcessFile with PK_SKIP for each entry that nobody takes. list,
// extract, test and info differ only in what they do with an entry.
#pragma once

#include <string>
#include <string_view>

#include "plugin/result_codes.h"
#include "tools/host/package_session.h"
#include "tools/vusk/commands/name_filter.h"

namespace vusk::cli {

// What a visit did with the current entry.
enum class Visit {
  kSkip,       // nothing: the walk skips it
  kProcessed,  // the visitor moved the session past it (ProcessFile)
  kStop,       // as kProcessed, and the walk ends here
};

// How a walk ended.
struct WalkEnd {
  // 0 at the end of the entries or at kStop; else the code of the failed
  // ReadHeader or, when `AtEntry`, of the walk's own skip of `Entry`.
  int Code = 0;
  bool AtEntry = false;
  bool Stopped = false;
  std::string Entry;
  host::ModuleError Error;  // what the failed skip left
};

// Calls visit(name, selected) for every entry, `selected` telling whether
// `filter` (nullptr: every entry) selects it.
template <typename Visitor>
WalkEnd ForEachEntry(PackageSession& session, NameFilter* filter,
                     Visitor&& visit) {
  WalkEnd end;
  for (;;) {
    int rc = session.Next();
    if (rc == E_END_ARCHIVE) return end;
    if (rc != 0) {
      end.Code = rc;
      return end;
    }
    std::string_view name = session.Name();
    bool selected = filter == nullptr || filter->Selects(name);
    Visit done = visit(name, selected);
    if (done == Visit::kStop) {
      end.Stopped = true;
      return end;
    }
    if (done == Visit::kProcessed) continue;
    rc = session.Process(PK_SKIP, nullptr);
    if (rc != 0) {
      end.Code = rc;
      end.AtEntry = true;
      end.Entry.assign(name);
      end.Error = session.LastError();
      return end;
    }
  }
}

}  // namespace vusk::cli
