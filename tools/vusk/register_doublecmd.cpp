/*
 * Adds or refreshes the module's entry in Double Commander's XML configuration and leaves the
 * other bytes as they are. XmlScanner turns the text into a tree of byte ranges, Writer turns the
 * differences into Edits on those ranges, and Apply splices them in; the result is scanned again
 * before it is accepted. Outside Windows, RunRegisterDoubleCmd wraps this in file work: it refuses
 * while the program runs, reads the file, saves a backup and replaces the file by a rename. On
 * Windows the command just reports an error.
 */
#include "tools/vusk/register_doublecmd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/host/module_loader.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vusk::cli {

namespace {

namespace fs = std::filesystem;

constexpr char kConfigName[] = "doublecmd.xml";
constexpr char kBackupSuffix[] = ".bak";
// Nesting deeper than this is not a configuration Double Commander wrote.
constexpr int kMaxDepth = 64;
}  // namespace

const char kRegisterDoubleCmdHelp[] =
    "usage: vusk register-doublecmd [--config-dir DIR]\n"
    "\n"
    "Registers the module (vusk.wcx, or --module PATH) as Double Commander's\n"
    "packer plug-in for *.vusk in DIR/doublecmd.xml, with the flags the\n"
    "module reports. Updates an existing vusk entry, keeps everything else\n"
    "in the file, and saves the previous file as doublecmd.xml.bak. Refuses\n"
    "while Double Commander runs with that folder: it rewrites the file when\n"
    "it quits.\n"
    "  --config-dir DIR   Double Commander's settings folder (default: the\n"
    "                     one it uses itself, ~/.config/doublecmd)\n";

namespace {

// --- A scanner for the XML that Double Commander writes ---------------------
// Enough XML to find elements and their byte ranges: declarations, comments,
// CDATA and processing instructions are skipped, entities are left alone.

struct XmlAttr {
  std::string Name;
  // Byte offsets of the value between its quotes, so an edit can replace it and leave the quotes
  // alone.
  size_t ValueBegin = 0;
  size_t ValueEnd = 0;
};

// One element as offsets into the scanned text, which must stay unchanged while they are used. For
// a self-closing element StartTagEnd, ContentEnd and End are the same offset. Text and comments
// get no node of their own.
struct XmlNode {
  std::string Name;
  size_t Begin = 0;        // '<' of the start tag
  size_t StartTagEnd = 0;  // just past the start tag's '>'
  size_t ContentEnd = 0;   // '<' of the end tag
  size_t End = 0;          // just past the end tag
  bool Empty = false;      // written as <Name/>
  std::vector<XmlAttr> Attrs;
  std::vector<XmlNode> Children;

  // Finds the first direct child of that exact name, case included; null when there is none. The
  // pointer goes into Children, so it is good while that vector is left alone.
  const XmlNode* Child(std::string_view name) const {
    for (const XmlNode& c : Children) {
      if (c.Name == name) return &c;
    }
    return nullptr;
  }
  const XmlAttr* Attr(std::string_view name) const {
    for (const XmlAttr& a : Attrs) {
      if (a.Name == name) return &a;
    }
    return nullptr;
  }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Recursive descent over the text, with pos_ as the one cursor. A part that succeeds leaves pos_
// just past what it took. The text and the error string belong to the caller and must outlive the
// scanner.
class XmlScanner {
 public:
  XmlScanner(std::string_view text, std::string* error)
      : s_(text), error_(error) {}

  bool Document(XmlNode* root) {
    // The byte order mark is skipped but still counted, so offsets fit the file's bytes.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    if (!Misc()) return false;
    if (!Element(root, 0)) return false;
    if (!Misc()) return false;
    if (pos_ != s_.size()) return Fail("text after the root element");
    return true;
  }

 private:
  bool Fail(const std::string& why) {
    *error_ = why + " at byte " + std::to_string(pos_);
    return false;
  }
  bool StartsWith(std::string_view p) const {
    // At the end of the text substr gives an empty piece and the test fails. pos_ must stay within
    // the text, since past its end substr would throw.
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
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }
  std::string Name() {
    size_t begin = pos_;
    while (pos_ < s_.size() && !IsSpace(s_[pos_]) && s_[pos_] != '/' &&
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
        // Without a '[' subset is npos, which is not below close. A '[' after the '>' belongs to
        // later text and does not count.
        if (subset < close) return Fail("a DOCTYPE with declarations");
        pos_ = close + 1;
      } else {
        return true;
      }
    }
  }

