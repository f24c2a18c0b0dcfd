// The tool's option parsing, without starting the tool: what each command
// line becomes, and the one-line usage errors.
#include "tools/vusk/cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vusk::cli {
namespace {

// Commands shaped like the tool's own: the parser knows only these bits.
CommandSpec Spec(const char* name, unsigned options, Operands takes) {
  // Name, options and operands are the three fields that vary between the specs here. The other
  // three get the same values in each, so two specs that treat the same words differently do so
  // because of their option bits or operand kind.
  return {name, "", options, takes, true, nullptr};
}

// These two bits are shared by list and extract. kInfo goes without them, and the row "info
// --exclude a p" relies on that to get an unknown option rather than a filter.
constexpr unsigned kNameOptions = kOptExclude | kOptFilesFrom;
// The bits for --json and -1 are both set although the two exclude each other: a missing bit would
// turn the row "-1 --json" into an unknown option and the conflict would go untested.
const CommandSpec kList = Spec("list", kOptJson | kOptNamesOnly | kNameOptions,
                               Operands::kPackageNames);
// Options that clash (-q with -v, -O with -C, --here with either -O or -C) are all allowed here,
// so those rows fail on the combination. The bit for --remove is left out on purpose of the row
// that expects it to be unknown.
const CommandSpec kExtract = Spec(
    "extract",
    kOptDirectory | kOptHere | kOptStdout | kOptKeep | kOptQuiet | kOptVerbose |
        kNameOptions | kOptStrip | kOptVerify | kOptStopOnError,
    Operands::kPackageNames);
// With kPackage a second word is an error, where kPackageNames takes it as a name: "info p n"
// reports 'n' as unexpected, while "extract p a -k b" yields names=[a,b].
const CommandSpec kInfo = Spec("info", kOptJson, Operands::kPackage);
// kNone means that the first plain word is already too many: "--config-dir=d x" fails on 'x',
// since d was used up as the option's value.
const CommandSpec kRegister =
    Spec("register-doublecmd", kOptConfigDir | kOptRemove, Operands::kNone);
// With no option bits at all, even a flag that another command knows is refused: "open -f p" is an
// unknown option, though kMount accepts -f.
const CommandSpec kOpen = Spec("open", 0, Operands::kPackage);
// kPackageDir wants exactly two words, package first. The error names the first one lacking: no
// words gives "no PACKAGE given", one word gives "no DIR given", and a third is unexpected.
const CommandSpec kMount =
    Spec("mount", kOptForeground | kOptDebug | kOptMountOptions,
         Operands::kPackageDir);
// kDir puts its one word into Dir and leaves Package empty, so "umount d" dumps as "args=[d]
// dir=d" with no package in it.
const CommandSpec kUmount = Spec("umount", 0, Operands::kDir);
// A command the build lacks takes its words as they are.
const CommandSpec kAbsent = Spec("mount", 0, Operands::kAnyWords);

// The brackets make an empty list visible as "[]", which is how a command without words shows up
// in "args=[]".
std::string Join(const std::vector<std::string>& words) {
  std::string out;
  // The comma goes in front of a word once something has been written, so {"a", "b"} becomes "a,b"
  // with no comma at either end.
  for (const std::string& w : words) out += (out.empty() ? "" : ",") + w;
  return "[" + out + "]";
}

// The fields a parse set, in a fixed order.
std::string Dump(const Invocation& c) {
  // The words are printed even when there are none. The fields below appear just when they differ
  // from empty, false or zero, so a field set by mistake adds text and fails the row's exact
  // comparison.
  std::string out = "args=" + Join(c.Args);
  // Package and Names repeat what is in Args, split by role: the words p, a, b give args=[p,a,b]
  // package=p names=[a,b]. Printing both checks the split as well as the raw list.
  if (!c.Package.empty()) out += " package=" + c.Package;
  if (!c.Names.empty()) out += " names=" + Join(c.Names);
  if (!c.Directory.empty()) out += " C=" + c.Directory;
  if (!c.ConfigDir.empty()) out += " config=" + c.ConfigDir;
  // The order is that of these lines, not of the command line: "-kC -v p" dumps as "C=-v k", with
  // C ahead of k. A new field in Invocation needs a line here before a row can notice it, and its
  // place decides the expected text.
  if (c.Json) out += " json";
  if (c.NamesOnly) out += " 1";
  if (c.ToStdout) out += " O";
  if (c.KeepOld) out += " k";
  if (c.Quiet) out += " q";
  if (c.Verbose) out += " v";
  if (!c.Excludes.empty()) out += " exclude=" + Join(c.Excludes);
  if (!c.FilesFrom.empty()) out += " T=" + Join(c.FilesFrom);
  // Zero prints nothing, so a row cannot tell an explicit count of 0 from an option that was not
  // given.
  if (c.StripComponents != 0) {
    out += " strip=" + std::to_string(c.StripComponents);
  }
  if (c.Verify) out += " verify";
  if (c.StopOnError) out += " stop";
  // Dir is the DIR operand of mount and umount, kept apart from Directory, the value of -C, which
  // is printed above as "C=".
  if (!c.Dir.empty()) out += " dir=" + c.Dir;
  // These letters are flags and can look like operands in the expected text: "mount -fd p d" ends
  // in "dir=d f d", where the last d stands for Debug and not for the folder.
  if (c.Foreground) out += " f";
  if (c.Debug) out += " d";
  // Values from several -o options gather in one list, in the order given: "-oallow_other,..."
  // followed later by "-o ro" ends in ro. For "-o ,," the list stays empty, so no "o=" is printed.
  if (!c.MountOptions.empty()) out += " o=" + Join(c.MountOptions);
  if (c.Here) out += " here";
  if (c.Remove) out += " remove";
  return out;
}

// One table covers parsing, help and errors, because a row compares a single string whatever the
// outcome. A new behaviour usually needs just a row, with the spec that has the right bits.
TEST(ParseCommandWordsTest, Table) {
  struct Case {
    // The spec is handed over directly and is not looked up by words[0]. This matters for kMount
    // and kAbsent, which share the name "mount": "--help" gives help with the first and is a plain
    // word with the second.
    const CommandSpec* spec;
    std::vector<std::string> words;  // words[0] is the command
    ParseOutcome want;
    // For a help row this is the empty string and is compared with the error text, so asking for
    // help must leave no message behind.
    const char* result;  // Dump when parsed, else the message
  };
  // Some rows mark a boundary and belong together: a strip count of 9999 parses and 10000 is
  // refused. Others show that a value is taken blindly: in "-kC -v p" the word -v becomes the
  // value of -C, so the dump has no "v" flag.
  const Case cases[] = {
      // Short flags, alone and combined; values attached or apart.
      {&kExtract,
       {"extract", "-k", "-v", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p k v"},
      {&kExtract,
       {"extract", "-kv", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p k v"},
      {&kExtract,
       {"extract", "-CDIR", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p C=DIR"},
      {&kExtract,
       {"extract", "-C", "DIR", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p C=DIR"},
      {&kExtract,
       {"extract", "-kC", "-v", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p C=-v k"},
      {&kExtract,
       {"extract", "-kCx", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p C=x k"},
      // Long options, with '=' or the next word.
      {&kExtract,
       {"extract", "--directory=D", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p C=D"},
      {&kExtract,
       {"extract", "--directory", "D", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p C=D"},
      {&kExtract,
       {"extract", "--directory=a=b", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p C=a=b"},
      {&kExtract,
       {"extract", "p", "--to-stdout", "--keep-old-files", "--quiet",
        "--verify", "--stop-on-error", "--strip-components", "2"},
       ParseOutcome::kParsed,
       "args=[p] package=p O k q strip=2 verify stop"},
      {&kExtract,
       {"extract", "--strip-components=9999", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p strip=9999"},
      // Options anywhere; "--" ends them; "-" is a word.
      {&kExtract,
       {"extract", "p", "a", "-k", "b"},
       ParseOutcome::kParsed,
       "args=[p,a,b] package=p names=[a,b] k"},
      {&kExtract,
       {"extract", "p", "--", "-k", "--help", "--"},
       ParseOutcome::kParsed,
       "args=[p,-k,--help,--] package=p names=[-k,--help,--]"},
      {&kExtract,
       {"extract", "--", "-p"},
       ParseOutcome::kParsed,
       "args=[-p] package=-p"},
      {&kExtract,
       {"extract", "-", "-"},
       ParseOutcome::kParsed,
       "args=[-,-] package=- names=[-]"},
      // Repeatable ones keep every value in order.
      {&kList,
       {"list", "--exclude", "a", "p", "--exclude=b", "-T", "f", "-Tg"},
       ParseOutcome::kParsed,
       "args=[p] package=p exclude=[a,b] T=[f,g]"},
      {&kList,
       {"list", "-1", "--files-from", "-", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p 1 T=[-]"},
      {&kInfo,
       {"info", "--json", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p json"},
      // A command without a package takes no words.
      {&kRegister,
       {"register-doublecmd", "--config-dir", "d"},
       ParseOutcome::kParsed,
       "args=[] config=d"},
      {&kRegister,
       {"register-doublecmd", "--config-dir=d", "x"},
       ParseOutcome::kUsageError,
       "register-doublecmd: unexpected argument 'x'"},
      // mount and umount: the same parser, flags combined like any other.
      {&kMount,
       {"mount", "-fd", "p", "d"},
       ParseOutcome::kParsed,
       "args=[p,d] package=p dir=d f d"},
      {&kMount,
       {"mount", "-d", "--foreground", "-oallow_other,fsname=a\\,b", "p", "d",
        "-o", "ro"},
       ParseOutcome::kParsed,
       "args=[p,d] package=p dir=d f d o=[allow_other,fsname=a\\,b,ro]"},
      {&kMount,
       {"mount", "-o", ",,", "-", "d"},
       ParseOutcome::kParsed,
       "args=[-,d] package=- dir=d"},
      {&kMount,
       {"mount", "-o", "ro,rw", "p", "d"},
       ParseOutcome::kUsageError,
       "mount: unknown mount option 'rw'"},
      {&kMount,
       {"mount", "p", "-o"},
       ParseOutcome::kUsageError,
       "mount: -o needs a value"},
      {&kMount,
       {"mount", "-fx", "p", "d"},
       ParseOutcome::kUsageError,
       "mount: unknown option '-x'"},
      {&kMount,
       {"mount", "-f"},
       ParseOutcome::kUsageError,
       "mount: no PACKAGE given"},
      {&kMount,
       {"mount", "p"},
       ParseOutcome::kUsageError,
       "mount: no DIR given"},
      {&kMount,
       {"mount", "p", "d", "e"},
       ParseOutcome::kUsageError,
       "mount: unexpected argument 'e'"},
      {&kMount, {"mount", "--help", "-x"}, ParseOutcome::kHelp, ""},
      {&kUmount, {"umount", "d"}, ParseOutcome::kParsed, "args=[d] dir=d"},
      {&kUmount, {"umount"}, ParseOutcome::kUsageError, "umount: no DIR given"},
      {&kUmount,
       {"umount", "d", "e"},
       ParseOutcome::kUsageError,
       "umount: unexpected argument 'e'"},
      {&kUmount,
       {"umount", "-f", "d"},
       ParseOutcome::kUsageError,
       "umount: unknown option '-f'"},
      {&kAbsent,
       {"mount", "--help", "-fd", "p"},
       ParseOutcome::kParsed,
       "args=[--help,-fd,p]"},
      // Help, where it stands; an error before it comes first.
      {&kExtract, {"extract", "-h"}, ParseOutcome::kHelp, ""},
      {&kExtract,
       {"extract", "p", "--help", "--bogus"},
       ParseOutcome::kHelp,
       ""},
      {&kExtract,
       {"extract", "--bogus", "--help"},
       ParseOutcome::kUsageError,
       "extract: unknown option '--bogus'"},
      {&kInfo,
       {"info", "-hx"},
       ParseOutcome::kUsageError,
       "info: unknown option '-hx'"},
      // Unknown options are called options, as typed.
      {&kExtract,
       {"extract", "-x", "p"},
       ParseOutcome::kUsageError,
       "extract: unknown option '-x'"},
      {&kExtract,
       {"extract", "-kx", "p"},
       ParseOutcome::kUsageError,
       "extract: unknown option '-x'"},
      {&kExtract,
       {"extract", "--bogus=1", "p"},
       ParseOutcome::kUsageError,
       "extract: unknown option '--bogus=1'"},
      {&kExtract,
       {"extract", "--quiet=yes", "p"},
       ParseOutcome::kUsageError,
       "extract: unknown option '--quiet=yes'"},
      {&kExtract,
       {"extract", "--dir", "d", "p"},
       ParseOutcome::kUsageError,
       "extract: unknown option '--dir'"},
      // Another command's options are unknown here.
      {&kInfo,
       {"info", "-q", "p"},
       ParseOutcome::kUsageError,
       "info: unknown option '-q'"},
      {&kInfo,
       {"info", "--exclude", "a", "p"},
       ParseOutcome::kUsageError,
       "info: unknown option '--exclude'"},
      {&kList,
       {"list", "--config-dir=d", "p"},
       ParseOutcome::kUsageError,
       "list: unknown option '--config-dir=d'"},
      // Missing and bad values.
      {&kExtract,
       {"extract", "p", "-C"},
       ParseOutcome::kUsageError,
       "extract: -C needs a value"},
      {&kExtract,
       {"extract", "p", "-kC"},
       ParseOutcome::kUsageError,
       "extract: -C needs a value"},
      {&kExtract,
       {"extract", "p", "--directory"},
       ParseOutcome::kUsageError,
       "extract: --directory needs a value"},
      {&kExtract,
       {"extract", "--strip-components", "x", "p"},
       ParseOutcome::kUsageError,
       "extract: --strip-components: not a count of folders: 'x'"},
      {&kExtract,
       {"extract", "--strip-components=", "p"},
       ParseOutcome::kUsageError,
       "extract: --strip-components: not a count of folders: ''"},
      {&kExtract,
       {"extract", "--strip-components=-1", "p"},
       ParseOutcome::kUsageError,
       "extract: --strip-components: not a count of folders: '-1'"},
      {&kExtract,
       {"extract", "--strip-components=10000", "p"},
       ParseOutcome::kUsageError,
       "extract: --strip-components: not a count of folders: '10000'"},
      // Options that exclude each other, and the package.
      {&kList,
       {"list", "-1", "--json", "p"},
       ParseOutcome::kUsageError,
       "list: -1 and --json exclude each other"},
      {&kExtract,
       {"extract", "-qv", "p"},
       ParseOutcome::kUsageError,
       "extract: -q and -v exclude each other"},
      {&kExtract,
       {"extract", "-O", "-C", "d", "p"},
       ParseOutcome::kUsageError,
       "extract: -O writes to standard output, not below -C"},
      {&kExtract,
       {"extract", "-k"},
       ParseOutcome::kUsageError,
       "extract: no PACKAGE given"},
      {&kInfo,
       {"info", "p", "n"},
       ParseOutcome::kUsageError,
       "info: unexpected argument 'n'"},
      {&kList,
       {"list", "-", "-T", "-"},
       ParseOutcome::kUsageError,
       "list: standard input can be read only once"},
      {&kList,
       {"list", "p", "-T-", "-T", "-"},
       ParseOutcome::kUsageError,
       "list: standard input can be read only once"},
      // extract --here: beside the package, so neither below -C nor to
      // standard output, and not for a package on standard input.
      {&kExtract,
       {"extract", "--here", "-k", "p"},
       ParseOutcome::kParsed,
       "args=[p] package=p k here"},
      {&kExtract,
       {"extract", "--here", "-C", "d", "p"},
       ParseOutcome::kUsageError,
       "extract: --here extracts beside the package, not below -C"},
      {&kExtract,
       {"extract", "-O", "p", "--here"},
       ParseOutcome::kUsageError,
       "extract: -O writes to standard output, not beside the package "
       "(--here)"},
      {&kExtract,
       {"extract", "--here", "-"},
       ParseOutcome::kUsageError,
       "extract: --here needs a package file, not standard input"},
      {&kExtract,
       {"extract", "--here=1", "p"},
       ParseOutcome::kUsageError,
       "extract: unknown option '--here=1'"},
      {&kList,
       {"list", "--here", "p"},
       ParseOutcome::kUsageError,
       "list: unknown option '--here'"},
      {&kRegister,
       {"register-doublecmd", "--remove", "--config-dir", "d"},
       ParseOutcome::kParsed,
       "args=[] config=d remove"},
      {&kExtract,
       {"extract", "--remove", "p"},
       ParseOutcome::kUsageError,
       "extract: unknown option '--remove'"},
      {&kOpen, {"open", "p"}, ParseOutcome::kParsed, "args=[p] package=p"},
      {&kOpen, {"open"}, ParseOutcome::kUsageError, "open: no PACKAGE given"},
      {&kOpen,
       {"open", "p", "q"},
       ParseOutcome::kUsageError,
       "open: unexpected argument 'q'"},
      {&kOpen,
       {"open", "-f", "p"},
       ParseOutcome::kUsageError,
       "open: unknown option '-f'"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined words serve the failure output, where they tell which row went wrong; the parser
    // gets the list itself.
    for (const std::string& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    // Both results are made anew for each row, so a flag or message from one command line cannot
    // leak into the next.
    Invocation call;
    std::string error;
    // A wrong outcome ends the test here, since the comparison below picks its text by the
    // expected outcome and would then look at the wrong one. The message is printed to show why a
    // line was refused.
    ASSERT_EQ(ParseCommandWords(*c.spec, c.words, &call, &error), c.want)
        << error;
    // The expected outcome can stand in for the real one because the assertion above found them
    // equal. A mismatch in the text is reported and the loop goes on to the next row.
    EXPECT_EQ(c.want == ParseOutcome::kParsed ? Dump(call) : error, c.result);
  }
}

// This pass takes out --module and --version wherever they stand before a "--" and hands on the
// rest in order: "list p --module=m.wcx" leaves the words list and p. It knows nothing of the
// command's own options.
TEST(ParseToolOptionsTest, Table) {
  struct Case {
    std::vector<std::string> all;
    bool ok;
    const char* module;  // or the message
    bool version;
    // The remaining words have the shape the table above feeds to ParseCommandWords, command
    // first. A "--" stays among them, since that parser needs it to see where options end.
    std::vector<std::string> words;
  };
  // When the module is given twice the last one counts: "--module=a --module b" yields b. In the
  // last row --module follows -C, yet it is still read as the tool's option and not as the value
  // of -C, so it lacks its path.
  const Case cases[] = {
      {{}, true, "", false, {}},
      {{"list", "p"}, true, "", false, {"list", "p"}},
      {{"--module", "m.wcx", "list", "p"}, true, "m.wcx", false, {"list", "p"}},
      {{"list", "p", "--module=m.wcx"}, true, "m.wcx", false, {"list", "p"}},
      {{"--module=a", "--module", "b", "info"}, true, "b", false, {"info"}},
      {{"list", "--version"}, true, "", true, {"list"}},
      // After "--" the words are the command's, "--" with them.
      {{"list", "--", "--module", "m", "--version"},
       true,
       "",
       false,
       {"list", "--", "--module", "m", "--version"}},
      {{"list", "-C", "--module"}, false, "--module needs a PATH", false, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.all) line += w + " ";
    SCOPED_TRACE(line);
    ToolOptions tool;
    std::string error;
    // The result is asserted first because it decides what the row's module field holds: a file
    // name on success, the message on failure.
    ASSERT_EQ(ParseToolOptions(c.all, &tool, &error), c.ok);
    // After a failure just the message is checked. The version and words of such a row are
    // fillers, and nothing is required of what the tool options then contain.
    if (!c.ok) {
      EXPECT_EQ(error, c.module);
      continue;
    }
    EXPECT_EQ(tool.ModuleFile, c.module);
    EXPECT_EQ(tool.Version, c.version);
    // Comparing the whole list checks the order too, and that neither --module nor its separate
    // value was left among the command's words.
    EXPECT_EQ(tool.Words, c.words);
  }
}

// An option is a word that starts with '-' and has something after it. "--" counts as one, so code
// that treats it as the end of options has to tell it apart itself.
TEST(IsOptionTest, Words) {
  EXPECT_TRUE(IsOption("-k"));
  EXPECT_TRUE(IsOption("--"));
  // A lone dash is an operand, which the parser rows above accept as a package on standard input.
  EXPECT_FALSE(IsOption("-"));
  // An empty word has no first character to look at and must still get a plain false.
  EXPECT_FALSE(IsOption(""));
  EXPECT_FALSE(IsOption("a-b"));
  EXPECT_TRUE(IsHelp("-h"));
  EXPECT_TRUE(IsHelp("--help"));
  // Help is matched as a whole word, not by its beginning. The same holds in the table above,
  // where "-hx" is an unknown option and not a request for help.
  EXPECT_FALSE(IsHelp("-help"));
}

}  // namespace
}  // namespace vusk::cli
