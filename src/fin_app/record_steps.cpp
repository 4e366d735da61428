/*
 * Turns single items into the value a feature stores or shows, working only from the arguments,
 * with no database access and no state kept between calls. Odd backup input yields defaults or
 * none instead of an error. Split parts go out to JSON and come back through a matching pair of
 * functions, while the folder, budget, account kind, column width and category rules stand alone.
 */
#include "fin_app/record_steps.h"

#include <algorithm>
#include <array>

#include "fin_core/text.h"
#include "fin_db/sides.h"

namespace fin_app {

fin_json::Value split_parts_backup_json(const std::vector<fin_db::ledger::SplitPart>& parts,
                                        const std::vector<std::optional<fin_db::Owner>>& owners) {
  fin_json::Value list = fin_json::Value::array();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& part = parts[i];
    fin_json::Value object = fin_json::Value::object();
    object.set("category", part.category);
    object.set("cents", part.cents);
    if (part.side) object.set("side", std::string(part.side->text()));
    // The owner list is matched by position and may be shorter than the parts; a part beyond its
    // end is written without an owner.
    if (i < owners.size() && owners[i]) object.set("owner", std::string(owners[i]->text()));
    list.push_back(std::move(object));
  }
  return list;
}

// Each field is read on its own, so one bad value leaves the others intact. "owner" is not read
// here.
fin_db::ledger::SplitPart split_part_from_backup(const fin_json::Value& part) {
  fin_db::ledger::SplitPart read;
  if (!part.is_object()) return read;
  if (const auto* category = part.find("category"); category && category->is_string()) {
    read.category = category->as_string();
  }
  if (const auto* cents = part.find("cents"); cents && cents->is_integer()) {
    // Negative integers are a kind of their own. The others are read unsigned and can exceed the
    // signed range: 9223372036854775808 is skipped, since the cast would make it negative.
    if (cents->kind() == fin_json::Value::Kind::negative_integer) {
      read.cents = cents->as_negative();
    } else if (cents->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX)) {
      read.cents = static_cast<fin_core::Cents>(cents->as_unsigned());
    }
  }
  if (const auto* side = part.find("side"); side && side->is_string()) {
    if (auto parsed = fin_db::Side::parse(side->as_string())) read.side = *parsed;
  }
  return read;
}

std::optional<BackupPerson> read_backup_person(const fin_json::Value& entry) {
  const fin_json::Value* id = entry.find("id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const std::string_view trimmed = fin_core::text::trim(id->as_string());
  if (trimmed.empty()) return std::nullopt;
  BackupPerson person{std::string(trimmed), {}};
  if (const fin_json::Value* name = entry.find("name"); name != nullptr && name->is_string()) {
    person.name = name->as_string();
  }
  return person;
}

namespace {

// The lists are matched exactly against a lowercased extension, so entries must be lowercase and
// without the dot.
constexpr std::array<std::string_view, 9> kReceiptExtensions{"pdf",  "jpg", "jpeg", "png", "heic",
                                                             "heif", "tif", "tiff", "txt"};
constexpr std::array<std::string_view, 12> kInboxExtensions{
    "pdf", "jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "txt", "csv", "ofx", "qfx"};
// Unlike the inbox, a watched folder does not take "txt".
constexpr std::array<std::string_view, 11> kWatchedExtensions{
    "pdf", "jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "csv", "ofx", "qfx"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view extension) {
  return std::find(list.begin(), list.end(), extension) != list.end();
}

}  // namespace

bool takes_folder_file(FolderKind folder, std::string_view file_name, bool is_file) {
  if (!is_file || file_name.empty() || file_name.front() == '.' || file_name.front() == '~') {
    return false;
  }
  // Only the text after the last dot counts: "scan.2024.PDF" gives "pdf", and "scan." gives an
  // empty extension, which no list holds.
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = fin_core::text::ascii_lowercase(file_name.substr(dot + 1));
  switch (folder) {
    case FolderKind::receipts:
      return listed(kReceiptExtensions, extension);
    case FolderKind::inbox:
      return listed(kInboxExtensions, extension);
    case FolderKind::watched:
      return listed(kWatchedExtensions, extension);
  }
  return false;
}

// 10000 cents over 3 months average 3334, giving 3400; -10000 average -3333, giving -3300.
std::optional<fin_core::Cents> budget_fill_cents(fin_core::Cents total, std::int64_t months) {
  if (months < 1) return std::nullopt;
  // Ceiling divisions in 128 bits: INT64_MIN over one month, or a total near the top, must not
  // wrap on the way up to whole dollars.
  const auto ceil_div = [](__int128 a, __int128 b) {
    const __int128 q = a / b;
    // Division truncates toward zero, which already rounds a negative quotient up, so only a
    // positive remainder adds one.
    return (a % b != 0 && a > 0) ? q + 1 : q;
  };
  const __int128 average = ceil_div(total, months);
  return fin_core::money::saturate(ceil_div(average, 100) * 100);
}

// The match is case-sensitive. The result views the caller's own text, which must outlive it.
std::string_view shown_account_kind(std::string_view kind,
                                    std::optional<std::string_view> manual_kind) {
  static constexpr std::array<std::string_view, 7> kManualKinds{
      "Crypto",      "Vehicle",       "Property",       "Collectible",
      "Other asset", "Private stock", "Precious metals"};
  if (manual_kind && listed(kManualKinds, *manual_kind)) return *manual_kind;
  return kind;
}

// A set width is returned unchanged, without limits or padding. Otherwise 3 characters give 8, 20
// give 22 and 100 give 62.
double xlsx_column_width(std::optional<double> set_width, std::size_t longest_chars) {
  if (set_width) return *set_width;
  return static_cast<double>(std::clamp<std::size_t>(longest_chars, 6, 60) + 2);
}

// The name is not trimmed, so surrounding spaces keep it from matching.
bool is_locked_category(std::string_view name) {
  return fin_core::text::ascii_lowercase(name) == "transfer";
}

}  // namespace fin_app