  // Scans one element with its children, starting at its '<'. The root has depth 0. The depth
  // limit also bounds the recursion, so a deeply nested file ends in an error and not in a stack
  // overflow.
  bool Element(XmlNode* n, int depth) {
    if (depth > kMaxDepth) return Fail("elements nested too deeply");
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
      size_t close = s_.find(quote, pos_);
      if (close == std::string_view::npos) return Fail("an unclosed attribute");
      a.ValueBegin = pos_;
      a.ValueEnd = close;
      pos_ = close + 1;
      n->Attrs.push_back(std::move(a));
    }
    n->StartTagEnd = ++pos_;
    for (;;) {
      // Text is stepped over up to the next '<', and what follows that decides the branch.
      // Comments and CDATA are tested before the general declaration case because they begin with
      // the same two characters.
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
        return Fail("a declaration inside <" + n->Name + ">");
      } else {
        n->Children.emplace_back();
        // The pointer to back() holds through the call: the recursion adds to the child's own
        // Children, not to this vector.
        if (!Element(&n->Children.back(), depth + 1)) return false;
      }
    }
  }

  std::string_view s_;
  std::string* error_;
  size_t pos_ = 0;
};

// --- Editing
// ------------------------------------------------------------------

struct Edit {
  // Replaces the bytes from Begin up to but not including End; equal offsets make it an insertion.
  size_t Begin;
  size_t End;
  std::string Text;
};

// For element content, where quotes may stand as they are. Comparisons with text in the file use
// this escaped form too, since the scanner leaves entities undecoded.
std::string EscapeText(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Folds the letters A to Z alone, whatever the locale; other bytes must match exactly.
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
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Writes lines the way Double Commander does: two blanks per level, and the
// file's own line ends.
class Writer {
 public:
  // Keeps a view and a reference, so the text and the registration must outlive the Writer. A
  // single CRLF anywhere in the text selects CRLF for the added lines.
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
    return "<Path>" + EscapeText(reg_.Path) + "</Path>";
  }
  std::string FlagsElement() const {
    return "<Flags>" + std::to_string(reg_.Flags) + "</Flags>";
  }
  std::string Entry(int depth) const {
    return Line(depth, "<WcxPlugin Enabled=\"True\">") +
           Line(depth + 1, "<ArchiveExt>" + EscapeText(reg_.ArchiveExt) +
                               "</ArchiveExt>") +
           Line(depth + 1, PathElement()) + Line(depth + 1, FlagsElement()) +
           Line(depth, "</WcxPlugin>");
  }
  std::string WcxPlugins(int depth) const {
    return Line(depth, "<WcxPlugins>") + Entry(depth + 1) +
           Line(depth, "</WcxPlugins>");
  }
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
      // The edit covers the closing slash and '>' and leaves the name and attributes in front of
      // them. The search runs back from the '>' and so meets that slash before one in an attribute
      // value.
      return {slash, parent.StartTagEnd,
              ">" + nl_ + block + Indent(depth) + "</" + parent.Name + ">"};
    }
    // Steps back over the end tag's indent. If a line starts there, the block goes in front of
    // that indent and the end tag keeps it; otherwise the block brings its own line break and
    // indent.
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
    // Absent children are gathered into one insertion. Two at the same offset would come out
    // reversed, because Apply puts the second in front of the first.
    std::string missing;
    auto set = [&](const char* name, const std::string& element,
                   const std::string& value) {
      // Three cases: no such child, an empty tag to replace whole, or content that differs. The
      // comparison is exact, so blanks around a right value are enough to rewrite it; IsRegistered
      // needs the same exact match.
      const XmlNode* c = entry.Child(name);
      if (c == nullptr) {
        missing += Line(depth + 1, element);
      } else if (c->Empty) {
        edits->push_back({c->Begin, c->End, element});
      } else if (xml_.substr(c->StartTagEnd, c->ContentEnd - c->StartTagEnd) !=
                 value) {
        edits->push_back({c->StartTagEnd, c->ContentEnd, value});
      }
    };
    set("Path", PathElement(), EscapeText(reg_.Path));
    set("Flags", FlagsElement(), std::to_string(reg_.Flags));
    if (!missing.empty()) edits->push_back(InsertChild(entry, depth, missing));
    const XmlAttr* enabled = entry.Attr("Enabled");
    // A missing Enabled attribute is left missing; a present one must read exactly True, so "true"
    // is rewritten too.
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

