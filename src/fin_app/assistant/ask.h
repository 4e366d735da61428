#pragma once

// Questions in plain English over the household's own books. Built-in word rules place most
// questions; a language model is asked only to route a question the rules can't place, and
// never for a figure: every amount in an answer is read from the ledger or the plan.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/books/transactions.h"
#include "fin_app/plan/explain.h"
#include "fin_core/days.h"
#include "fin_core/grain.h"
#include "fin_db/ledger.h"

namespace fin_app {

class App;
class TextModel;
struct AccountInfo;

// One type each: the reply of the question and one labelled figure of it.
using AskReply = AskAnswer;
using AskFact = LabeledCents;

enum class AskIntent : std::uint8_t { Spending, Income, Saving, NetWorth, Balance };

// The understood question.
struct AskQuery {
  AskIntent intent = AskIntent::Spending;
  fin_core::Period period{};
  std::string label;                    // "last month", "this quarter", "in March 2026"
  std::optional<std::string> category;  // spelled as in the category list
  std::optional<std::string> account;   // an account name as listed
  std::optional<std::string> side;      // "business" or "personal"

  bool operator==(const AskQuery&) const = default;
};

namespace ask {

// "I can answer questions like: ..." with five example questions.
[[nodiscard]] std::string_view help_text();

// The question answered with the given model (none: the word rules alone). App::ask passes the
// App's active model.
[[nodiscard]] std::expected<AskReply, std::string> ask_with(App& app, const TextModel* model,
                                                            std::string_view question);

// --- Word rules: all of them test the question with ASCII capitals made small --------------------

[[nodiscard]] bool is_plan_question(std::string_view question);
[[nodiscard]] std::optional<AskIntent> intent_from_words(std::string_view question);
[[nodiscard]] std::string_view intent_text(AskIntent intent);
struct PeriodWords {
  fin_core::Period period{};
  std::string label;

  bool operator==(const PeriodWords&) const = default;
};
[[nodiscard]] PeriodWords period_from_words(std::string_view question, fin_core::Day today);
[[nodiscard]] std::optional<std::string> side_from_words(std::string_view question);
[[nodiscard]] bool name_in_question(std::string_view name, std::string_view lower_question);

// --- The model road --------------------------------------------------------------------------

[[nodiscard]] std::string ask_route_prompt(std::span<const std::string> categories,
                                           std::span<const std::string> accounts,
                                           fin_core::Day today, std::string_view question);
[[nodiscard]] std::optional<AskQuery> parse_ask_route(std::string_view reply, fin_core::Day today,
                                                      std::span<const std::string> categories,
                                                      std::span<const std::string> accounts);

// --- Answers -----------------------------------------------------------------------------------

[[nodiscard]] std::expected<AskReply, std::string> answer_query(App& app, const AskQuery& query);
struct Totals {
  fin_core::Cents income = 0;
  fin_core::Cents spending = 0;  // positive for money out
};
[[nodiscard]] std::expected<Totals, std::string> period_totals(
    const App& app, const fin_core::Period& period, const std::optional<std::string>& side);
// At most 8 rows, largest first; a failed read gives none.
[[nodiscard]] std::vector<TxnView> transactions_behind(App& app, const fin_core::Period& period,
                                                       const std::optional<std::string>& category,
                                                       bool income,
                                                       const std::optional<std::string>& side);
[[nodiscard]] std::string capitalize_first(std::string text);

// --- List steps ----------------------------------------------------------------------------------

[[nodiscard]] std::vector<std::string> account_names(std::vector<AccountInfo> accounts);
// Of the names the question holds, the longest in bytes; of equally long ones the later.
[[nodiscard]] std::optional<std::string> longest_named_category(
    std::span<const std::string> rest, std::optional<std::string> first_match,
    std::string_view lower_question);
// The first account the question names, and where the walk stopped (the rest of the list).
[[nodiscard]] std::pair<std::optional<std::string>, std::size_t> first_named_account(
    std::span<const AccountInfo> accounts, std::string_view lower_question);
[[nodiscard]] std::optional<std::string> longest_named_account(
    std::span<const AccountInfo> rest, std::optional<std::string> first_match,
    std::string_view lower_question);
// Split at every character that is neither a letter nor a digit; empty pieces included.
[[nodiscard]] std::vector<std::string> alnum_pieces(std::string_view text);
[[nodiscard]] std::vector<std::string> copy_account_names(std::span<const AccountInfo> accounts);
[[nodiscard]] std::vector<AskFact> names_with_balances(std::span<const AccountInfo> accounts);
// Each row's category with the size of its amount (a size beyond 64 signed bits is capped).
[[nodiscard]] std::vector<AskFact> category_magnitudes(
    std::span<const fin_db::ledger::CategoryAmount> rows);
// "{label} {money}" per pair.
[[nodiscard]] std::vector<std::string> amount_lines(std::span<const AskFact> pairs);
// A row whose split parts carry another side becomes one row per part.
[[nodiscard]] std::vector<TxnView> rows_by_side(std::vector<TxnView> rows);
[[nodiscard]] std::vector<TxnView> matching_spend_rows(std::vector<TxnView> rows, bool income,
                                                       const std::optional<std::string>& category,
                                                       const std::optional<std::string>& side);

}  // namespace ask
}  // namespace fin_app
