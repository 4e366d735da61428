/*
 * Small steps that turn lists into the containers other code looks things up in, or collect
 * checked values until the first failure. The map builders let the later entry win when a key
 * repeats. The two try_ functions take their check or reader as a parameter and pass its error on
 * unchanged, dropping what was collected so far.
 */
#include "fin_app/collect_steps.h"

#include <algorithm>

namespace fin_app {

std::vector<std::string> to_owned_strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

// The map points into rows, so the vector has to outlive it and must not grow or be reassigned
// meanwhile; a temporary passed here would leave dangling pointers.
std::unordered_map<std::int64_t, const fin_db::ledger::Txn*> index_by_id(
    const std::vector<fin_db::ledger::Txn>& rows) {
  std::unordered_map<std::int64_t, const fin_db::ledger::Txn*> map;
  map.reserve(rows.size());
  for (const auto& row : rows) map.insert_or_assign(row.id, &row);
  return map;
}

std::unordered_map<std::int64_t, std::int64_t> pair_map_from_list(
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs) {
  std::unordered_map<std::int64_t, std::int64_t> map;
  map.reserve(pairs.size());
  for (const auto& [key, value] : pairs) map.insert_or_assign(key, value);
  return map;
}

std::unordered_map<std::string, std::int64_t> text_key_map_from_list(
    std::vector<std::pair<std::string, std::int64_t>> pairs) {
  std::unordered_map<std::string, std::int64_t> map;
  map.reserve(pairs.size());
  for (auto& [key, value] : pairs) {
    // The key already stored stays; only its number follows the later pair.
    if (auto found = map.find(key); found != map.end()) {
      found->second = value;
    } else {
      // The key can be moved out because pairs is this function's own copy and the lookup is
      // already done.
      map.emplace(std::move(key), value);
    }
  }
  return map;
}

// The order is unspecified, and a transaction linked to two documents appears twice.
std::vector<std::int64_t> linked_txn_ids(
    const std::unordered_map<std::int64_t, std::int64_t>& links) {
  std::vector<std::int64_t> ids;
  ids.reserve(links.size());
  for (const auto& [document, txn] : links) ids.push_back(txn);
  return ids;
}

std::map<std::int64_t, std::string> account_names_by_id(
    std::vector<fin_db::ledger::AccountBalance> rows) {
  std::map<std::int64_t, std::string> names;
  for (auto& row : rows) names.insert_or_assign(row.id, std::move(row.name));
  return names;
}

std::expected<std::vector<std::optional<std::string>>, std::string> try_collect_strings(
    const std::vector<std::string>& texts, const OwnerCheck& check) {
  std::vector<std::optional<std::string>> owners;
  owners.reserve(texts.size());
  for (const std::string& text : texts) {
    auto owner = check(text);
    if (!owner) return std::unexpected(std::move(owner).error());
    // Joint becomes nullopt, so the result keeps one entry for each text, in the same order.
    if (owner->is_joint()) {
      owners.emplace_back();
    } else {
      owners.emplace_back(owner->person_id());
    }
  }
  return owners;
}

std::expected<std::vector<AiFeatureEngine>, std::string> try_collect_entries(
    const SettingReader& read_setting) {
  std::vector<AiFeatureEngine> entries;
  entries.reserve(kAiFeatures.size());
  for (const std::string_view feature : kAiFeatures) {
    auto stored = read_setting(std::string("ai_feature_") + std::string(feature));
    if (!stored) return std::unexpected(std::move(stored).error());
    std::string engine = std::move(*stored);
    // A stored value other than these two, an empty one included, falls back to the feature's
    // default; only a failed read ends the loop with an error.
    if (engine != "local" && engine != "cloud") {
      engine = feature == "categorize" ? "local" : "cloud";
    }
    entries.push_back({std::string(feature), std::move(engine)});
  }
  return entries;
}

}  // namespace fin_app
