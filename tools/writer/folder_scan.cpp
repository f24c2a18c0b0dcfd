/*
 * Walks a folder depth first and gathers the files to store under '\'-separated names relative to
 * it, along with what is left out. Walker does the walk; Visit and Item call each other, and the
 * first refusal ends the recursion by returning false. ScanFolder then sorts the files and refuses
 * names that would read alike, and on failure it leaves only the error in the result. File sizes
 * are not added up in the walk but in FirstFileThatDoesNotFit.
 */
#include "tools/writer/folder_scan.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "config/module_config.h"
#include "plugin/entry_name.h"

namespace vusk::writer {

namespace {

// One past 2147483647, the largest signed 32-bit offset, so both limit checks use >=.
constexpr uint64_t kReach = uint64_t{1} << 31;

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Why one name of the folder cannot be a component of an entry name.
std::string ComponentProblem(const FolderItem& item) {
  if (!item.Exact) {
    return "its name cannot be written in the ANSI code page that package "
           "names are read in";
  }
  // A file named "a\b" could not be told from a file "b" in a folder "a".
  if (item.Name.find('\\') != std::string::npos) {
    return "its name holds a '\\', which a package reads as a folder "
           "separator";
  }
  return {};
}

const char* SkipReason(NodeType type) {
  switch (type) {
    case NodeType::kLink:
      return "symbolic link";
    case NodeType::kFifo:
      return "FIFO";
    case NodeType::kSocket:
      return "socket";
    case NodeType::kDevice:
      return "device";
    default:
      return "not a regular file";
  }
}

class Walker {
 public:
  Walker(const ScanOptions& options, ScanResult* out)
      : options_(options), out_(out) {}

  bool Run(const std::string& root) {
    std::string reason;
    NodeInfo info;
    if (!InspectPath(root, true, &info, &reason)) return Fail(root, reason);
    if (info.Type != NodeType::kFolder) return Fail(root, "not a folder");
    // Only Dereference 1 compares link targets with the root, so root_ stays empty otherwise.
    if (options_.Dereference == 1 && !ResolvePath(root, &root_, &reason)) {
      return Fail(root, reason);
    }
    rootPath_ = root;
    Folder folder{root, "", {}, info.Id};
    size_t stored = 0;
    bool empty = false;
    // Both results are dropped: a root with nothing to store succeeds with Files empty.
    return Visit(folder, &stored, &empty);
  }

 private:
  struct Folder {
    std::string Path;
    std::string Prefix;   // entry name of the folder with its '\', or ""
    std::string Problem;  // why nothing below can be stored, or ""
    NodeId Id;
  };

  // Returns false so that callers can refuse and stop in one statement.
  bool Fail(const std::string& path, const std::string& reason) {
    out_->ErrorPath = path;
    out_->Error = reason;
    return false;
  }

  void Skip(const std::string& path, const std::string& reason,
            bool folder = false) {
    out_->Skips.push_back(Skipped{path, reason, folder});
  }

  bool Visit(const Folder& folder, size_t* stored, bool* empty) {
    std::vector<FolderItem> items;
    std::string reason;
    if (!ReadFolder(folder.Path, &items, &reason)) {
      return Fail(folder.Path, reason);
    }
    *empty = items.empty();
    // Makes the order of Skips, and which refusal comes first, independent of the order the system
    // lists names in.
    std::sort(items.begin(), items.end(),
              [](const FolderItem& a, const FolderItem& b) {
                return a.Name < b.Name;
              });
    // Holds just the chain of folders now being visited. A folder reached again by another route
    // is therefore no loop, and its files are stored under both names.
    ancestors_.push_back({folder.Id, folder.Path});
    bool ok = true;
    for (const FolderItem& item : items) {
      if (!Item(folder, item, stored)) {
        ok = false;
        break;
      }
    }
    ancestors_.pop_back();
    return ok;
  }

