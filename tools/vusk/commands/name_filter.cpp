/*
 * Decides which package entries a command works on, from patterns to include and patterns to
 * exclude. The constructor turns each typed pattern into the module's encoding and separators.
 * Selects then tests a name and its folders, finding plain patterns through a hash map and trying
 * wildcard patterns one by one with GlobMatch. It also marks the patterns that matched, so Unused
 * gives a meaningful answer only after all names have gone through Selects. ReadNameList supplies
 * further names from a file.
 */
#include "tools/vusk/commands/name_filter.h"

#include <cstdint>
#include <unordered_set>

#include "tools/vusk/commands/paths.h"
#include "tools/vusk/os/files.h"
#include "tools/vusk/os/names.h"

namespace vusk::cli {

namespace {

// An unclosed '[' counts as a wildcard too. That costs only speed, as GlobMatch then treats it as
// a plain character.
bool HasWildcard(std::string_view p) {
  return p.find_first_of("*?[") != std::string_view::npos;
}

// The character at `s[i]`: its length in bytes and its value, the code
// point of a valid UTF-8 sequence or else the byte itself.
struct Char {
  size_t Length;
  uint32_t Value;
};

// Never fails: a broken, cut off or overlong sequence counts as one byte, so callers always move
// forward. `i` must lie inside `s`.
Char CharAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c >= 0xC2 && c <= 0xDF   ? 2
             : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4
                                      : 1;
  if (n == 1 || i + n > s.size()) return {1, c};
  // Keeps the payload bits of the lead byte, then adds six per following byte. For C3 A9 the mask
  // is 0x1F, leaving 3, and (3 << 6) | 0x29 gives 0xE9.
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return {1, c};
    cp = (cp << 6) | (d & 0x3F);
  }
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects values written in more bytes than they need, such as E0 80 80, as well as surrogates
  // and values past the Unicode range.
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {1, c};
  }
  return {n, cp};
}

// Matches character `c` against the set starting after '[' at `p[i]`;
// `end` gets the index after ']'. False `*valid` when there is no ']'.
bool MatchSet(std::string_view p, size_t i, uint32_t c, size_t* end,
              bool* valid) {
  bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negate) ++i;
  bool found = false;
  size_t start = i;
  // A ']' directly after the opening or the negation is a member, so "[]a]" holds ']' and 'a'. The
  // scan goes on after a hit because the caller needs the closing position.
  while (i < p.size() && (p[i] != ']' || i == start)) {
    Char lo = CharAt(p, i);
    uint32_t hi = lo.Value;
    i += lo.Length;
    // A '-' just before the closing bracket is no range: "[a-]" holds 'a' and '-'. A reversed
    // range such as "[z-a]" matches nothing.
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      Char h = CharAt(p, i + 1);
      hi = h.Value;
      i += 1 + h.Length;
    }
    if (c >= lo.Value && c <= hi) found = true;
  }
  *valid = i < p.size();
  *end = i + 1;
  return found != negate;
}

}  // namespace

