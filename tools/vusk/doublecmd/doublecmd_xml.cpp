/*
 * Adds, refreshes or removes a plug-in entry by replacing byte ranges of the original text, not by
 * writing a parsed tree back out. ScanXml gives nodes whose offsets point into that text; Writer
 * and Removal turn them into Edits, and Apply carries these out in one go. The offsets fit only
 * the text that was scanned, so an edited result is scanned afresh to check it. The caller's
 * output is set only after that check, or to a plain copy when there was nothing to edit.
 */
#include "tools/vusk/doublecmd/doublecmd_xml.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tools/vusk/doublecmd/xml_scan.h"
#include "tools/vusk/output/output.h"

namespace vusk::cli {

namespace {

// Replaces the bytes from Begin up to, but not including, End of the scanned text. Begin equal to
// End inserts; an empty Text deletes.
struct Edit {
  size_t Begin;
  size_t End;
  std::string Text;
};

// Folds the letters A to Z only, so the result does not depend on the locale; other bytes must be
// equal.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Writes lines the way Double Commander does: two blanks per level, and the
// file's own line ends.
class Writer {
 public:
  // Keeps a view of `xml` and a reference to `reg`, so both must outlive the Writer. A single
  // "\r\n" anywhere makes every added line end that way; an empty text gives "\n", which fits the
  // literal lines of NewDoubleCmdXml.
  Writer(std::string_view xml, const WcxRegistration& reg)
      : xml_(xml),
        reg_(reg),
        nl_(xml.find("\r\n") != std::string_view::npos ? "\r\n" : "\n") {}

  std::string Indent(int depth) const {
    return std::string(static_cast<size_t>(depth) * 2, ' ');
  }
  std::string Line(int depth, const std::string& text) const {
    return Indent(depth) + text + nl_;
  }
  std::string PathElement() const {
    return "<Path>" + MarkupEscaped(reg_.Path) + "</Path>";
  }
  std::string FlagsElement() const {
    return "<Flags>" + std::to_string(reg_.Flags) + "</Flags>";
  }
  std::string Entry(int depth) const {
    return Line(depth, "<WcxPlugin Enabled=\"True\">") +
           Line(depth + 1, "<ArchiveExt>" + MarkupEscaped(reg_.ArchiveExt) +
                               "</ArchiveExt>") +
           Line(depth + 1, PathElement()) + Line(depth + 1, FlagsElement()) +
           Line(depth, "</WcxPlugin>");
  }
  std::string WcxPlugins(int depth) const {
    return Line(depth, "<WcxPlugins>") + Entry(depth + 1) +
           Line(depth, "</WcxPlugins>");
  }
  // Each builder wraps the next one a level deeper: Plugins(1) puts its own tags at 2 blanks,
  // WcxPlugins at 4, WcxPlugin at 6 and the fields at 8.
  std::string Plugins(int depth) const {
    return Line(depth, "<Plugins>") + WcxPlugins(depth + 1) +
           Line(depth, "</Plugins>");
  }

  // `block`: whole lines at depth + 1, placed after the last child of
  // `parent` (at `depth`).
  Edit InsertChild(const XmlNode& parent, int depth,
                   const std::string& block) const {
    if (parent.Empty) {
      // <Name/> becomes <Name>, the block, </Name>.
      size_t slash = xml_.rfind('/', parent.StartTagEnd - 1);
      // The slash is searched for backwards from the tag's end, so one inside an attribute value
      // is not taken, and the attributes in front of it stay.
      return {slash, parent.StartTagEnd,
              ">" + nl_ + block + Indent(depth) + "</" + parent.Name + ">"};
    }
    // Steps back over the indent of the end tag, so that the block lands on the lines before it
    // and the end tag keeps its own indent.
    size_t lineStart = parent.ContentEnd;
    while (lineStart > parent.StartTagEnd &&
           (xml_[lineStart - 1] == ' ' || xml_[lineStart - 1] == '\t')) {
      --lineStart;
    }
    if (lineStart > parent.StartTagEnd && xml_[lineStart - 1] == '\n') {
      return {lineStart, lineStart, block};
    }
    // The end tag shares its line with the content.
    return {parent.ContentEnd, parent.ContentEnd, nl_ + block + Indent(depth)};
  }

