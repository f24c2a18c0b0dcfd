// The edit of a doublecmd.xml that registers a packer plug-in: pure text in,
// text out, leaving the rest of the file byte for byte as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vusk::cli {

// The entry Double Commander keeps under Plugins/WcxPlugins/WcxPlugin.
struct WcxRegistration {
  std::string ArchiveExt = "vusk";
  std::string Path;   // absolute path of the module
  int32_t Flags = 0;  // the module's GetPackerCaps()
};

enum class XmlUpdate { kAdded, kUpdated, kRemoved, kUnchanged, kFailed };

// Edits the text of a doublecmd.xml so that it holds `reg`: every WcxPlugin
// whose ArchiveExt is reg.ArchiveExt (any case) gets reg's Path and Flags and
// is enabled; without one, an entry is added at the end of WcxPlugins (which
// is created, with Plugins, when missing). Bytes outside the edited places
// stay as they were. kFailed with `error` when the text is not a Double
// Commander configuration this can edit; `out` is then untouched.
XmlUpdate UpdateDoubleCmdXml(std::string_view xml, const WcxRegistration& reg,
                             std::string* out, std::string* error);

// A doublecmd.xml holding only `reg`; Double Commander adds its defaults.
std::string NewDoubleCmdXml(const WcxRegistration& reg);

// The undoing of UpdateDoubleCmdXml's entry: takes out every WcxPlugin
// whose ArchiveExt is reg.ArchiveExt (any case) and whose Path is reg.Path,
// each with its line where it has one to itself. A WcxPlugins, and then a
// Plugins, that holds nothing else goes too: the file is as it was before
// the entry came, byte for byte. kUnchanged when there is no such entry;
// kFailed with `error` as UpdateDoubleCmdXml; `out` is untouched then.
XmlUpdate RemoveFromDoubleCmdXml(std::string_view xml,
                                 const WcxRegistration& reg, std::string* out,
                                 std::string* error);

// What is left of NewDoubleCmdXml once its entry is removed: the file that
// was not there before.
std::string EmptyDoubleCmdXml();

}  // namespace vusk::cli
