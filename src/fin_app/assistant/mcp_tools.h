#pragma once

// The ledger, scenario and tax tool table of the MCP server: thirteen tools over the
// transactions, the assistant's answers and what-ifs, saved scenarios, goals, tax, the
// document vault, the saved household and progress tracking. The dispatcher asks it right
// after the core tools; a name that is not one of its tools is left for the next table.

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/assistant/mcp.h"
#include "fin_app/books/ledger_json.h"
#include "fin_app/books/transactions.h"
#include "fin_json/record.h"
#include "fin_json/value.h"

namespace fin_app {
class App;
}

namespace fin_app::mcp_tools {

using mcp::ToolOutcome;

// How many simulated futures what_if and compare_scenarios run per plan.
inline constexpr std::uint64_t kToolPlanRuns = 200;
inline constexpr std::string_view kMoreMatchedNote =
    "More lines matched than were returned: narrow the dates or raise the limit.";

// The reply of the transactions tool.
struct TransactionsReply {
  std::uint64_t matched = 0;  // rows that passed the search and the category filter
  std::uint64_t shown = 0;    // rows in `transactions`, at most the limit
  std::string note;           // kMoreMatchedNote when matched > shown, else empty
  std::vector<TxnView> transactions;

  bool operator==(const TransactionsReply&) const = default;
};

inline auto json_record(fin_json::Tag<TransactionsReply>) {
  using namespace fin_json::fields;
  using R = TransactionsReply;
  return fin_json::record<R>("TransactionsReply", required("matched", &R::matched),
                             required("shown", &R::shown), required("note", &R::note),
                             required("transactions", &R::transactions));
}

// The words of a search text: split at Unicode white space, each fully lower-cased.
[[nodiscard]] std::vector<std::string> search_words(std::string_view text);

// The rows, in order, whose payee, memo, note and tags (joined by single spaces, lower-cased)
// hold every word, and, with a category (already trimmed and lower-cased), whose own category
// or any split part's category lower-cased equals it.
[[nodiscard]] std::vector<TxnView> filter_txn_views(std::vector<TxnView> rows,
                                                    std::span<const std::string> words,
                                                    std::optional<std::string_view> category);

// Each value a non-negative JSON integer below 2^32; none at the first other one.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> try_collect_u32s(
    std::span<const fin_json::Value> values);

// Each value through the caller's check, in order; the first failure's text ends it.
template <class T>
[[nodiscard]] std::expected<std::vector<T>, std::string> try_collect_ids(
    std::span<const fin_json::Value> values,
    const std::function<std::expected<T, std::string>(const fin_json::Value&)>& check) {
  std::vector<T> out;
  out.reserve(values.size());
  for (const fin_json::Value& value : values) {
    auto item = check(value);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// The same form as mcp::input_schema.
[[nodiscard]] fin_json::Value input_schema(fin_json::Value properties,
                                           std::initializer_list<std::string_view> required);

// The record's JSON value as the tool's success.
template <class Record>
[[nodiscard]] ToolOutcome reply_value(const Record& record) {
  return ToolOutcome::success(fin_json::json_to_value(record));
}

// The thirteen definitions in listing order, without annotations.
[[nodiscard]] fin_json::Value tool_list();

// Runs the tool of that exact name; none when the name is not one of this table's.
[[nodiscard]] std::optional<ToolOutcome> call_tool(App& app, std::string_view name,
                                                   const fin_json::Value& arguments);

}  // namespace fin_app::mcp_tools
