/*
 * Gives reports a clean file name and hands their bytes to save_export_file, which writes them.
 * PDF reports arrive through save_report_file with finished bytes; App::save_report takes text and
 * first checks its kind, which becomes the file extension.
 */
#include "fin_app/backup/report_files.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/backup/exports.h"
#include "fin_core/text.h"

namespace fin_app {

std::string report_stem(std::string_view stem) {
  std::string kept;
  for (const char32_t c : fin_core::text::decode_utf8(stem)) {
    // Dots and slashes are dropped, so a stem cannot name another folder or bring its own
    // extension.
    if (fin_core::text::is_alphanumeric(c) || c == U' ' || c == U'-' || c == U'_') {
      fin_core::text::append_utf8(kept, c);
    }
  }
  const std::string_view trimmed = fin_core::text::trim(kept);
  // A stem with nothing left, such as "!!!", gets a fixed name instead of an empty one.
  return trimmed.empty() ? std::string("vantry-report") : std::string(trimmed);
}

std::expected<std::filesystem::path, std::string> save_report_file(
    const std::filesystem::path& folder, std::string_view stem, std::string_view extension,
    std::span<const std::uint8_t> bytes) {
  auto saved = save_export_file(folder, report_stem(stem), extension, bytes);
  if (!saved) return std::unexpected(std::move(saved).error());
  return std::filesystem::path(*saved);
}

std::expected<std::filesystem::path, std::string> App::save_report(
    const std::filesystem::path& folder, std::string_view stem, std::string_view kind,
    std::string_view content) {
  static constexpr std::array<std::string_view, 3> kKinds = {"html", "csv", "json"};
  bool known = false;
  // The match is exact and case-sensitive.
  for (const std::string_view k : kKinds) known = known || k == kind;
  if (!known) return std::unexpected(std::string("Reports can be saved as html, csv, json."));
  const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
  return save_report_file(folder, stem, kind, std::span(data, content.size()));
}

}  // namespace fin_app
