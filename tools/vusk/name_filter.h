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
// character of (not of) a set. Byte for byte and case-sensitive, as the
// module compares names. A '[' without its ']' stands for itself.
bool GlobMatch(std::string_view pattern, std::string_view name);

class NameFilter {
 public:
  // Patterns as typed (either separator); none selects every entry.
  explicit NameFilter(const std::vector<std::string>& patterns);

  bool SelectsAll() const { return patterns_.empty(); }
  // True when a pattern matches `name` or one of its folders ("Help"
  // selects "Help/ReadMe.txt"); remembers which patterns were used.
  bool Selects(std::string_view name);
  // The patterns, as typed, that selected nothing; each once.
  std::vector<std::string> Unused() const;

 private:
  struct Pattern {
    std::string Typed;
    std::string Host;  // in the module's encoding and separators
    bool Usable;       // false: cannot be written in the module's encoding
    bool Literal;      // no wildcard: matched through `literals_`
    bool Used = false;
  };
  bool Matches(Pattern& p, std::string_view name);

  std::vector<Pattern> patterns_;
  // Literal patterns by their host form, for long lists of plain names.
  std::unordered_map<std::string, std::vector<size_t>> literals_;
  bool anyGlob_ = false;
};

}  // namespace vusk::cli