  // Path and Flags of an existing entry at `depth`.
  void UpdateEntry(const XmlNode& entry, int depth,
                   std::vector<Edit>* edits) const {
    // Missing children are gathered into one block. As separate insertions at the same offset they
    // would come out in reverse, since Apply puts the later one in front of the earlier.
    std::string missing;
    auto set = [&](const char* name, const std::string& element,
                   const std::string& value) {
      const XmlNode* c = entry.Child(name);
      if (c == nullptr) {
        missing += Line(depth + 1, element);
      } else if (c->Empty) {
        // An element such as <Path/> has no content range to fill, so the whole element is
        // replaced.
        edits->push_back({c->Begin, c->End, element});
      } else if (xml_.substr(c->StartTagEnd, c->ContentEnd - c->StartTagEnd) !=
                 value) {
        edits->push_back({c->StartTagEnd, c->ContentEnd, value});
      }
    };
    set("Path", PathElement(), MarkupEscaped(reg_.Path));
    set("Flags", FlagsElement(), std::to_string(reg_.Flags));
    if (!missing.empty()) edits->push_back(InsertChild(entry, depth, missing));
    const XmlAttr* enabled = entry.Attr("Enabled");
    if (enabled != nullptr &&
        xml_.substr(enabled->ValueBegin,
                    enabled->ValueEnd - enabled->ValueBegin) != "True") {
      edits->push_back({enabled->ValueBegin, enabled->ValueEnd, "True"});
    }
  }

 private:
  std::string_view xml_;
  const WcxRegistration& reg_;
  std::string nl_;
};

std::string Apply(std::string_view xml, std::vector<Edit> edits) {
  // From the back, so earlier offsets stay valid; no two edits overlap.
  std::stable_sort(
      edits.begin(), edits.end(),
      [](const Edit& a, const Edit& b) { return a.Begin > b.Begin; });
  std::string out(xml);
  for (const Edit& e : edits) out.replace(e.Begin, e.End - e.Begin, e.Text);
  return out;
}

// The WcxPlugins element of a scanned file; nullptr for none.
const XmlNode* WcxPluginsOf(const XmlNode& root) {
  const XmlNode* plugins = root.Child("Plugins");
  return plugins ? plugins->Child("WcxPlugins") : nullptr;
}

// An entry for reg's extension and module path (its flags aside).
bool IsEntryFor(std::string_view xml, const XmlNode& e,
                const WcxRegistration& reg) {
  // The extension may differ in case and outer blanks, but the path must match byte for byte in
  // the escaped form that Writer puts down.
  return e.Name == "WcxPlugin" &&
         EqualsIgnoreCase(Trim(XmlContent(xml, e.Child("ArchiveExt"))),
                          reg.ArchiveExt) &&
         XmlContent(xml, e.Child("Path")) == MarkupEscaped(reg.Path);
}

// The bytes of `node`, with its whole line when nothing else shares it.
Edit Removal(std::string_view xml, const XmlNode& node) {
  // With "  <a/>\r\n" the node is 2 to 6; the blanks take begin to 0, the "\r" takes end to 7, and
  // 0 to 8 is cut, line end included.
  size_t begin = node.Begin;
  while (begin > 0 && (xml[begin - 1] == ' ' || xml[begin - 1] == '\t')) {
    --begin;
  }
  size_t end = node.End;
  while (end < xml.size() && (xml[end] == ' ' || xml[end] == '\t')) ++end;
  if (end < xml.size() && xml[end] == '\r') ++end;
  bool lineStart = begin == 0 || xml[begin - 1] == '\n';
  // With anything else on the line, or no line end after the node, only the node's own bytes go,
  // and the blanks around it stay.
  if (!lineStart || end >= xml.size() || xml[end] != '\n') {
    return {node.Begin, node.End, {}};
  }
  return {begin, end + 1, {}};
}

// True when `node` holds nothing but blanks once the ranges in `gone`
// (inside it, in order) are taken out.
bool EmptyWithout(std::string_view xml, const XmlNode& node,
                  const std::vector<Edit>& gone) {
  if (node.Empty) return false;
  size_t at = node.StartTagEnd;
  // Checks the gaps between the cut ranges and then the rest of the content. Anything but blanks
  // there, an XML comment included, keeps the container.
  for (const Edit& e : gone) {
    for (; at < e.Begin; ++at) {
      if (!IsXmlSpace(xml[at])) return false;
    }
    at = std::max(at, e.End);
  }
  for (; at < node.ContentEnd; ++at) {
    if (!IsXmlSpace(xml[at])) return false;
  }
  return true;
}

// True when `xml` reads back with an entry carrying reg's path and flags.
bool IsRegistered(std::string_view xml, const WcxRegistration& reg) {
  std::string error;
  XmlNode root;
  if (!ScanXml(xml, &root, &error)) return false;
  const XmlNode* wcx = WcxPluginsOf(root);
  if (wcx == nullptr) return false;
  for (const XmlNode& e : wcx->Children) {
    if (IsEntryFor(xml, e, reg) &&
        XmlContent(xml, e.Child("Flags")) == std::to_string(reg.Flags)) {
      return true;
    }
  }
  return false;
}

}  // namespace

XmlUpdate UpdateDoubleCmdXml(std::string_view xml, const WcxRegistration& reg,
                             std::string* out, std::string* error) {
  XmlNode root;
  if (!ScanXml(xml, &root, error)) return XmlUpdate::kFailed;
  if (root.Name != "doublecmd") {
    *error = "the root element is <" + root.Name + ">, not <doublecmd>";
    return XmlUpdate::kFailed;
  }
  Writer w(xml, reg);
  std::vector<Edit> edits;
  bool found = false;
  const XmlNode* plugins = root.Child("Plugins");
  const XmlNode* wcx = plugins ? plugins->Child("WcxPlugins") : nullptr;
  if (plugins == nullptr) {
    // The depths follow the nesting Double Commander uses: the root is 0, Plugins 1, WcxPlugins 2
    // and an entry 3.
    edits.push_back(w.InsertChild(root, 0, w.Plugins(1)));
  } else if (wcx == nullptr) {
    edits.push_back(w.InsertChild(*plugins, 1, w.WcxPlugins(2)));
  } else {
    for (const XmlNode& e : wcx->Children) {
      if (e.Name != "WcxPlugin") continue;
      std::string_view ext = Trim(XmlContent(xml, e.Child("ArchiveExt")));
      if (!EqualsIgnoreCase(ext, reg.ArchiveExt)) continue;
      // The loop goes on after a match, so that duplicate entries for the extension all end up
      // with the same path and flags.
      found = true;
      w.UpdateEntry(e, 3, &edits);
    }
    if (!found) edits.push_back(w.InsertChild(*wcx, 2, w.Entry(3)));
  }
  // Nothing needed changing; on this result RunRegisterDoubleCmd writes neither the backup nor the
  // file.
  if (edits.empty()) {
    *out = std::string(xml);
    return XmlUpdate::kUnchanged;
  }
  std::string result = Apply(xml, std::move(edits));
  // The edit must leave a file that reads back with the entry in it.
  if (!IsRegistered(result, reg)) {
    *error = "the edited file would not read back";
    return XmlUpdate::kFailed;
  }
  *out = std::move(result);
  return found ? XmlUpdate::kUpdated : XmlUpdate::kAdded;
}

std::string NewDoubleCmdXml(const WcxRegistration& reg) {
  Writer w("", reg);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doublecmd>\n" +
         w.Plugins(1) + "</doublecmd>\n";
}

// Must stay byte for byte what NewDoubleCmdXml gives without its Plugins block: Unregister
// compares the remaining text with this to decide whether to delete the file.
std::string EmptyDoubleCmdXml() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doublecmd>\n"
         "</doublecmd>\n";
}

