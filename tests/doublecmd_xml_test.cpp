// The edit of doublecmd.xml as text, byte for byte: what it adds or changes,
// what it keeps, and what it refuses.
#include "tools/vusk/doublecmd/doublecmd_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/doublecmd_fixture.h"

namespace vusk::cli {
namespace {

// The registration the tests pass in. kOurs below spells out the same three values as text, so the
// two must change together.
const WcxRegistration kReg{"vusk", "/opt/vusk/lib/vusk/vusk.wcx", 256};

constexpr const char* kHead = test::kDoubleCmdHead;
constexpr const char* kZip = test::kZipPlugin;
// The entry at the depth it has inside a <WcxPlugins> indented by four spaces. It ends with its
// newline, so cases can splice it between whole lines.
constexpr char kOurs[] =
    "      <WcxPlugin Enabled=\"True\">\n"
    "        <ArchiveExt>vusk</ArchiveExt>\n"
    "        <Path>/opt/vusk/lib/vusk/vusk.wcx</Path>\n"
    "        <Flags>256</Flags>\n"
    "      </WcxPlugin>\n";

// Makes a std::string of a literal: kHead and kZip are plain pointers, and adding a literal to one
// of them would not compile.
std::string S(const char* s) { return s; }

struct Case {
  const char* name;
  std::string in;
  XmlUpdate want;
  std::string out;  // the whole file after the edit
};

// Two tests share this table: one runs it forward from in to out, the other takes the kAdded cases
// backward from out to in. A new kAdded case must therefore survive removal too, or get an
// exception by name there.
std::vector<Case> Cases() {
  const std::string log =
      "  <Log Enabled=\"False\">\n    <FileName>x &amp; y</FileName>\n  "
      "</Log>\n";
  const std::string wcx =
      "    <WcxPlugins>\n" + S(kOurs) + "    </WcxPlugins>\n";
  // An entry is matched by its extension without regard to case or surrounding spaces, and the
  // stored spelling stays: VUSK and " Vusk " are kept while Enabled, Path and Flags are brought up
  // to date. Missing fields are added, as in entry_missing_flags, whose result is exactly kOurs.
  // Every matching entry is updated, so one stale copy beside a good one still gives kUpdated. New
  // lines take the file's own line ends, and tags inside a comment or CDATA section do not count
  // as elements.
  return {
      {"no_plugins", kHead + log + "</doublecmd>\n", XmlUpdate::kAdded,
       kHead + log + "  <Plugins>\n" + wcx + "  </Plugins>\n</doublecmd>\n"},
      {"plugins_without_wcx",
       kHead + S("  <Plugins>\n    <DsxPlugins/>\n  </Plugins>\n") + log +
           "</doublecmd>\n",
       XmlUpdate::kAdded,
       kHead + S("  <Plugins>\n    <DsxPlugins/>\n") + wcx + "  </Plugins>\n" +
           log + "</doublecmd>\n"},
      {"empty_wcx_element",
       kHead +
           S("  <Plugins>\n    <WcxPlugins/>\n  </Plugins>\n</doublecmd>\n"),
       XmlUpdate::kAdded,
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kOurs +
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"},
      {"other_plugins_kept",
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kZip +
           "    </WcxPlugins>\n    <PluginPathToBeRelativeTo/>\n"
           "  </Plugins>\n</doublecmd>\n",
       XmlUpdate::kAdded,
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kZip + kOurs +
           "    </WcxPlugins>\n    <PluginPathToBeRelativeTo/>\n"
           "  </Plugins>\n</doublecmd>\n"},
      {"existing_entry_updated",
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kZip +
           "      <WcxPlugin Enabled=\"False\">\n"
           "        <ArchiveExt>VUSK</ArchiveExt>\n"
           "        <Path>/old/vusk.wcx</Path>\n"
           "        <Flags>4</Flags>\n"
           "      </WcxPlugin>\n"
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n",
       XmlUpdate::kUpdated,
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kZip +
           "      <WcxPlugin Enabled=\"True\">\n"
           "        <ArchiveExt>VUSK</ArchiveExt>\n"
           "        <Path>/opt/vusk/lib/vusk/vusk.wcx</Path>\n"
           "        <Flags>256</Flags>\n"
           "      </WcxPlugin>\n"
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"},
      {"entry_missing_flags",
       kHead + S("  <Plugins>\n    <WcxPlugins>\n"
                 "      <WcxPlugin Enabled=\"True\">\n"
                 "        <ArchiveExt>vusk</ArchiveExt>\n"
                 "        <Path/>\n"
                 "      </WcxPlugin>\n"
                 "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"),
       XmlUpdate::kUpdated,
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kOurs +
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"},
      {"already_registered",
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kOurs +
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n",
       XmlUpdate::kUnchanged,
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kOurs +
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"},
      {"crlf_comments_and_one_line_root",
       "<?xml version=\"1.0\"?>\r\n<!-- <Plugins> in a comment -->\r\n"
       "<doublecmd><![CDATA[</doublecmd>]]></doublecmd>\r\n",
       XmlUpdate::kAdded,
       "<?xml version=\"1.0\"?>\r\n<!-- <Plugins> in a comment -->\r\n"
       "<doublecmd><![CDATA[</doublecmd>]]>\r\n  <Plugins>\r\n"
       "    <WcxPlugins>\r\n      <WcxPlugin Enabled=\"True\">\r\n"
       "        <ArchiveExt>vusk</ArchiveExt>\r\n"
       "        <Path>/opt/vusk/lib/vusk/vusk.wcx</Path>\r\n"
       "        <Flags>256</Flags>\r\n      </WcxPlugin>\r\n"
       "    </WcxPlugins>\r\n  </Plugins>\r\n</doublecmd>\r\n"},
      {"byte_order_mark_kept", "\xEF\xBB\xBF" + S(kHead) + "</doublecmd>\n",
       XmlUpdate::kAdded,
       "\xEF\xBB\xBF" + S(kHead) + "  <Plugins>\n" + wcx +
           "  </Plugins>\n</doublecmd>\n"},
      {"every_entry_of_the_extension",
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kOurs +
           "      <WcxPlugin Enabled=\"True\">\n"
           "        <ArchiveExt> Vusk </ArchiveExt>\n"
           "        <Path>/old/vusk.wcx</Path>\n"
           "        <Flags>256</Flags>\n"
           "      </WcxPlugin>\n"
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n",
       XmlUpdate::kUpdated,
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kOurs +
           "      <WcxPlugin Enabled=\"True\">\n"
           "        <ArchiveExt> Vusk </ArchiveExt>\n"
           "        <Path>/opt/vusk/lib/vusk/vusk.wcx</Path>\n"
           "        <Flags>256</Flags>\n"
           "      </WcxPlugin>\n"
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"},
      {"entry_on_one_line",
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") +
           "      <WcxPlugin Enabled=\"True\"><ArchiveExt>vusk</ArchiveExt>"
           "</WcxPlugin>\n"
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n",
       XmlUpdate::kUpdated,
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") +
           "      <WcxPlugin Enabled=\"True\"><ArchiveExt>vusk</ArchiveExt>\n"
           "        <Path>/opt/vusk/lib/vusk/vusk.wcx</Path>\n"
           "        <Flags>256</Flags>\n"
           "      </WcxPlugin>\n"
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"},
  };
}

TEST(RegisterDoubleCmdXml, EditsOnlyWhatItMust) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The starting text shows that out is written even for kUnchanged: already_registered expects
    // the whole input back, not "untouched".
    std::string out = "untouched", error;
    EXPECT_EQ(UpdateDoubleCmdXml(c.in, kReg, &out, &error), c.want) << error;
    EXPECT_EQ(out, c.out);
  }
}

TEST(RegisterDoubleCmdXml, EscapesThePath) {
  WcxRegistration reg = kReg;
  // Holds the three characters that must appear as &amp;, &lt; and &gt; in the element's text.
  reg.Path = "/home/a&b/<x>/vusk.wcx";
  std::string out, error;
  ASSERT_EQ(UpdateDoubleCmdXml(kHead + S("</doublecmd>\n"), reg, &out, &error),
            XmlUpdate::kAdded);
  EXPECT_NE(out.find("<Path>/home/a&amp;b/&lt;x&gt;/vusk.wcx</Path>"),
            std::string::npos)
      << out;
  // Registering again finds the escaped entry as it is.
  std::string again;
  // The stored path has to be unescaped before it is compared; compared raw, "a&amp;b" would
  // differ from "a&b" and each registration would report kUpdated.
  EXPECT_EQ(UpdateDoubleCmdXml(out, reg, &again, &error),
            XmlUpdate::kUnchanged);
}

TEST(RegisterDoubleCmdXml, RefusesWhatItCannotRead) {
  // In order: no text, no markup, a well-formed file with another root, a wrong end tag, missing
  // end tags, an unquoted attribute value, two roots, an unclosed comment and a document type. The
  // last is well-formed XML with the right root name and is refused all the same.
  const char* bad[] = {
      "",
      "not xml",
      "<?xml version=\"1.0\"?>\n<settings><Plugins/></settings>\n",
      "<doublecmd><Plugins></doublecmd>",
      "<doublecmd><Plugins>",
      "<doublecmd a=b></doublecmd>",
      "<doublecmd></doublecmd><doublecmd></doublecmd>",
      "<doublecmd><!-- open</doublecmd>",
      "<!DOCTYPE d [<!ENTITY e \"x\">]><doublecmd/>",
  };
  for (const char* in : bad) {
    SCOPED_TRACE(in);
    // A refusal must leave out alone and give a message, unlike kUnchanged, which fills out.
    std::string out = "untouched", error;
    EXPECT_EQ(UpdateDoubleCmdXml(in, kReg, &out, &error), XmlUpdate::kFailed);
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(error.empty());
  }
  // Deep nesting ends in a refusal, not in a blown stack.
  std::string deep = "<doublecmd>";
  // None of these elements is closed, so kFailed is due in any case; what matters is that the call
  // returns at this depth.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  std::string out, error;
  EXPECT_EQ(UpdateDoubleCmdXml(deep, kReg, &out, &error), XmlUpdate::kFailed);
}

// --remove undoes what registering added, byte for byte, and takes out
// nothing else.
TEST(RegisterDoubleCmdXml, RemoveUndoesTheEntry) {
  for (const Case& c : Cases()) {
    // An update overwrites the old Path and Flags, so removal could not bring them back; only an
    // added entry can be undone to the same bytes.
    if (c.want != XmlUpdate::kAdded) continue;
    SCOPED_TRACE(c.name);
    std::string out = "untouched", error;
    EXPECT_EQ(RemoveFromDoubleCmdXml(c.out, kReg, &out, &error),
              XmlUpdate::kRemoved)
        << error;
    // An empty <WcxPlugins/> that registering filled reads as one it made.
    std::string before = c.in;
    // Taking out the entry leaves <WcxPlugins> empty, so it goes, and then <Plugins> for the same
    // reason, down to the bare root. In plugins_without_wcx the <DsxPlugins/> keeps <Plugins> in
    // place.
    if (std::string(c.name) == "empty_wcx_element") {
      before = kHead + S("</doublecmd>\n");
    }
    // Registering gave the one-line root's end tag a line of its own.
    if (std::string(c.name) == "crlf_comments_and_one_line_root") {
      // The search includes the line end because the CDATA section holds an earlier
      // "</doublecmd>", followed by "]]>"; without it the break would land inside that section.
      before.insert(before.find("</doublecmd>\r\n"), "\r\n");
    }
    EXPECT_EQ(out, before);
  }
  // Same extension and flags as kReg but another path, so it belongs to a different module and
  // must stay.
  const std::string other =
      "      <WcxPlugin Enabled=\"True\">\n"
      "        <ArchiveExt>vusk</ArchiveExt>\n"
      "        <Path>/elsewhere/vusk.wcx</Path>\n"
      "        <Flags>256</Flags>\n"
      "      </WcxPlugin>\n";
  const std::string open = kHead + S("  <Plugins>\n    <WcxPlugins>\n");
  const std::string close = "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n";
  // Removal goes by extension and path together: Enabled, Flags and the extension's case do not
  // matter, and every copy that matches goes. In shares_a_line only the element is cut, so the six
  // spaces before it now indent <x/>. Where something is removed, another plug-in remains, so
  // <WcxPlugins> and <Plugins> stay. The crlf_lines case mixes in kZip's bare newlines, which must
  // come through unconverted.
  struct RemoveCase {
    const char* name;
    std::string in;
    XmlUpdate want;
    std::string out;
  } cases[] = {
      {"another_module_kept", open + kZip + other + close,
       XmlUpdate::kUnchanged, open + kZip + other + close},
      {"ours_among_others", open + kZip + kOurs + other + close,
       XmlUpdate::kRemoved, open + kZip + other + close},
      {"every_copy_of_ours", open + kOurs + kZip + kOurs + close,
       XmlUpdate::kRemoved, open + kZip + close},
      {"other_flags_and_case",
       open +
           "      <WcxPlugin Enabled=\"False\">\n"
           "        <ArchiveExt>VUSK</ArchiveExt>\n"
           "        <Path>/opt/vusk/lib/vusk/vusk.wcx</Path>\n"
           "        <Flags>4</Flags>\n      </WcxPlugin>\n" +
           kZip + close,
       XmlUpdate::kRemoved, open + kZip + close},
      {"shares_a_line",
       open +
           "      <WcxPlugin><ArchiveExt>vusk</ArchiveExt>"
           "<Path>/opt/vusk/lib/vusk/vusk.wcx</Path></WcxPlugin><x/>\n" +
           kZip + close,
       XmlUpdate::kRemoved, open + "      <x/>\n" + kZip + close},
      {"crlf_lines",
       "<doublecmd>\r\n  <Plugins>\r\n    <WcxPlugins>\r\n" + S(kZip) +
           "      <WcxPlugin>\r\n"
           "        <ArchiveExt>vusk</ArchiveExt>\r\n"
           "        <Path>/opt/vusk/lib/vusk/vusk.wcx</Path>\r\n"
           "      </WcxPlugin>\r\n    </WcxPlugins>\r\n"
           "  </Plugins>\r\n</doublecmd>\r\n",
       XmlUpdate::kRemoved,
       "<doublecmd>\r\n  <Plugins>\r\n    <WcxPlugins>\r\n" + S(kZip) +
           "    </WcxPlugins>\r\n  </Plugins>\r\n</doublecmd>\r\n"},
      {"no_plugins", kHead + S("</doublecmd>\n"), XmlUpdate::kUnchanged,
       kHead + S("</doublecmd>\n")},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "untouched", error;
    EXPECT_EQ(RemoveFromDoubleCmdXml(c.in, kReg, &out, &error), c.want)
        << error;
    EXPECT_EQ(out, c.out);
  }
  std::string out = "untouched", error;
  // Well-formed, but with another root: a failure, where a doublecmd root without plug-ins is
  // merely kUnchanged.
  EXPECT_EQ(RemoveFromDoubleCmdXml("<settings/>", kReg, &out, &error),
            XmlUpdate::kFailed);
  EXPECT_EQ(out, "untouched");
  // The file registering made from nothing reads as nothing once undone.
  EXPECT_EQ(RemoveFromDoubleCmdXml(NewDoubleCmdXml(kReg), kReg, &out, &error),
            XmlUpdate::kRemoved);
  // Equal byte for byte, so a file left with nothing can be recognised by comparing its text.
  EXPECT_EQ(out, EmptyDoubleCmdXml());
}

TEST(RegisterDoubleCmdXml, NewFileReadsBack) {
  std::string text = NewDoubleCmdXml(kReg), out, error;
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doublecmd>\n"
            "  <Plugins>\n    <WcxPlugins>\n" +
                S(kOurs) + "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n");
  // The new file and the edit must agree on every value, or registering right after creating the
  // file would change it again.
  EXPECT_EQ(UpdateDoubleCmdXml(text, kReg, &out, &error),
            XmlUpdate::kUnchanged);
}

}  // namespace
}  // namespace vusk::cli
