#pragma once

// Writing files into the library folder, the user's browsable copy of filed documents. Nothing
// there is ever replaced: a file is written under a hidden partial name and then linked into
// place only when its name is still free.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace fin_app::library {

// Writes the bytes under the library folder in the relative folder ("/" between its components,
// made with its parents). When a file of that folder whose name starts with the new name's stem
// holds the same bytes, that file's path is given and nothing is written; otherwise the first
// free name (the name, else "name (2).ext" ..., taken names compared ignoring ASCII case).
// Gives the path relative to the library with "/" separators, or the file system's message. A
// folder or name that would leave the library (a ".." component, a separator in the name) is
// refused; a leading "/" stays under the library.
[[nodiscard]] std::expected<std::string, std::string> store(
    const std::filesystem::path& library_folder, std::span<const std::uint8_t> bytes,
    std::string_view relative_folder, std::string_view file_name);

// Moves the statement files an earlier version kept under the data folder ("Statements/{year}/
// {account}/{file}") into the library's "Statements/{institution}/{year}", never replacing a
// file there; a twin with equal bytes already there is kept and the earlier copy deleted.
[[nodiscard]] std::expected<void, std::string> move_statements(
    const std::filesystem::path& earlier_folder, const std::filesystem::path& library_folder);

// True when the text is one plain file-name component: not empty, not "." or "..", and without
// "/", "\" or NUL.
[[nodiscard]] bool is_plain_file_name(std::string_view name);

// Moves a file to `final_path` only when that name is free: 0, or the errno (EEXIST when it is
// taken). File systems without the no-replace rename get a hard link, which refuses a taken name
// the same way.
[[nodiscard]] int place_without_replacing(const std::filesystem::path& partial,
                                          const std::filesystem::path& final_path);

// True when the path, once resolved (symbolic links followed where they exist), lies inside the
// resolved folder.
[[nodiscard]] bool lies_inside(const std::filesystem::path& folder,
                               const std::filesystem::path& path);

// True when a file under the library folder (its Inbox left out: nothing there is filed yet)
// holds exactly these bytes. Sizes are compared first, so only files of the same size are read.
[[nodiscard]] bool holds_copy(const std::filesystem::path& library_folder,
                              std::span<const std::uint8_t> bytes);

namespace testing {
// Called with the full path chosen for a new file after the folder was listed and before the
// file is linked into place; an empty function (the default) for none.
void set_before_place_hook(std::function<void(const std::filesystem::path&)> hook);
}  // namespace testing

}  // namespace fin_app::library
