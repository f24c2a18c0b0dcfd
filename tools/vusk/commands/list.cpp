// vusk list: a table, names only, or JSON.
#include <cstdint>
#include <cstring>
#include <string>

#include "plugin/result_codes.h"
#include "tools/host/package_session.h"
#include "tools/vusk/commands/command_support.h"
#include "tools/vusk/commands/commands.h"
#include "tools/vusk/commands/entry_walk.h"
#include "tools/vusk/commands/name_filter.h"
#include "tools/vusk/os/file_time.h"
#include "tools/vusk/os/names.h"
#include "tools/vusk/output/output.h"
#include "tools/vusk/output/report.h"

namespace vusk::cli {

const char kListHelp[] =
    "usage: vusk list [-1 | --json] [--exclude PATTERN] [-T FILE] PACKAGE\n"
    "                 [NAME...]\n"
    "\n"
    "Lists the entries of a package as the module reports them: a header,\n"
    "one row per entry (size in bytes, date and time, a '*' marking the\n"
    "generated script entry, name) and a totals line. The date and time are\n"
    "the package file's own: the format keeps no time per entry. NAMEs are\n"
    "glob patterns ('Help/*', either separator) that limit the listing.\n"
    "  -1       names only, one a line\n"
    "  --json   one JSON document: {\"package\", \"entries\": [{\"name\",\n"
    "           \"size\", \"time\", \"generated\"}], \"count\", \"bytes\",\n"
    "           \"stored\", \"generated\"}; strings are Unicode, non-ASCII\n"
    "           characters written as \\uXXXX escapes\n"
    "  --exclude PATTERN          leave out what PATTERN selects (repeatable)\n"
    "  -T FILE, --files-from FILE NAMEs from FILE, one a line ('-': stdin)\n";

namespace {

// Every row of a package carries the package's own time, so formatting it
// once per distinct value keeps a long listing cheap. Read from the file,
// it is shown whole where the field would wrap or clamp it.
class TimeText {
 public:
  explicit TimeText(const PackageTime& package) : package_(package) {}

  // The cached text is keyed by the time alone, not by `between`, so one object must be used with
  // a single separator. Listing keeps to this: its form is fixed, and a table passes ' ' while
  // JSON passes 'T'. The returned reference is overwritten when a different time comes in.
  const std::string& For(int32_t fileTime, char between) {
    if (!valid_ || fileTime != last_) {
      text_ = FormatDateTime(
          package_.Valid ? package_.Local : DecodeFileTime(fileTime), between);
      last_ = fileTime;
      // Needed because a first file time of 0 equals the initial last_ and would otherwise return
      // the empty text.
      valid_ = true;
    }
    return text_;
  }

