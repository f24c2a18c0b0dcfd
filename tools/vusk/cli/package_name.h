// The name of what the tool makes from a package: the folder extract
// --here writes and the folder vusk open mounts it on.
#pragma once

#include <string>
#include <string_view>

namespace vusk::cli {

// The file name of `path` (after its last '/', or on Windows either
// separator) without its ".vusk", in any case: "Pack" for ".../Pack.vusk".
// Another name stays as it is.
inline std::string PackageStem(std::string_view path, bool windowsNames) {
  size_t cut = windowsNames ? path.find_last_of("/\\") : path.rfind('/');
  std::string_view name =
      cut == std::string_view::npos ? path : path.substr(cut + 1);
  static constexpr std::string_view kExtension = ".vusk";
  if (name.size() <= kExtension.size()) return std::string(name);
  std::string_view tail = name.substr(name.size() - kExtension.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i] >= 'A' && tail[i] <= 'Z'
                 ? static_cast<char>(tail[i] - 'A' + 'a')
                 : tail[i];
    if (c != kExtension[i]) return std::string(name);
  }
  name.remove_suffix(kExtension.size());
  return std::string(name);
}

}  // namespace vusk::cli