// The raw bytes between the tags, entities and nested elements included; empty for a null node or
// one without content.
std::string_view TextOf(std::string_view xml, const XmlNode* n) {
  if (n == nullptr || n->Empty) return {};
  return xml.substr(n->StartTagEnd, n->ContentEnd - n->StartTagEnd);
}

// True when `xml` reads back with an entry carrying reg's path and flags.
bool IsRegistered(std::string_view xml, const WcxRegistration& reg) {
  std::string error;
  XmlNode root;
  if (!XmlScanner(xml, &error).Document(&root)) return false;
  const XmlNode* plugins = root.Child("Plugins");
  const XmlNode* wcx = plugins ? plugins->Child("WcxPlugins") : nullptr;
  if (wcx == nullptr) return false;
  for (const XmlNode& e : wcx->Children) {
    // The extension is matched the loose way UpdateDoubleCmdXml picks entries; path and flags must
    // match byte for byte. Enabled is not looked at.
    if (e.Name == "WcxPlugin" &&
        EqualsIgnoreCase(Trim(TextOf(xml, e.Child("ArchiveExt"))),
                         reg.ArchiveExt) &&
        TextOf(xml, e.Child("Path")) == EscapeText(reg.Path) &&
        TextOf(xml, e.Child("Flags")) == std::to_string(reg.Flags)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The edits all come from one scan of xml, so their offsets refer to the unedited text until Apply
// runs. On kFailed out is left alone and error says why; otherwise out gets a plain copy or the
// edited text.
XmlUpdate UpdateDoubleCmdXml(std::string_view xml, const WcxRegistration& reg,
                             std::string* out, std::string* error) {
  XmlNode root;
  if (!XmlScanner(xml, error).Document(&root)) return XmlUpdate::kFailed;
  if (root.Name != "doublecmd") {
    *error = "the root element is <" + root.Name + ">, not <doublecmd>";
    return XmlUpdate::kFailed;
  }
  Writer w(xml, reg);
  std::vector<Edit> edits;
  bool found = false;
  const XmlNode* plugins = root.Child("Plugins");
  const XmlNode* wcx = plugins ? plugins->Child("WcxPlugins") : nullptr;
  // The highest missing level decides how much is inserted. Depths count from the root at 0:
  // Plugins 1, WcxPlugins 2, an entry 3.
  if (plugins == nullptr) {
    edits.push_back(w.InsertChild(root, 0, w.Plugins(1)));
  } else if (wcx == nullptr) {
    edits.push_back(w.InsertChild(*plugins, 1, w.WcxPlugins(2)));
  } else {
    for (const XmlNode& e : wcx->Children) {
      if (e.Name != "WcxPlugin") continue;
      std::string_view ext = Trim(TextOf(xml, e.Child("ArchiveExt")));
      if (!EqualsIgnoreCase(ext, reg.ArchiveExt)) continue;
      found = true;
      // The loop goes on after a match, so duplicate entries for this extension are updated too.
      w.UpdateEntry(e, 3, &edits);
    }
    if (!found) edits.push_back(w.InsertChild(*wcx, 2, w.Entry(3)));
  }
  // Empty when a matching entry was found and already had the right values; without a match there
  // is an insertion.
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
  // The empty text gives the Writer "\n" line ends, the same as the literals below.
  Writer w("", reg);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doublecmd>\n" +
         w.Plugins(1) + "</doublecmd>\n";
}

#if defined(_WIN32)

// On Windows these three functions do no work: no folder, no processes, and a command that returns
// 1.
std::string DefaultDoubleCmdConfigDir() { return ""; }

std::vector<int> DoubleCmdProcessesUsing(const std::string&) { return {}; }

int RunRegisterDoubleCmd(const CommandContext&) {
  std::fprintf(
      stderr, "vusk: register-doublecmd: only for Double Commander on Linux\n");
  return 1;
}

#else

namespace {

// Reads until nothing more comes instead of asking for the size, since files under /proc report a
// size of 0. After a read error data may hold a part of the file.
bool ReadWhole(const std::string& path, std::string* data) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  data->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data->append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Takes the folder from the account database, not from HOME; empty when the account has no entry.
std::string HomeOf(uid_t uid) {
  struct passwd* pw = getpwuid(uid);
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

// Lexically normal absolute form, with links resolved where the path exists.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::path(path).lexically_normal().string() : p.string();
}

// The settings folder of a running Double Commander; empty when unknown.
std::string ConfigDirOfProcess(const std::string& proc) {
  std::string cmdline;
  if (!ReadWhole(proc + "/cmdline", &cmdline)) return "";
  std::vector<std::string> args;
  // The arguments are separated by null bytes. The one after the last argument ends the loop and
  // adds no empty argument.
  for (size_t at = 0; at < cmdline.size();) {
    size_t end = cmdline.find('\0', at);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(at, end - at));
    at = end + 1;
  }
  std::string dir;
  // Skips the program's own name. Both spellings are taken and the last one wins; 13 is the length
  // of "--config-dir=".
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].rfind("--config-dir=", 0) == 0) {
      dir = args[i].substr(13);
    } else if (args[i] == "--config-dir" && i + 1 < args.size()) {
      dir = args[++i];
    }
  }
  if (dir.empty()) {
    struct stat st;
    // The owner of the folder under /proc is the process's user, whose home may differ from the
    // caller's.
    if (stat(proc.c_str(), &st) != 0) return "";
    std::string home = HomeOf(st.st_uid);
    return home.empty() ? "" : home + "/.config/doublecmd";
  }
  if (dir[0] != '/') {
    char cwd[4096];
    // A relative folder is relative to that process's working directory, not to this one's.
    // readlink writes no terminating null, so n gives the length.
    ssize_t n = readlink((proc + "/cwd").c_str(), cwd, sizeof(cwd) - 1);
    if (n <= 0) return "";
    dir = std::string(cwd, static_cast<size_t>(n)) + "/" + dir;
  }
  return dir;
}

