#pragma once

// Saving the page's reports (PDF, CSV, HTML, JSON) as new files: a stem of letters, digits,
// spaces, "-" and "_", and the first free numbered name, so a saved report never replaces one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace fin_app {

// The stem kept to letters and digits of any script, spaces, "-" and "_", trimmed; empty as
// "vantry-report".
[[nodiscard]] std::string report_stem(std::string_view stem);

// Writes the bytes as "{stem}.{extension}" in the folder (made with its parents), else as the
// first free "{stem} ({n}).{extension}"; the full path, or the system's error text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_report_file(
    const std::filesystem::path& folder, std::string_view stem, std::string_view extension,
    std::span<const std::uint8_t> bytes);

}  // namespace fin_app
