#pragma once

#include <filesystem>
#include <system_error>

namespace fin_core {

// Makes the folder and whichever of its parents are missing, each new one readable by its
// owner alone (0700): they hold clear-text copies of the books (exports, the library's
// statements, pay stubs and tax forms). Folders that exist already keep their permissions.
// The error of the first folder that could not be made; an existing non-folder is ENOTDIR.
[[nodiscard]] std::error_code make_private_folders(const std::filesystem::path& folder);

}  // namespace fin_core
