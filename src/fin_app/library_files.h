#pragma once

// Writing files into the library folder, the user's browsable copy of filed documents.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace fin_app::library {

// Writes the bytes under the library folder in the sub-folder ("/" between its components,
// made with its parents) with the first free name (the name, else "name (2).ext" ...), through
// a temporary file renamed into place. Gives the path relative to the library with "/"
// separators, or the file system's message. A sub-folder or name that would leave the library
// (an absolute path, a ".." component, a separator in the name) is refused.
[[nodiscard]] std::expected<std::string, std::string> store_file(
    const std::filesystem::path& library_folder, std::span<const std::uint8_t> bytes,
    std::string_view sub_folder, std::string_view file_name);

// True when the text is one plain file-name component: not empty, not "." or "..", and without
// "/", "\" or NUL.
[[nodiscard]] bool is_plain_file_name(std::string_view name);

// True when the path, once resolved (symbolic links followed where they exist), lies inside the
// resolved folder.
[[nodiscard]] bool lies_inside(const std::filesystem::path& folder,
                               const std::filesystem::path& path);

}  // namespace fin_app::library
