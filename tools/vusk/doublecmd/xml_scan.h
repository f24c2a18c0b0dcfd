// A scanner for the XML that Double Commander writes: enough to find
// elements, their attributes and their byte ranges in the text, so that an
// edit can leave every other byte as it was. Declarations, comments, CDATA
// and processing instructions are skipped; entities are left alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vusk::cli {

// Nesting deeper than this is not a configuration Double Commander wrote.
constexpr int kMaxXmlDepth = 64;

struct XmlAttr {
  std::string Name;
  size_t ValueBegin = 0;  // just past the opening quote
  size_t ValueEnd = 0;    // the closing quote
};

struct XmlNode {
  std::string Name;
  size_t Begin = 0;        // '<' of the start tag
  size_t StartTagEnd = 0;  // just past the start tag's '>'
  size_t ContentEnd = 0;   // '<' of the end tag
  size_t End = 0;          // just past the end tag
  bool Empty = false;      // written as <Name/>
  std::vector<XmlAttr> Attrs;
  std::vector<XmlNode> Children;

  // The first child or attribute of that name; nullptr for none.
  const XmlNode* Child(std::string_view name) const;
  const XmlAttr* Attr(std::string_view name) const;
};

bool IsXmlSpace(char c);

// Reads `text` (a UTF-8 byte order mark is allowed) into its root element;
// false with `error` naming the fault and its byte position.
bool ScanXml(std::string_view text, XmlNode* root, std::string* error);

// The text between an element's tags; empty for <Name/> or nullptr.
std::string_view XmlContent(std::string_view text, const XmlNode* node);

}  // namespace vusk::cli
