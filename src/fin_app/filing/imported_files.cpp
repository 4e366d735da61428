/*
 * Recognises files that were imported before by the SHA-256 of their bytes, so a renamed copy
 * still counts as known. The hashes are kept in one setting as lines of text, oldest first, and
 * both the lookup and the addition read the whole list and search it. An addition writes the full
 * text back, capped in length so the setting does not grow without end.
 */
#include "fin_app/filing/imported_files.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "fin_app/app.h"
#include "fin_core/hex.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

constexpr std::size_t kKeptHashes = 5000;

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // When no line feed is left, end is npos and substr takes the rest, so "a\r\nb" gives "a" and
    // "b".
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::string file_hash(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  std::string text;
  fin_core::push_hex(digest, text);
  return text;
}

std::vector<std::string> App::imported_file_hashes() const {
  const auto stored = fin_db::settings::get(db_, "imported_file_hashes");
  if (!stored || !stored->has_value()) return {};
  return split_lines(**stored);
}

bool App::is_already_imported(std::span<const std::uint8_t> bytes) const {
  const auto hashes = imported_file_hashes();
  return std::find(hashes.begin(), hashes.end(), file_hash(bytes)) != hashes.end();
}

std::expected<void, std::string> App::remember_imported_file(std::span<const std::uint8_t> bytes) {
  const std::string hash = file_hash(bytes);
  auto hashes = imported_file_hashes();
  // A known hash keeps its place in the order, and nothing is written.
  if (std::find(hashes.begin(), hashes.end(), hash) != hashes.end()) return {};
  hashes.push_back(hash);
  if (hashes.size() > kKeptHashes) {
    // With 5001 hashes the erased range ends at index 1, so just the oldest goes.
    hashes.erase(hashes.begin(), hashes.end() - static_cast<std::ptrdiff_t>(kKeptHashes));
  }
  std::string joined;
  for (const std::string& h : hashes) {
    if (!joined.empty()) joined.push_back('\n');
    joined += h;
  }
  if (auto stored = fin_db::settings::set(db_, "imported_file_hashes", joined); !stored) {
    return std::unexpected(stored.error().message);
  }
  return {};
}

}  // namespace fin_app
