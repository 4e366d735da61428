#include "plover_backup/cloud.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_core/text.h"

namespace plover_backup::cloud {
namespace {

// Folder names (lower case) and their services, in the order that decides between them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kFolders{{
    {"mobile documents", "iCloud Drive"},
    {"iclouddrive", "iCloud Drive"},
    {"icloud drive", "iCloud Drive"},
    {"dropbox", "Dropbox"},
    {"onedrive", "OneDrive"},
    {"google drive", "Google Drive"},
    {"my drive", "Google Drive"},
    {"box", "Box"},
    {"box sync", "Box"},
}};

// A provider's folder under a CloudStorage folder, by how its name begins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kProviders{{
    {"dropbox", "Dropbox"},
    {"onedrive", "OneDrive"},
    {"googledrive", "Google Drive"},
    {"google drive", "Google Drive"},
    {"box", "Box"},
    {"icloud", "iCloud Drive"},
}};

// The names between the separators, lower-cased in ASCII; "." and empty names dropped, and
// names that are not text left out.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    if (!name.empty() && name != "." && fin_core::text::is_valid_utf8(name)) {
      out.push_back(fin_core::text::ascii_lowercase(name));
    }
    start = end + 1;
  }
  return out;
}

std::optional<std::string_view> table_service(std::string_view name) {
  for (const auto& [folder, service] : kFolders) {
    if (name == folder) return service;
    if (name.size() >= folder.size() + 3 && name.starts_with(folder) &&
        name.substr(folder.size(), 3) == " - ") {
      return service;
    }
  }
  return std::nullopt;
}

std::string_view provider_service(std::string_view name) {
  for (const auto& [start, service] : kProviders) {
    if (name.starts_with(start)) return service;
  }
  return "a cloud storage service";
}

}  // namespace

std::optional<std::string> cloud_service_of(const std::filesystem::path& folder) {
  const std::vector<std::string> names = components(folder.native());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0 && names[i - 1] == "cloudstorage") return std::string(provider_service(names[i]));
    if (const auto service = table_service(names[i])) return std::string(*service);
  }
  return std::nullopt;
}

}  // namespace plover_backup::cloud