 private:
  PackageTime package_;
  bool valid_ = false;
  int32_t last_ = 0;
  std::string text_;
};

enum class Form { kTable, kNames, kJson };

// Printable ASCII without '"' and '\\': written into a JSON string as it is,
// whatever the code page.
bool IsPlainJson(std::string_view name) {
  // An empty name passes too and is written as a pair of quotes. Bytes above 0x7E fail, so names
  // that depend on the code page take the converting path.
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// `size` right-aligned in 10 columns, the most a 32-bit size needs.
char* PutSize(char* p, uint32_t size) {
  // Digits are written backwards from the end and the rest is filled with spaces: 1234 becomes six
  // spaces and "1234". The do loop gives 0 its one digit, and 4294967295 fills all ten columns
  // exactly.
  char* end = p + 10;
  char* q = end;
  do {
    *--q = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  while (q > p) *--q = ' ';
  return end;
}

// Shown and Bytes cover the selected entries only, while Listed and Generated cover the whole
// package. End relies on that difference.
struct Totals {
  uint64_t Shown = 0;
  uint64_t Bytes = 0;
  uint64_t Listed = 0;  // every entry, shown or not
  uint64_t Generated = 0;
};

// Column header of the table; "Name" sits above the names, after the mark.
constexpr char kHeader[] =
    "      Size"
    "  "
    "Date      "
    " "
    "Time    "
    "  "
    " "
    " "
    "Name\n";

// Writes the listing in one of three forms. The constructor writes the opening, Row is called for
// each selected entry and End writes the closing; Flush must come last, as the text is buffered
// until then.
class Listing {
 public:
  // Output starts here, so RunList builds this object only after the package has opened; a failed
  // open then leaves standard output empty.
  Listing(Form form, const PackagePath& package, int codePage)
      : form_(form),
        codePage_(codePage),
        out_(stdout),
        times_(ReadPackageTime(package)) {
    if (form_ == Form::kJson) {
      out_.Append("{\n  \"package\": ");
      AppendJsonString(&out_, UserTextToUtf16(package.User, codePage_));
      out_.Append(",\n  \"entries\": [");
    } else if (form_ == Form::kTable) {
      out_.Append(kHeader);
    }
  }

  void Row(const PackageSession& s, bool generated, bool first) {
    std::string_view name = s.Name();
    if (form_ == Form::kNames) {
      // Room for the name and the line feed. This counts on CopyDisplayName writing no more bytes
      // than the name has; a conversion that lengthens names would need a larger reservation here
      // and in the table row.
      char* p = out_.Reserve(name.size() + 1);
      p = CopyDisplayName(p, name);
      *p++ = '\n';
      out_.Commit(p);
    } else if (form_ == Form::kTable) {
      // The whole row goes straight into the buffer: long listings spend
      // most of their time here.
      const std::string& time = times_.For(s.FileTime(), ' ');
      // Size, two spaces, time, four characters for the mark, name and line feed. With a
      // 19-character time the name starts after 35 characters, just where kHeader puts "Name".
      // Change both together.
      char* p = out_.Reserve(10 + 2 + time.size() + 4 + name.size() + 1);
      p = PutSize(p, s.Size());
      *p++ = ' ';
      *p++ = ' ';
      std::memcpy(p, time.data(), time.size());
      p += time.size();
      std::memcpy(p, generated ? "  * " : "    ", 4);
      p = CopyDisplayName(p + 4, name);
      *p++ = '\n';
      out_.Commit(p);
    } else {
      // The separator goes before each object except the first, so no trailing comma has to be
      // removed when the listing ends.
      out_.Append(first ? "\n    {\"name\": " : ",\n    {\"name\": ");
      if (IsPlainJson(name)) {
        // The common name needs no conversion and no escape.
        char* p = out_.Reserve(name.size() + 2);
        *p++ = '"';
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        *p++ = '"';
        out_.Commit(p);
      } else {
        AppendJsonString(&out_, NameToUtf16(name, codePage_));
      }
      out_.Append(", \"size\": ");
      out_.AppendNumber(s.Size());
      out_.Append(", \"time\": \"");
      out_.Append(times_.For(s.FileTime(), 'T'));
      out_.Append(generated ? "\", \"generated\": true}"
                            : "\", \"generated\": false}");
    }
  }

  void End(const Totals& t) {
    // Counts the whole package even when a filter is in use. RunList raises Listed for every
    // generated entry too, so the subtraction cannot go below zero.
    uint64_t stored = t.Listed - t.Generated;
    if (form_ == Form::kJson) {
      // With no rows the array closes on the line it was opened on, giving "[]"; otherwise the
      // bracket gets its own line. The names form writes no closing at all.
      out_.Append(t.Shown == 0 ? "],\n  \"count\": " : "\n  ],\n  \"count\": ");
      out_.AppendNumber(t.Shown);
      out_.Append(",\n  \"bytes\": ");
      out_.AppendNumber(t.Bytes);
      out_.Append(",\n  \"stored\": ");
      out_.AppendNumber(stored);
      out_.Append(",\n  \"generated\": ");
      out_.AppendNumber(t.Generated);
      out_.Append("\n}\n");
    } else if (form_ == Form::kTable) {
      // With 3 of 12 entries selected and one generated, the line starts "3 of 12 entries" and
      // ends "(11 stored, 1 generated)": the bracket describes the package, not the selection.
      std::string line = t.Shown == t.Listed
                             ? Count(t.Shown, "entry", "entries")
                             : std::to_string(t.Shown) + " of " +
                                   Count(t.Listed, "entry", "entries");
      line += ", " + Count(t.Bytes, "byte", "bytes");
      if (t.Generated != 0) {
        line += " (" + std::to_string(stored) + " stored, " +
                std::to_string(t.Generated) + " generated)";
      }
      out_.Append(line);
      out_.Append('\n');
    }
  }

  bool Flush() { return out_.Flush(); }

 private:
  Form form_;
  int codePage_;
  OutBuffer out_;
  TimeText times_;
};

}  // namespace

// Walks the package once, filtering, counting and printing as it goes, so rows are produced
// without holding the whole list in memory.
int RunList(const CommandContext& c) {
  PackagePath package;
  if (!ResolvePackage(c.Call.Package, &package)) return kExitFailure;
  PackageSession session(*c.Module, package.Module, kOpenForList);
  if (!session.IsOpen()) return FailToOpen(package, session);

  // JSON wins when both options are set.
  Form form = c.Call.Json        ? Form::kJson
              : c.Call.NamesOnly ? Form::kNames
                                 : Form::kTable;
  // Only the JSON form converts names to Unicode, so the other forms do without a code page.
  int codePage = form == Form::kJson ? NameCodePage(c.Call.ModuleFile) : 0;
  Listing listing(form, package, codePage);
  NameFilter filter(c.Call.Names, c.Call.Excludes);
  Totals totals;
  WalkEnd end =
      ForEachEntry(session, &filter, [&](std::string_view name, bool selected) {
        bool generated = IsGeneratedScript(name);
        // Counted before the selection is looked at, so that the totals can say how many entries
        // the filter left out.
        ++totals.Listed;
        if (generated) ++totals.Generated;
        if (selected) {
          // Row reads name, size and time from the session, so it must run while the walk stands
          // on this entry. Shown is raised afterwards because its zero marks the first row.
          listing.Row(session, generated, totals.Shown == 0);
          ++totals.Shown;
          totals.Bytes += session.Size();
        }
        return Visit::kSkip;
      });
  // Rows listed before the failure are still written out, ahead of the error, but without totals,
  // which would describe only part of the package.
  if (end.Code != 0) {
    listing.Flush();
    return FailWithCode(package.Display, end.Entry, end.Code);
  }
  listing.End(totals);
  // A full disk or a closed pipe may show only when the buffer is written, so success is decided
  // after this flush.
  if (!listing.Flush()) {
    ReportStdoutFailure(package.Display);
    return kExitFailure;
  }
  // The listing is complete; what remains is to report NAMEs that selected nothing, and that
  // result becomes the exit code.
  return ReportUnused(package, filter);
}

}  // namespace vusk::cli