bool IsDoubleCmd(const std::string& proc) {
  std::string comm;
  if (ReadWhole(proc + "/comm", &comm)) {
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == "doublecmd") return true;
  }
  // A different comm does not settle it: the name of the executable is tried too. If that link
  // cannot be read, the process does not count.
  char exe[4096];
  ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof(exe) - 1);
  if (n <= 0) return false;
  std::string path(exe, static_cast<size_t>(n));
  return path.substr(path.rfind('/') + 1) == "doublecmd";
}

// Writes `data` beside `path` and renames it over `path` (the target of a
// link, so the link stays), with `mode`.
bool WriteReplacing(const std::string& path, const std::string& data,
                    mode_t mode, std::string* error) {
  std::error_code ec;
  std::string target = path;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    target = fs::canonical(path, ec).string();
    if (ec) {
      *error = "cannot follow the link " + path;
      return false;
    }
  }
  // In the same folder, because rename does not work across file systems. mkstemp fills in the X's
  // and creates the file for the owner alone.
  std::string temp = target + ".vusk-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error =
        "cannot create a file beside " + target + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (size_t at = 0; ok && at < data.size();) {
    ssize_t n = write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  int err = errno;
  // The data is forced to disk before the rename, so a crash does not leave the final name on an
  // incomplete file. fchmod is not cut down by the umask.
  ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  if (!ok) err = errno;
  // close stands first in the condition so that it runs after a failure too.
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    *error = "cannot write " + target + ": " + std::strerror(err);
  }
  return ok;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "vusk: register-doublecmd: %s\n", message.c_str());
  return 1;
}

}  // namespace

std::string DefaultDoubleCmdConfigDir() {
  std::string home = HomeOf(getuid());
  return home.empty() ? "" : home + "/.config/doublecmd";
}