XmlUpdate RemoveFromDoubleCmdXml(std::string_view xml,
                                 const WcxRegistration& reg, std::string* out,
                                 std::string* error) {
  XmlNode root;
  if (!ScanXml(xml, &root, error)) return XmlUpdate::kFailed;
  if (root.Name != "doublecmd") {
    *error = "the root element is <" + root.Name + ">, not <doublecmd>";
    return XmlUpdate::kFailed;
  }
  // Not tested for null below: WcxPluginsOf finds its list through this same child, so a list that
  // exists means that Plugins does too.
  const XmlNode* plugins = root.Child("Plugins");
  const XmlNode* wcx = WcxPluginsOf(root);
  if (wcx == nullptr) {
    *out = std::string(xml);
    return XmlUpdate::kUnchanged;
  }
  std::vector<Edit> edits;
  for (const XmlNode& e : wcx->Children) {
    if (IsEntryFor(xml, e, reg)) edits.push_back(Removal(xml, e));
  }
  if (edits.empty()) {
    *out = std::string(xml);
    return XmlUpdate::kUnchanged;
  }
  // A container left empty goes with the entry that needed it: Double
  // Commander reads a Plugins without a WcxPlugins list differently from
  // a file without Plugins.
  if (EmptyWithout(xml, *wcx, edits)) {
    // Takes the place of the entry edits instead of joining them, because their ranges lie inside
    // this one and Apply needs ranges that do not overlap. The same holds for Plugins on the next
    // line.
    edits = {Removal(xml, *wcx)};
    if (EmptyWithout(xml, *plugins, edits)) edits = {Removal(xml, *plugins)};
  }
  std::string result = Apply(xml, std::move(edits));
  // A result without a WcxPlugins passes the check, since the list may have gone with its last
  // entry; what fails it is a scan error or an entry that still matches.
  XmlNode check;
  std::string why;
  bool left = false;
  if (ScanXml(result, &check, &why)) {
    if (const XmlNode* w = WcxPluginsOf(check)) {
      for (const XmlNode& e : w->Children)
        left = left || IsEntryFor(result, e, reg);
    }
  }
  if (!why.empty() || left) {
    *error = "the edited file would not read back";
    return XmlUpdate::kFailed;
  }
  *out = std::move(result);
  return XmlUpdate::kRemoved;
}

}  // namespace vusk::cli
