#pragma once

// The words that tell what sort of account a name or kind describes. Statement import, the net
// worth classes and the balance sheet all judge accounts by these same words.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fin_core/days.h"
#include "fin_db/ledger.h"

namespace fin_ingest::docclass {
enum class DocKind : std::uint8_t;
}

namespace fin_app {

// True when the text, ASCII-lower-cased, holds "credit", "card", "loan", "mortgage",
// "line of credit", "heloc" or "debt".
[[nodiscard]] bool looks_like_debt_name(std::string_view text);

// True when the text, ASCII-lower-cased, holds "invest", "retire", "brokerage", "ira", "401",
// "403" or "hsa".
[[nodiscard]] bool looks_like_investment_account(std::string_view text);

// Adds to the set the id of every account whose name looks like an investment account (so that
// "Brokerage" counts, and so does "Miramar Checking", which holds "ira"), or whose kind does
// ("investment", "retirement"): an account kept as an investment account under a plain name,
// such as a bank-linked "Individual 1234", still has its trades filed, as its statement import
// files them by the kind.
void collect_investment_account_ids(std::vector<fin_db::ledger::AccountBalance> rows,
                                    std::unordered_set<std::int64_t>& ids);

// True when a word of the payee (a run of ASCII letters and digits), upper-cased, is "BUY",
// "SOLD", "SELL", "BOUGHT", "REINVEST", "REINVESTED" or "REINVESTMENT": a trade inside an
// investment account rather than money in or out of it.
[[nodiscard]] bool has_trade_word(std::string_view payee);
inline constexpr auto& looks_like_trade = has_trade_word;

// "cash", "roth", "taxable" or "traditional" from the stored kind and the name; none for debts,
// "other", "property" and kinds it cannot tell.
[[nodiscard]] std::optional<std::string_view> tax_treatment_guess(std::string_view kind,
                                                                  std::string_view name);

// Where an account counts in the net worth: owed or not, and its class index (debts: credit
// cards, mortgage, loans and other debts; assets: cash, taxable investments, tax-deferred,
// tax-free, home and property, other assets).
struct NetWorthClass {
  bool owed = false;
  std::size_t index = 0;

  bool operator==(const NetWorthClass&) const = default;
};
[[nodiscard]] NetWorthClass classify_net_worth_account(std::string_view kind,
                                                       std::string_view name,
                                                       std::optional<std::string_view> institution,
                                                       long long balance_cents);

// The names the net-worth report and the planning interview know these rules by.
inline constexpr auto& account_tax_treatment = tax_treatment_guess;
inline constexpr auto& net_worth_category = classify_net_worth_account;

// The account kind and default name for a statement the document classifier recognised: a bank
// statement is a savings account when its text says "savings" (any case); none for documents
// that are not statements.
struct StatementAccount {
  std::string kind;
  std::string name;

  bool operator==(const StatementAccount&) const = default;
};
[[nodiscard]] std::optional<StatementAccount> statement_account_for_kind(
    fin_ingest::docclass::DocKind kind, std::string_view text);

// The first date of the first line that holds one.
[[nodiscard]] std::optional<fin_core::Day> first_date_in_text(std::string_view text);

// The ASCII-lower-cased text after the last "." of the last component; empty for "notes",
// ".profile" and "..".
[[nodiscard]] std::string file_extension_lower(const std::filesystem::path& path);

}  // namespace fin_app
