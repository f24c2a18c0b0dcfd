/*
 * Decides which entry names a user's patterns select, and remembers which patterns took part. The
 * constructor sorts patterns into literals, looked up by hash, and globs, tried one by one.
 * Selects tests a name and the folders above it against both kinds and marks the patterns that
 * hit, so Unused has its full meaning only after all names have gone through Selects.
 */
#include "tools/vusk/name_filter.h"

#include <unordered_set>

#include "tools/vusk/os.h"
#include "tools/vusk/paths.h"

namespace vusk::cli {

namespace {

bool HasWildcard(std::string_view p) {
  return p.find_first_of("*?[") != std::string_view::npos;
}

// Matches one character against the set starting after '[' at `p[i]`;
// `end` gets the index after ']'. False `*valid` when there is no ']'.
bool MatchSet(std::string_view p, size_t i, unsigned char c, size_t* end,
              bool* valid) {
  bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negate) ++i;
  bool found = false;
  size_t start = i;
  // A ']' right after the opening is a member, not the end: "[]a]" matches ']' or 'a'.
  while (i < p.size() && (p[i] != ']' || i == start)) {
    unsigned char lo = static_cast<unsigned char>(p[i]);
    unsigned char hi = lo;
    // A '-' makes a range only with a character other than ']' after it, so "[a-]" matches 'a' or
    // '-'.
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      hi = static_cast<unsigned char>(p[i + 2]);
      i += 2;
    }
    if (c >= lo && c <= hi) found = true;
    ++i;
  }
  *valid = i < p.size();
  *end = i + 1;
  return found != negate;
}

}  // namespace

bool GlobMatch(std::string_view p, std::string_view s) {
  size_t pi = 0;
  size_t si = 0;
  // The last '*' seen and where its run of characters ended: on a mismatch
  // the star takes one character more. One star suffices to backtrack to,
  // as a later one can match anything an earlier one could.
  size_t starP = std::string_view::npos;
  size_t starS = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        starP = pi++;
        starS = si;
        continue;
      }
      if (pc == '?') {
        ++pi;
        ++si;
        continue;
      }
      if (pc == '[') {
        size_t end;
        bool valid;
        bool in = MatchSet(p, pi + 1, static_cast<unsigned char>(s[si]), &end,
                           &valid);
        if (!valid) {
          if (s[si] == '[') {
            ++pi;
            ++si;
            continue;
          }
        } else if (in) {
          pi = end;
          ++si;
          continue;
        }
      } else if (pc == s[si]) {
        ++pi;
        ++si;
        continue;
      }
    }
    // Without a star a mismatch is final. Otherwise the star takes one more character and matching
    // resumes after it: for "a*bc" on "abbc", 'c' fails at index 2, the star takes the first 'b',
    // and "bc" then fits.
    if (starP == std::string_view::npos) return false;
    pi = starP + 1;
    si = ++starS;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

NameFilter::NameFilter(const std::vector<std::string>& patterns) {
  for (const std::string& typed : patterns) {
    Pattern p;
    p.Typed = typed;
    p.Usable = ToModuleText(HostSeparators(typed), &p.Host);
    p.Literal = !HasWildcard(p.Host);
    if (p.Usable && p.Literal) {
      // The index this pattern gets from the push_back below; an index survives the vector's
      // reallocation, a pointer would not.
      literals_[p.Host].push_back(patterns_.size());
    } else if (p.Usable) {
      anyGlob_ = true;
    }
    patterns_.push_back(std::move(p));
  }
}

bool NameFilter::Matches(Pattern& p, std::string_view name) {
  if (GlobMatch(p.Host, name)) return true;
  for (size_t cut = LastSeparator(name); cut != std::string_view::npos && cut;
       cut = LastSeparator(name.substr(0, cut))) {
    if (GlobMatch(p.Host, name.substr(0, cut))) return true;
  }
  return false;
}

bool NameFilter::Selects(std::string_view name) {
  if (patterns_.empty()) return true;
  bool selected = false;
  // The name itself, then each folder it lies in.
  std::string_view part = name;
  for (;;) {
    auto it = literals_.find(std::string(part));
    if (it != literals_.end()) {
      // The same literal given twice shares one list, so both copies count as used.
      for (size_t i : it->second) patterns_[i].Used = true;
      selected = true;
    }
    size_t cut = LastSeparator(part);
    if (cut == std::string_view::npos || cut == 0) break;
    part = part.substr(0, cut);
  }
  if (anyGlob_) {
    // No early exit after a hit: the remaining globs must still be tried, or Unused would report
    // ones that do match.
    for (Pattern& p : patterns_) {
      if (!p.Usable || p.Literal) continue;
      if (Matches(p, name)) {
        p.Used = true;
        selected = true;
      }
    }
  }
  return selected;
}

std::vector<std::string> NameFilter::Unused() const {
  std::vector<std::string> unused;
  std::unordered_set<std::string> seen;
  for (const Pattern& p : patterns_) {
    // Patterns that could not be converted are never marked used, so they are reported here too.
    if (!p.Used && seen.insert(p.Typed).second) unused.push_back(p.Typed);
  }
  return unused;
}

}  // namespace vusk::cli
