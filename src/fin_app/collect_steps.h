#pragma once

// Lookup maps and validating collections that several features build from rows and arguments
// before they walk their own lists. Hash maps here are walked in no fixed order: a list made
// from one (linked_txn_ids) is for membership tests only.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fin_db/ledger.h"
#include "fin_db/owners.h"

namespace fin_app {

// Owned copies of the texts, same order.
[[nodiscard]] std::vector<std::string> to_owned_strings(const std::vector<std::string_view>& views);

// Line id to its row. The map points into `rows`, which must outlive it.
[[nodiscard]] std::unordered_map<std::int64_t, const fin_db::ledger::Txn*> index_by_id(
    const std::vector<fin_db::ledger::Txn>& rows);

// Account id to account name, from any list of records with an id and a name (the open accounts
// or their balance rows).
template <typename Accounts>
[[nodiscard]] std::unordered_map<std::int64_t, std::string> account_name_map(
    const Accounts& accounts) {
  std::unordered_map<std::int64_t, std::string> map;
  map.reserve(accounts.size());
  for (const auto& account : accounts) map.insert_or_assign(account.id, account.name);
  return map;
}

// A repeated key keeps the later value.
[[nodiscard]] std::unordered_map<std::int64_t, std::int64_t> pair_map_from_list(
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs);
[[nodiscard]] std::unordered_map<std::string, std::int64_t> text_key_map_from_list(
    std::vector<std::pair<std::string, std::int64_t>> pairs);

// The lines that already carry a receipt: the values of the document-to-line map.
[[nodiscard]] std::vector<std::int64_t> linked_txn_ids(
    const std::unordered_map<std::int64_t, std::int64_t>& links);

// Account id to name in ascending id order; kind and balance are dropped.
[[nodiscard]] std::map<std::int64_t, std::string> account_names_by_id(
    std::vector<fin_db::ledger::AccountBalance> rows);

// Every owner text through the check, in order; the first refusal is the result. Joint gives
// none, a person their id.
using OwnerCheck = std::function<std::expected<fin_db::Owner, std::string>(std::string_view)>;
[[nodiscard]] std::expected<std::vector<std::optional<std::string>>, std::string>
try_collect_strings(const std::vector<std::string>& texts, const OwnerCheck& check);

// Which engine answers one assistant feature.
struct AiFeatureEngine {
  std::string feature;
  std::string engine;  // "local" or "cloud"

  bool operator==(const AiFeatureEngine&) const = default;
};

// The assistant features in the order their settings are read and listed.
inline constexpr std::array<std::string_view, 3> kAiFeatures{"assistant", "categorize", "explain"};

// Reads "ai_feature_" + feature for each feature ("" when absent); a stored text other than
// exactly "local" or "cloud" gives the feature's default (local for categorize, cloud for the
// others). The first failed read is the result.
using SettingReader = std::function<std::expected<std::string, std::string>(std::string_view)>;
[[nodiscard]] std::expected<std::vector<AiFeatureEngine>, std::string> try_collect_entries(
    const SettingReader& read_setting);

}  // namespace fin_app
