// The XML scanner: the tree and byte ranges it finds, what it skips, and
// the faults it names with their byte positions.
#include "tools/vusk/doublecmd/xml_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace vusk::cli {
namespace {

// name[attr='value' ...]{content} or name/ for <name/>, then (children).
std::string Dump(std::string_view text, const XmlNode& n) {
  std::string out = n.Name;
  for (const XmlAttr& a : n.Attrs) {
    // The value is cut out of the text by its offsets, so a wrong range shows in the dump as
    // clearly as a wrong name.
    out += "[" + a.Name + "='" +
           std::string(text.substr(a.ValueBegin, a.ValueEnd - a.ValueBegin)) +
           "']";
  }
  // Tested before the children, so that <a/> gives "a/" and <a></a> gives "a{}".
  if (n.Empty) return out + "/";
  // Text is printed only for an element without child elements; text beside children does not
  // appear in the dump.
  if (n.Children.empty()) {
    return out + "{" + std::string(XmlContent(text, &n)) + "}";
  }
  out += "(";
  for (const XmlNode& c : n.Children) out += Dump(text, c) + " ";
  // Every child leaves a space behind it, and the last one becomes the closing bracket. There is
  // at least one child here, so that space exists.
  out.back() = ')';
  return out;
}

TEST(XmlScanTest, Trees) {
  struct Case {
    const char* name;
    std::string in;
    const char* want;
  } cases[] = {
      {"one_element", "<a/>", "a/"},
      {"text", "<a>x &amp; y</a>", "a{x &amp; y}"},
      {"children", "<a><b>1</b><c/><b>2</b></a>", "a(b{1} c/ b{2})"},
      {"attributes", "<a x=\"1\" y='two' z = \"\" />",
       "a[x='1'][y='two'][z='']/"},
      {"quote_inside_other_quotes", "<a x='\"' y=\"'\"/>", "a[x='\"'][y=''']/"},
      {"spaces_in_tags", "<a\n\t x='1'\r\n>t</a >", "a[x='1']{t}"},
      {"declaration_comment_doctype",
       "<?xml version=\"1.0\"?>\n<!-- <b/> -->\n<!DOCTYPE a>\n<a/>\n<!-- -->\n",
       "a/"},
      {"comment_cdata_pi_inside",
       "<a><!-- <b> --><![CDATA[</a><c/>]]><?pi </a>?><d/></a>", "a(d/)"},
      {"bom", "\xEF\xBB\xBF<a/>", "a/"},
      {"crlf", "<?xml version=\"1.0\"?>\r\n<a>\r\n  <b/>\r\n</a>\r\n", "a(b/)"},
      {"entities_left_alone", "<a x='&lt;'>&#38;</a>", "a[x='&lt;']{&#38;}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlNode root;
    std::string error;
    ASSERT_TRUE(ScanXml(c.in, &root, &error)) << error;
    // The dump needs the very text that was scanned, as the tree refers to it by byte offset.
    EXPECT_EQ(Dump(c.in, root), c.want);
  }
}

TEST(XmlScanTest, ByteRanges) {
  const std::string in = "\xEF\xBB\xBF<a k='v'><b/>\r\n<c>t</c></a>";
  XmlNode root;
  std::string error;
  ASSERT_TRUE(ScanXml(in, &root, &error)) << error;
  // Offsets count from the start of the input, byte order mark included: the mark takes bytes 0 to
  // 2, "<a k='v'>" takes 3 to 11, so the start tag ends at 12 and the value v is byte 9.
  EXPECT_EQ(root.Begin, 3u);
  EXPECT_EQ(root.StartTagEnd, 12u);
  EXPECT_EQ(root.ContentEnd, in.size() - 4);
  EXPECT_EQ(root.End, in.size());
  ASSERT_EQ(root.Attrs.size(), 1u);
  EXPECT_EQ(root.Attrs[0].ValueBegin, 9u);
  EXPECT_EQ(root.Attrs[0].ValueEnd, 10u);
  ASSERT_EQ(root.Children.size(), 2u);
  const XmlNode& b = root.Children[0];
  EXPECT_TRUE(b.Empty);
  EXPECT_EQ(in.substr(b.Begin, b.End - b.Begin), "<b/>");
  // An empty element has no content, so the ends of its start tag, its content and the whole
  // element coincide.
  EXPECT_EQ(b.StartTagEnd, b.End);
  EXPECT_EQ(b.ContentEnd, b.End);
  const XmlNode& c = *root.Child("c");
  EXPECT_EQ(in.substr(c.Begin, c.End - c.Begin), "<c>t</c>");
  EXPECT_EQ(XmlContent(in, &c), "t");
  EXPECT_EQ(root.Child("d"), nullptr);
  EXPECT_EQ(root.Attr("k"), &root.Attrs[0]);
  EXPECT_EQ(root.Attr("K"), nullptr);
  // A null node reads as empty content, so the result of Child() can be passed on without a check.
  EXPECT_EQ(XmlContent(in, nullptr), "");
  EXPECT_EQ(XmlContent(in, &b), "");
}

TEST(XmlScanTest, Faults) {
  struct Case {
    std::string in;
    const char* error;
  } cases[] = {
      {"", "no element at byte 0"},
      {"text", "no element at byte 0"},
      {"<>", "an element without a name at byte 1"},
      {"<a>", "<a> is not closed at byte 3"},
      {"<a></b>", "<a> closed by </b> at byte 6"},
      {"<a></a", "<a> closed by </a> at byte 6"},
      {"<a x></a>", "an attribute without a value at byte 4"},
      {"<a x=1></a>", "an unquoted attribute value at byte 5"},
      {"<a x='1></a>", "an unclosed attribute at byte 6"},
      {"<a =''/>", "a bad attribute in <a> at byte 3"},
      {"<a/><b/>", "text after the root element at byte 4"},
      {"<a/>x", "text after the root element at byte 4"},
      {"<a><!-- x</a>", "unclosed comment at byte 3"},
      {"<a><![CDATA[x</a>", "unclosed CDATA section at byte 3"},
      {"<?xml version='1.0'", "unclosed processing instruction at byte 0"},
      {"<a><!ENTITY e 'x'></a>", "a declaration inside <a> at byte 3"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a/>",
       "a DOCTYPE with declarations at byte 0"},
      {"<!DOCTYPE a", "unclosed DOCTYPE at byte 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    XmlNode root;
    std::string error;
    EXPECT_FALSE(ScanXml(c.in, &root, &error));
    // The whole message is compared, so a change of wording or of position fails here.
    EXPECT_EQ(error, c.error);
  }
}

TEST(XmlScanTest, DepthLimit) {
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<a>";
    for (int i = 0; i < levels; ++i) s += "</a>";
    return s;
  };
  XmlNode root;
  std::string error;
  // The root does not count towards the limit, so one level more than kMaxXmlDepth still passes.
  EXPECT_TRUE(ScanXml(nested(kMaxXmlDepth + 1), &root, &error)) << error;
  XmlNode deeper;
  EXPECT_FALSE(ScanXml(nested(kMaxXmlDepth + 2), &deeper, &error));
  // Each start tag is three bytes, and the refused one follows kMaxXmlDepth + 1 accepted ones.
  // With a limit of 2, the fourth tag would be refused at byte 9.
  EXPECT_EQ(error, "elements nested too deeply at byte " +
                       std::to_string(3 * (kMaxXmlDepth + 1)));
  // Far deeper input ends in the same refusal, not in a blown stack.
  EXPECT_FALSE(ScanXml(nested(100000), &deeper, &error));
}

}  // namespace
}  // namespace vusk::cli
