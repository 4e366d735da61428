#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "fin_json/record.h"
#include "fin_ledger/rules.h"
#include "fin_ledger/smart_rules.h"

// The stored forms of the categorising rules ("user_rules") and the smart rules
// ("smart_rules"). The partner's device reads the same texts, so keys, their order and what is
// left out are a wire format. Include this only where the records are read or written; the
// declarations also give the command road (fin_json::json_from_value<SmartRule>).
namespace fin_ledger {

inline auto json_enum(fin_json::Tag<Direction>) {
  return fin_json::enum_texts("in", "out");
}

inline auto json_enum(fin_json::Tag<TextMatch>) {
  return fin_json::enum_texts("contains", "exact", "startsWith");
}

// Every key is always written; an absent direction is written as null, and the array form
// must hold an element for it.
inline auto json_record(fin_json::Tag<Rule>) {
  using namespace fin_json::fields;
  return fin_json::record<Rule>(
      "Rule", required("contains", &Rule::contains), required("category", &Rule::category),
      optional_held("direction", &Rule::direction), required("user", &Rule::user));
}

inline auto json_record(fin_json::Tag<MerchantCondition>) {
  using namespace fin_json::fields;
  return fin_json::record<MerchantCondition>("MerchantCondition",
                                             defaulted("how", &MerchantCondition::how),
                                             required("text", &MerchantCondition::text));
}

// Only what is set is written; nothing set gives {}. No key is ever written as null.
inline auto json_record(fin_json::Tag<Conditions>) {
  using namespace fin_json::fields;
  return fin_json::record<Conditions>(
      "Conditions", optional("merchant", &Conditions::merchant).skip_if_empty(),
      optional("direction", &Conditions::direction).skip_if_empty(),
      optional("minCents", &Conditions::min_cents).skip_if_empty(),
      optional("maxCents", &Conditions::max_cents).skip_if_empty(),
      defaulted("accounts", &Conditions::accounts).skip_if_empty(),
      defaulted("owners", &Conditions::owners).skip_if_empty(),
      defaulted("categories", &Conditions::categories).skip_if_empty());
}

inline auto json_record(fin_json::Tag<Share>) {
  using namespace fin_json::fields;
  return fin_json::record<Share>("Share", required("category", &Share::category),
                                 required("basisPoints", &Share::basis_points),
                                 optional("side", &Share::side).skip_if_empty());
}

// Only what is set is written ("hide" only when true); nothing set gives {}.
inline auto json_record(fin_json::Tag<Actions>) {
  using namespace fin_json::fields;
  return fin_json::record<Actions>("Actions",
                                   optional("category", &Actions::category).skip_if_empty(),
                                   optional("rename", &Actions::rename).skip_if_empty(),
                                   defaulted("addTags", &Actions::add_tags).skip_if_empty(),
                                   defaulted("hide", &Actions::hide).skip_if_empty(),
                                   optional("side", &Actions::side).skip_if_empty(),
                                   defaulted("split", &Actions::split).skip_if_empty());
}

inline auto json_record(fin_json::Tag<SmartRule>) {
  using namespace fin_json::fields;
  return fin_json::record<SmartRule>(
      "SmartRule", required("id", &SmartRule::id), defaulted("name", &SmartRule::name),
      defaulted("enabled", &SmartRule::enabled, true), defaulted("when", &SmartRule::when),
      defaulted("then", &SmartRule::then), defaulted("gid", &SmartRule::gid).skip_if_empty());
}

// The compact text of the user rules, for "user_rules".
[[nodiscard]] std::string rule_list_to_json(const RuleList& rules);
// The stored user rules, or the reader's error text (with its line and column).
[[nodiscard]] std::expected<RuleList, std::string> read_rule_list(std::string_view text);

// The compact text of the smart rules, for "smart_rules".
[[nodiscard]] std::string serialize_smart_rule_list(const std::vector<SmartRule>& rules);
// The stored smart rules, or the reader's error text (with its line and column).
[[nodiscard]] std::expected<std::vector<SmartRule>, std::string> read_smart_rule_list(
    std::string_view text);

}  // namespace fin_ledger