  bool Item(const Folder& folder, const FolderItem& item, size_t* stored) {
    std::string path = JoinPath(folder.Path, item.Name);
    // A name the system could not give exactly would open something else.
    if (!item.Exact) return Fail(path, ComponentProblem(item));
    std::string reason;
    NodeInfo info;
    if (!InspectPath(path, false, &info, &reason)) return Fail(path, reason);
    bool viaLink = false;
    if (info.Type == NodeType::kLink) {
      if (options_.Dereference == 0) {
        Skip(path, "symbolic link");
        return true;
      }
      // From here info describes the target, while path and the entry name stay those of the link.
      if (!InspectPath(path, true, &info, &reason)) {
        return Fail(path, "cannot follow the symbolic link: " + reason);
      }
      std::string target;
      if (options_.Dereference == 1) {
        if (!ResolvePath(path, &target, &reason)) {
          return Fail(path, "cannot follow the symbolic link: " + reason);
        }
        if (!IsWithin(root_, target)) {
          return Fail(path, "the symbolic link leads outside " + rootPath_ +
                                ", to " + target +
                                " (-h twice follows such links)");
        }
      }
      viaLink = true;
    }
    // A bad folder name is carried down and refused only when a file below needs it; without such
    // a file the folder is merely skipped.
    std::string problem = folder.Problem;
    if (problem.empty()) problem = ComponentProblem(item);
    if (info.Type == NodeType::kFile) {
      // Compares identity, not path, so a followed link to the package is recognised too.
      if (options_.Package && info.Id == *options_.Package) {
        Skip(path, "the package being written");
        return true;
      }
      std::string name = folder.Prefix + item.Name;
      if (problem.empty()) problem = EntryNameProblem(name);
      if (!problem.empty()) return Fail(path, problem);
      // The directory grows with every entry; stop before it can no longer
      // be reached rather than after holding every name in memory.
      directoryBytes_ += name.size() + 1 + 17;
      // A 10-byte name adds 28 to this sum.
      if (directoryBytes_ >= kReach) {
        return Fail(path,
                    "does not fit: the package's directory would reach 2 GiB");
      }
      out_->Files.push_back(SourceEntry{std::move(name), path, info, viaLink});
      ++*stored;
      return true;
    }
    if (info.Type != NodeType::kFolder) {
      Skip(path, SkipReason(info.Type));
      return true;
    }
    // Must come before Visit, which would otherwise recurse without end. The folder holding the
    // item is already in the list, so a link to "." is caught.
    for (const auto& [id, ancestor] : ancestors_) {
      if (id == info.Id) {
        return Fail(
            path, std::string(viaLink ? "symbolic link loop" : "folder loop") +
                      ": it leads back to " + ancestor);
      }
    }
    Folder child{path, folder.Prefix + item.Name + "\\", problem, info.Id};
    size_t below = 0;
    bool empty = false;
    // An index, not an iterator, because the visit may grow the vector.
    size_t skipsBefore = out_->Skips.size();
    if (!Visit(child, &below, &empty)) return false;
    if (below == 0) {
      // Only the topmost folder that yields nothing is named.
      auto first = out_->Skips.begin() + static_cast<ptrdiff_t>(skipsBefore);
      // For nested empty folders a/b/c, c is recorded first, b then replaces it, and a replaces b.
      // Links, sockets and the like skipped below stay listed.
      out_->Skips.erase(
          std::remove_if(first, out_->Skips.end(),
                         [](const Skipped& s) { return s.Folder; }),
          out_->Skips.end());
      Skip(path, empty ? "empty folder" : "no file to store in it", true);
    }
    *stored += below;
    return true;
  }

  const ScanOptions& options_;
  ScanResult* out_;
  std::string root_;      // resolved, for the links' targets
  std::string rootPath_;  // as given, for messages
  std::vector<std::pair<NodeId, std::string>> ancestors_;
  uint64_t directoryBytes_ = 0;
};

}  // namespace

std::string EntryNameProblem(const std::string& name) {
  if (name.size() > kMaxEntryName) {
    return "name too long for a package: " + std::to_string(name.size()) +
           " bytes, at most " + std::to_string(kMaxEntryName);
  }
  // Only the start of the whole name counts: "c:x" directly in the root is refused, but "old\c:x"
  // passes.
  if (name.size() >= 2 && IsLetter(name[0]) && name[1] == ':') {
    return "its name starts with '" + name.substr(0, 2) +
           "', which a package reads as a drive";
  }
  return {};
}

bool ScanFolder(const std::string& root, const ScanOptions& options,
                ScanResult* out) {
  *out = ScanResult{};
  Walker walker(options, out);
  if (!walker.Run(root)) {
    out->Files.clear();
    out->Skips.clear();
    return false;
  }
  // The walk's order is not the order of full names: it takes folder "a" before file "a-b", yet
  // "a-b" sorts before "a\x" because '-' is less than '\'.
  std::sort(out->Files.begin(), out->Files.end(),
            [](const SourceEntry& a, const SourceEntry& b) {
              return a.Name < b.Name;
            });
  // Two names that a host reports alike would be extracted as one file,
  // the other's bytes lost: refused before anything is written.
  NameConverter names(kDefaultCodePage);
  // Two maps from converted name to index in Files. With one map, a name that both conversions
  // leave unchanged would clash with itself.
  std::unordered_map<std::string, size_t> utf8Names, windowsNames;
  char reported[kReportedNameSize];
  for (size_t i = 0; i < out->Files.size(); ++i) {
    const SourceEntry& file = out->Files[i];
    MakeUtf8EntryName(file.Name.c_str(), names, reported, sizeof(reported));
    auto seen = utf8Names.emplace(reported, i);
    // When either emplace finds the name taken, seen points at the earlier file's record.
    if (seen.second) {
      MakeDeviceSafeEntryName(file.Name.c_str(), reported, sizeof(reported));
      seen = windowsNames.emplace(reported, i);
    }
    if (!seen.second) {
      // Copied first because file refers into out->Files, which the reset below empties.
      std::string path = file.Path;
      std::string other = out->Files[seen.first->second].Path;
      std::string as = seen.first->first;
      *out = ScanResult{};
      out->ErrorPath = path;
      out->Error =
          "its name would be read as the same entry as " + other + "'s: " + as;
      return false;
    }
  }
  return true;
}

// Adds sizes in the order given: with two files of 1 GiB the second brings the sum to 2^31, so 1
// is returned.
size_t FirstFileThatDoesNotFit(const std::vector<SourceEntry>& files) {
  uint64_t end = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    end += files[i].Info.Size;
    if (end >= kReach) return i;
  }
  return files.size();
}

}  // namespace vusk::writer
