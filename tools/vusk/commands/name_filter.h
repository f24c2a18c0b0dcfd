// NAME arguments of list, extract and test: glob patterns matched against
// names as the host lists them.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vusk::cli {

// Shell-style match of the whole of `name`: '*' any run of characters,
// separators included; '?' any one character; "[a-z]", "[!x]" or "[^x]" one
// character of (not of) a set. A character is one valid UTF-8 sequence, or
// else one byte, so '?' matches "é" in a UTF-8 name and a range compares
// code points. Case-sensitive, as the module compares names. A '[' without
// its ']' stands for itself.
bool GlobMatch(std::string_view pattern, std::string_view name);

class NameFilter {
 public:
  // Patterns as typed (either separator); no `patterns` selects every entry
  // that no exclude pattern matches. A pattern ending in a separator
  // selects a folder only ("Docs/" selects "Docs/a.txt", not a file "Docs").
  explicit NameFilter(const std::vector<std::string>& patterns,
                      const std::vector<std::string>& excludes = {});

  bool SelectsAll() const { return patterns_.empty() && excludes_.empty(); }
  // True when no exclude pattern matches `name` or one of its folders and a
  // pattern matches `name` or one of its folders ("Help" selects
  // "Help/ReadMe.txt"); remembers which patterns were used. An exclude
  // pattern without a separator matches a name at any depth, as tar's
  // does ("big.bin" leaves out "Maps/big.bin"); one with a separator is
  // matched from the top.
  bool Selects(std::string_view name);

  struct UnusedPattern {
    std::string Typed;
    bool Excluded;  // it matched, but the excludes left out all it matched
  };
  // The patterns, as typed, that selected nothing; each once.
  std::vector<UnusedPattern> Unused() const;

 private:
  struct Pattern {
    std::string Typed;
    std::string Host;  // in the module's encoding and separators
    bool Usable;       // false: cannot be written in the module's encoding
    bool Literal;      // no wildcard: matched through `literals_`
    bool FolderOnly;   // typed with a trailing separator
    bool AnyDepth;     // an exclude without a separator: any part of a name
    bool Used = false;
    bool Excluded = false;  // matched only names the excludes leave out
  };
  static Pattern Make(const std::string& typed, bool exclude);
  static bool Matches(const Pattern& p, std::string_view name);
  static bool MatchesPart(const Pattern& p, std::string_view name);
  bool Excludes(std::string_view name) const;

  std::vector<Pattern> patterns_;
  std::vector<Pattern> excludes_;
  // Literal patterns by their host form, for long lists of plain names.
  std::unordered_map<std::string, std::vector<size_t>> literals_;
  bool anyGlob_ = false;
};

// Appends the names of a -T file (or "-": standard input), one a line;
// empty lines are left out and a line's CR before its LF is dropped. False
// with the reason when the file cannot be read.
bool ReadNameList(const std::string& userPath, std::vector<std::string>* names,
                  std::string* reason);

}  // namespace vusk::cli
