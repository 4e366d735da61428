/*
 * Walks up from the folder to the nearest existing directory, noting what is missing, then makes
 * those folders from the top down.
 */
#include "fin_core/private_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace fin_core {

std::error_code make_private_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder; !at.empty();) {
    std::error_code ignored;
    const auto status = std::filesystem::status(at, ignored);
    if (std::filesystem::is_directory(status)) break;
    if (std::filesystem::exists(status)) return std::make_error_code(std::errc::not_a_directory);
    missing.push_back(at);
    std::filesystem::path parent = at.parent_path();
    // The root is its own parent, so without this the walk would never end.
    if (parent == at) break;
    at = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is no failure: another process may have made the folder since the walk.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return {errno, std::system_category()};
    }
  }
  return {};
}

}  // namespace fin_core
