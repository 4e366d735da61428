#pragma once

// Four small jobs for the language model, each fenced and checked before the user sees it:
// categories for uncategorised lines, a plain explanation of a plan result, other plan
// assumptions worth a look, and a rough price range of an asset.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/books/transactions.h"
#include "fin_app/plan/explain.h"
#include "fin_app/plan/suggest.h"

namespace fin_app {

class App;
class TextModel;

struct CategorySuggestion {
  std::int64_t id = 0;  // the transaction
  std::string payee;
  std::string category;  // spelled as in the category list

  bool operator==(const CategorySuggestion&) const = default;
};

struct ValueEstimate {
  std::int64_t low_cents = 0;
  std::int64_t likely_cents = 0;
  std::int64_t high_cents = 0;
  std::string basis;  // at most 240 characters

  bool operator==(const ValueEstimate&) const = default;
};

namespace chat {

inline constexpr std::string_view kNoModel =
    "No model is set up yet. Download one on the What if page to use this.";
inline constexpr std::string_view kNoEstimate =
    "The AI didn't give a usable estimate. Try describing it a little more, or enter a value "
    "yourself.";

// The App methods with the model given (none: no model set up); the App passes its active one.
[[nodiscard]] std::expected<std::vector<CategorySuggestion>, std::string> suggest_categories_with(
    App& app, const TextModel* model);
[[nodiscard]] Explanation explain_result_with(const TextModel* model, const ExplainFacts& facts);
[[nodiscard]] std::expected<std::vector<AssumptionSuggestion>, std::string>
suggest_assumptions_with(const App& app, const TextModel* model);
[[nodiscard]] std::expected<ValueEstimate, std::string> estimate_value_with(
    const TextModel* model, std::string_view kind, std::string_view description);

// The prompt of the uncategorised rows, the categories offered and the lines' descriptions
// masked and fenced.
[[nodiscard]] std::string categorize_prompt(std::span<const TxnView> rows,
                                            std::span<const std::string> categories);
// The items naming a sent row and a listed category other than "Transfer", first item per row.
[[nodiscard]] std::vector<CategorySuggestion> parse_category_reply(
    std::string_view reply, std::span<const TxnView> rows, std::span<const std::string> categories);
[[nodiscard]] std::string estimate_prompt(std::string_view kind, std::string_view description);
[[nodiscard]] std::optional<ValueEstimate> parse_estimate(std::string_view reply);
// Keeps the first n rows.
[[nodiscard]] std::vector<TxnView> take_first_txns(std::vector<TxnView> rows, std::size_t n);

}  // namespace chat
}  // namespace fin_app
