/*
 * Turns XML text into a tree of XmlNode in one forward pass, recording byte offsets instead of
 * copying values. ScanXml starts an XmlScanner, whose Document takes the prolog, the root element
 * and whatever trails it, while Element calls itself for nested elements. They share one cursor,
 * pos_, and the first fault stops the scan with the tree partly filled. The lookups then work on
 * that tree, whose offsets hold only for the exact text that was scanned.
 */
#include "tools/vusk/doublecmd/xml_scan.h"

#include <utility>

namespace vusk::cli {

const XmlNode* XmlNode::Child(std::string_view name) const {
  for (const XmlNode& c : Children) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

const XmlAttr* XmlNode::Attr(std::string_view name) const {
  for (const XmlAttr& a : Attrs) {
    if (a.Name == name) return &a;
  }
  return nullptr;
}

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// For "<a>hi</a>" StartTagEnd is 3 and ContentEnd is 5, which gives "hi". Entities and nested tags
// come back as written.
std::string_view XmlContent(std::string_view text, const XmlNode* node) {
  if (node == nullptr || node->Empty) return {};
  return text.substr(node->StartTagEnd, node->ContentEnd - node->StartTagEnd);
}

namespace {

class XmlScanner {
 public:
  XmlScanner(std::string_view text, std::string* error)
      : s_(text), error_(error) {}

  bool Document(XmlNode* root) {
    // The mark is stepped over, not cut off, so offsets still count from the first byte of the
    // caller's text.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    if (!Misc()) return false;
    if (!Element(root, 0)) return false;
    if (!Misc()) return false;
    // A second root element ends up here too, since Misc stops at its '<'.
    if (pos_ != s_.size()) return Fail("text after the root element");
    return true;
  }

 private:
  bool Fail(const std::string& why) {
    *error_ = why + " at byte " + std::to_string(pos_);
    return false;
  }
  // Near the end substr returns just what is left, so the comparison fails. pos_ never passes
  // s_.size(), where substr would throw.
  bool StartsWith(std::string_view p) const {
    return s_.substr(pos_, p.size()) == p;
  }
  // Moves past the next `end`; false when there is none.
  bool SkipPast(std::string_view end, const char* what) {
    size_t at = s_.find(end, pos_);
    if (at == std::string_view::npos)
      return Fail(std::string("unclosed ") + what);
    pos_ = at + end.size();
    return true;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && IsXmlSpace(s_[pos_])) ++pos_;
  }
  // Stops at a delimiter without checking which characters a name may hold. An empty result leaves
  // pos_ where it was.
  std::string Name() {
    size_t begin = pos_;
    while (pos_ < s_.size() && !IsXmlSpace(s_[pos_]) && s_[pos_] != '/' &&
           s_[pos_] != '>' && s_[pos_] != '=' && s_[pos_] != '<') {
      ++pos_;
    }
    return std::string(s_.substr(begin, pos_ - begin));
  }

  // Blanks, comments, processing instructions and a DOCTYPE without an
  // internal subset, outside the root element.
  bool Misc() {
    for (;;) {
      SkipSpace();
      if (StartsWith("<?")) {
        if (!SkipPast("?>", "processing instruction")) return false;
      } else if (StartsWith("<!--")) {
        if (!SkipPast("-->", "comment")) return false;
      } else if (StartsWith("<!DOCTYPE")) {
        size_t close = s_.find('>', pos_);
        size_t subset = s_.find('[', pos_);
        if (close == std::string_view::npos) return Fail("unclosed DOCTYPE");
        // Without a '[' subset is npos, the largest size_t, so the test is false. A '[' after the
        // '>' belongs to later text and passes too.
        if (subset < close) return Fail("a DOCTYPE with declarations");
        pos_ = close + 1;
      } else {
        return true;
      }
    }
  }

  // Expects pos_ at the '<' and on success leaves it just past the element. The root has depth 0,
  // so depth 64 still passes and 65 fails, which bounds the recursion.
  bool Element(XmlNode* n, int depth) {
    if (depth > kMaxXmlDepth) return Fail("elements nested too deeply");
    if (!StartsWith("<")) return Fail("no element");
    n->Begin = pos_++;
    n->Name = Name();
    if (n->Name.empty()) return Fail("an element without a name");
    for (;;) {
      SkipSpace();
      if (StartsWith("/>")) {
        pos_ += 2;
        n->Empty = true;
        n->StartTagEnd = n->ContentEnd = n->End = pos_;
        return true;
      }
      if (StartsWith(">")) break;
      XmlAttr a;
      a.Name = Name();
      if (a.Name.empty()) return Fail("a bad attribute in <" + n->Name + ">");
      SkipSpace();
      if (!StartsWith("=")) return Fail("an attribute without a value");
      ++pos_;
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) {
        return Fail("an unquoted attribute value");
      }
      char quote = s_[pos_++];
      // Searching for the same quote lets a value hold '>', '/' or the other kind of quote.
      size_t close = s_.find(quote, pos_);
      if (close == std::string_view::npos) return Fail("an unclosed attribute");
      a.ValueBegin = pos_;
      a.ValueEnd = close;
      pos_ = close + 1;
      n->Attrs.push_back(std::move(a));
    }
    n->StartTagEnd = ++pos_;
    for (;;) {
      size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) {
        return Fail("<" + n->Name + "> is not closed");
      }
      pos_ = lt;
      if (StartsWith("</")) {
        n->ContentEnd = pos_;
        pos_ += 2;
        std::string name = Name();
        SkipSpace();
        if (name != n->Name || !StartsWith(">")) {
          return Fail("<" + n->Name + "> closed by </" + name + ">");
        }
        n->End = ++pos_;
        return true;
      }
      if (StartsWith("<!--")) {
        if (!SkipPast("-->", "comment")) return false;
      } else if (StartsWith("<![CDATA[")) {
        if (!SkipPast("]]>", "CDATA section")) return false;
      } else if (StartsWith("<?")) {
        if (!SkipPast("?>", "processing instruction")) return false;
      } else if (StartsWith("<!")) {
        // Tested after comments and CDATA, which also begin with "<!".
        return Fail("a declaration inside <" + n->Name + ">");
      } else {
        // The child is filled in place. The pointer stays valid because the call adds only to the
        // child's own vectors, never to this one.
        n->Children.emplace_back();
        if (!Element(&n->Children.back(), depth + 1)) return false;
      }
    }
  }

  std::string_view s_;
  std::string* error_;
  size_t pos_ = 0;
};

}  // namespace

bool ScanXml(std::string_view text, XmlNode* root, std::string* error) {
  return XmlScanner(text, error).Document(root);
}

}  // namespace vusk::cli