std::vector<int> DoubleCmdProcessesUsing(const std::string& configDir) {
  std::vector<int> found;
  std::string want = Canonical(configDir);
  DIR* d = opendir("/proc");
  if (d == nullptr) return found;
  int self = static_cast<int>(getpid());
  while (struct dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (*name == '\0' || std::strspn(name, "0123456789") != std::strlen(name)) {
      continue;
    }
    int pid = std::atoi(name);
    std::string proc = std::string("/proc/") + name;
    if (pid == self || !IsDoubleCmd(proc)) continue;
    std::string dir = ConfigDirOfProcess(proc);
    // A program whose folder cannot be told might be using this one.
    if (dir.empty() || Canonical(dir) == want) found.push_back(pid);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

// The order matters: nothing is written before the arguments, the running check, the module path
// and the edit have all succeeded, and the backup is written before the file itself.
int RunRegisterDoubleCmd(const CommandContext& context) {
  const Invocation& call = context.Call;
  if (!call.Args.empty()) {
    std::fprintf(stderr,
                 "vusk: register-doublecmd: unexpected argument '%s'\n"
                 "try 'vusk register-doublecmd --help'\n",
                 call.Args[0].c_str());
    return kExitUsage;
  }
  std::string dir = call.ConfigDir;
  if (dir.empty()) dir = DefaultDoubleCmdConfigDir();
  if (dir.empty())
    return Fail("no home folder for this account; give --config-dir");
  const std::string file = dir + "/" + kConfigName;

  std::vector<int> running = DoubleCmdProcessesUsing(dir);
  if (!running.empty()) {
    return Fail("Double Commander is running (process " +
                std::to_string(running.front()) + ") with " + dir +
                "; quit it first, since it rewrites " + kConfigName +
                " when it quits");
  }

  // Path and flags of the module as loaded, the way the file manager loads it.
  WcxRegistration reg;
  std::error_code ec;
  // Absolute and with links resolved, since the file manager may read it from another working
  // directory. A missing module file fails here.
  reg.Path = fs::canonical(call.ModuleFile, ec).string();
  if (ec) return Fail("no module at " + call.ModuleFile);
  reg.Flags = context.Module->GetPackerCaps();
  std::string error;

  std::string old;
  struct stat st;
  bool exists = stat(file.c_str(), &st) == 0;
  if (exists && !ReadWhole(file, &old)) {
    return Fail("cannot read " + file + ": " + std::strerror(errno));
  }
  std::string text;
  XmlUpdate result = XmlUpdate::kAdded;
  if (exists) {
    result = UpdateDoubleCmdXml(old, reg, &text, &error);
    if (result == XmlUpdate::kFailed) {
      return Fail(file + " left unchanged: cannot edit it: " + error);
    }
    if (result == XmlUpdate::kUnchanged) {
      std::printf("%s already registers %s for *.%s (flags %d)\n", file.c_str(),
                  reg.Path.c_str(), reg.ArchiveExt.c_str(), reg.Flags);
      return 0;
    }
    // The backup holds the bytes read above and gets the file's own permissions. If it cannot be
    // made, the configuration is not touched.
    if (!WriteReplacing(file + kBackupSuffix, old, st.st_mode & 07777,
                        &error)) {
      return Fail(file + " left unchanged: no backup: " + error);
    }
  } else {
    fs::create_directories(dir, ec);
    if (ec) return Fail("cannot create " + dir + ": " + ec.message());
    text = NewDoubleCmdXml(reg);
  }
  // The umask can be read this way only by setting it, so it is put back at once. With 022 a new
  // file gets 0644, where mkstemp alone would leave 0600.
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~mask);
  if (!WriteReplacing(file, text, mode, &error)) return Fail(error);
  std::printf(
      "%s %s for *.%s in %s (flags %d)%s\n",
      result == XmlUpdate::kUpdated ? "updated" : "registered",
      reg.Path.c_str(), reg.ArchiveExt.c_str(), file.c_str(), reg.Flags,
      exists ? ("; the previous file is " + file + kBackupSuffix).c_str() : "");
  return 0;
}

#endif

}  // namespace vusk::cli