// Works without recursion. For "a*b" and "abcb" the star first takes nothing and 'b' matches too
// early; the star is then widened to "b" and to "bc", after which the last 'b' ends both strings.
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
        si += CharAt(s, si).Length;
        continue;
      }
      if (pc == '[') {
        size_t end;
        bool valid;
        Char c = CharAt(s, si);
        bool in = MatchSet(p, pi + 1, c.Value, &end, &valid);
        if (!valid) {
          if (s[si] == '[') {
            ++pi;
            ++si;
            continue;
          }
        } else if (in) {
          pi = end;
          si += c.Length;
          continue;
        }
      } else if (pc == s[si]) {
        ++pi;
        ++si;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    pi = starP + 1;
    // The star takes one whole character more.
    si = starS += CharAt(s, starS).Length;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// "Docs/" becomes the host text "Docs" with FolderOnly set. A pattern made of separators alone
// ends up empty and is marked unusable.
NameFilter::Pattern NameFilter::Make(const std::string& typed, bool exclude) {
  Pattern p;
  p.Typed = typed;
  p.Usable = ToModuleText(HostSeparators(typed), &p.Host);
  p.FolderOnly = false;
  while (!p.Host.empty() && LastSeparator(p.Host) == p.Host.size() - 1) {
    p.Host.pop_back();
    p.FolderOnly = true;
  }
  if (p.Host.empty()) p.Usable = false;
  p.Literal = !HasWildcard(p.Host);
  p.AnyDepth = exclude && LastSeparator(p.Host) == std::string::npos;
  return p;
}

NameFilter::NameFilter(const std::vector<std::string>& patterns,
                       const std::vector<std::string>& excludes) {
  for (const std::string& typed : patterns) {
    Pattern p = Make(typed, false);
    if (p.Usable && p.Literal) {
      // The index is taken before the push_back below, so it is the one this pattern is about to
      // get. Indexes stay valid when the vector grows, where pointers would not. Repeated patterns
      // share a key.
      literals_[p.Host].push_back(patterns_.size());
    } else if (p.Usable) {
      anyGlob_ = true;
    }
    // Unusable patterns are kept as well, so that Unused can report them; unusable excludes are
    // dropped.
    patterns_.push_back(std::move(p));
  }
  for (const std::string& typed : excludes) {
    Pattern p = Make(typed, true);
    if (p.Usable) excludes_.push_back(std::move(p));
  }
}

bool NameFilter::Matches(const Pattern& p, std::string_view name) {
  if (p.AnyDepth) return MatchesPart(p, name);
  if (!p.FolderOnly && GlobMatch(p.Host, name)) return true;
  // For "Maps/a/b.bin" this tries "Maps/a", then "Maps". A separator at position 0 ends the loop,
  // so an empty folder name is never tried.
  for (size_t cut = LastSeparator(name); cut != std::string_view::npos && cut;
       cut = LastSeparator(name.substr(0, cut))) {
    if (GlobMatch(p.Host, name.substr(0, cut))) return true;
  }
  return false;
}

// Any one part of `name` (a folder, or the last part unless the pattern is
// for folders only).
bool NameFilter::MatchesPart(const Pattern& p, std::string_view name) {
  size_t start = 0;
  for (;;) {
    size_t cut = FirstSeparator(name, start);
    bool last = cut == std::string_view::npos;
    std::string_view part = name.substr(start, last ? cut : cut - start);
    if ((!last || !p.FolderOnly) && GlobMatch(p.Host, part)) return true;
    if (last) return false;
    start = cut + 1;
  }
}

bool NameFilter::Excludes(std::string_view name) const {
  for (const Pattern& p : excludes_) {
    if (Matches(p, name)) return true;
  }
  return false;
}

// An excluded name still runs through the patterns, because that is how Unused tells a pattern
// that matched nothing from one whose matches were all left out.
bool NameFilter::Selects(std::string_view name) {
  bool excluded = Excludes(name);
  if (patterns_.empty()) return !excluded;
  bool selected = false;
  // The name itself, then each folder it lies in.
  std::string_view part = name;
  for (;;) {
    // One lookup per folder level, however many plain patterns there are, which keeps long -T
    // lists quick.
    auto it = literals_.find(std::string(part));
    if (it != literals_.end()) {
      for (size_t i : it->second) {
        Pattern& p = patterns_[i];
        // Here the part is the entry itself, not a folder, so a pattern typed with a trailing
        // separator does not apply.
        if (p.FolderOnly && part.size() == name.size()) continue;
        (excluded ? p.Excluded : p.Used) = true;
        selected = true;
      }
    }
    size_t cut = LastSeparator(part);
    if (cut == std::string_view::npos || cut == 0) break;
    part = part.substr(0, cut);
  }
  if (anyGlob_) {
    // Does not stop at the first match: every pattern that matches has to be marked, or it would
    // be reported as unused.
    for (Pattern& p : patterns_) {
      if (!p.Usable || p.Literal) continue;
      if (Matches(p, name)) {
        (excluded ? p.Excluded : p.Used) = true;
        selected = true;
      }
    }
  }
  return selected && !excluded;
}

std::vector<NameFilter::UnusedPattern> NameFilter::Unused() const {
  std::vector<UnusedPattern> unused;
  std::unordered_set<std::string> seen;
  for (const Pattern& p : patterns_) {
    if (!p.Used && seen.insert(p.Typed).second) {
      unused.push_back({p.Typed, p.Excluded});
    }
  }
  return unused;
}

bool ReadNameList(const std::string& userPath, std::vector<std::string>* names,
                  std::string* reason) {
  std::string text;
  if (!ReadWholeFile(userPath, &text, reason)) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    if (stop > start) names->emplace_back(text, start, stop - start);
    // For a last line without a line feed this passes the end of the text and ends the loop.
    start = end + 1;
  }
  return true;
}

}  // namespace vusk::cli
