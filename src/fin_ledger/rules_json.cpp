/*
 * Writes both kinds of rule list as JSON text and reads them back through the record declarations,
 * returning a failed read as error text.
 */
#include "fin_ledger/rules_json.h"

namespace fin_ledger {
namespace {

// T appears only in the return type, so callers must name it.
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  auto read = fin_json::json_from_text<T>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  // Moves the parsed list out of the local result instead of copying it.
  return std::move(*read);
}

}  // namespace

std::string rule_list_to_json(const RuleList& rules) {
  return fin_json::json_to_text(rules);
}

std::expected<RuleList, std::string> read_rule_list(std::string_view text) {
  return read_text<RuleList>(text);
}

std::string serialize_smart_rule_list(const std::vector<SmartRule>& rules) {
  return fin_json::json_to_text(rules);
}

std::expected<std::vector<SmartRule>, std::string> read_smart_rule_list(std::string_view text) {
  return read_text<std::vector<SmartRule>>(text);
}

}  // namespace fin_ledger
