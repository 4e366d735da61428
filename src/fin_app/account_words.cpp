/*
 * Judges accounts, payees and statements by fixed words in their text, and pulls dates and file
 * extensions out of text. The account tests lower-case their input and search for substrings, so a
 * word also counts inside a longer one, while the payee test compares whole words. The net worth
 * class builds on the debt test and the tax treatment guess, and the order of its checks decides
 * which wins when several fit. No state is kept between calls.
 */
#include "fin_app/account_words.h"

#include <algorithm>
#include <array>
#include <string>

#include "fin_core/text.h"
#include "fin_ingest/dates.h"
#include "fin_ingest/doc_kind.h"

namespace fin_app {

bool looks_like_debt_name(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kWords = {
      "credit", "card", "loan", "mortgage", "line of credit", "heloc", "debt"};
  const std::string lower = fin_core::text::ascii_lowercase(text);
  return std::ranges::any_of(
      kWords, [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

namespace {

// The search is exact about case, so callers pass text already lower-cased and words written in
// lower case.
bool holds(std::string_view lower, std::string_view word) {
  return lower.find(word) != std::string_view::npos;
}

template <typename Words>
bool holds_any(std::string_view lower, const Words& words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return holds(lower, w); });
}

}  // namespace

bool looks_like_investment_account(std::string_view text) {
  const std::string lower = fin_core::text::ascii_lowercase(text);
  static constexpr std::array<std::string_view, 7> kWords = {
      "invest", "retire", "brokerage", "ira", "401", "403", "hsa"};
  return holds_any(lower, kWords);
}

void collect_investment_account_ids(std::vector<fin_db::ledger::AccountBalance> rows,
                                    std::unordered_set<std::int64_t>& ids) {
  for (const auto& row : rows) {
    if (looks_like_investment_account(row.name) || looks_like_investment_account(row.kind)) {
      ids.insert(row.id);
    }
  }
}

// Cuts the payee into runs of letters and digits and compares each run whole: "Reinvest-Div" gives
// REINVEST and matches, while "Buyer 7" gives BUYER and 7 and does not.
bool has_trade_word(std::string_view payee) {
  static constexpr std::array<std::string_view, 7> kTradeWords = {
      "BUY", "SOLD", "SELL", "BOUGHT", "REINVEST", "REINVESTED", "REINVESTMENT"};
  const auto is_word_byte = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  for (std::size_t i = 0; i < payee.size();) {
    if (!is_word_byte(payee[i])) {
      ++i;
      continue;
    }
    // The byte at i is already known to be a word byte, so end lands past i and the outer loop
    // moves forward.
    std::size_t end = i;
    while (end < payee.size() && is_word_byte(payee[end])) ++end;
    const std::string word = fin_core::text::ascii_uppercase(payee.substr(i, end - i));
    if (std::ranges::find(kTradeWords, word) != kTradeWords.end()) return true;
    i = end;
  }
  return false;
}

std::optional<std::string_view> tax_treatment_guess(std::string_view kind_text,
                                                    std::string_view name_text) {
  const std::string kind = fin_core::text::ascii_lowercase(kind_text);
  const std::string name = fin_core::text::ascii_lowercase(name_text);
  // Debts leave first, so a "retirement loan" gets no treatment although it holds "retire".
  // "other" and "property" must be the whole kind.
  if (looks_like_debt_name(kind) || kind == "other" || kind == "property") return std::nullopt;
  static constexpr std::array<std::string_view, 5> kRetirementWords = {"401", "403", "ira",
                                                                        "457", "tsp"};
  if (holds(kind, "retire") || holds_any(kind, kRetirementWords) ||
      holds_any(name, kRetirementWords)) {
    return holds(name, "roth") ? "roth" : "traditional";
  }
  // From here only the kind counts: a "checking" account named "Brokerage sweep" is cash.
  if (holds(kind, "invest") || holds(kind, "brokerage")) return "taxable";
  if (kind == "savings" || kind == "checking" || holds(kind, "money market") || holds(kind, "cd")) {
    return "cash";
  }
  return std::nullopt;
}

// The index has meaning only together with owed: {true, 1} is a mortgage, {false, 1} a taxable
// investment.
NetWorthClass classify_net_worth_account(std::string_view kind_text, std::string_view name_text,
                                         std::optional<std::string_view> institution,
                                         long long balance_cents) {
  const std::string kind = fin_core::text::ascii_lowercase(kind_text);
  const std::string name = fin_core::text::ascii_lowercase(name_text);
  if (looks_like_debt_name(kind)) {
    // A debt in credit counts as cash: a card at +2500 cents gives {false, 0}. A zero balance
    // stays among the debts.
    if (balance_cents > 0) return {false, 0};
    // Comes before the card test, so a kind "heloc line of credit" lands in class 1 although it
    // holds "credit". A plain "loan" named "Home mortgage" lands there too.
    if (holds(kind, "mortgage") || holds(kind, "heloc") || holds(name, "mortgage")) {
      return {true, 1};
    }
    if (holds(kind, "credit") || holds(kind, "card")) return {true, 0};
    return {true, 2};
  }
  // An overdrawn asset account is owed: checking at -100 cents joins the other debts.
  if (balance_cents < 0) return {true, 2};
  if (kind == "property" || institution == "Property") return {false, 4};
  // The treatment guess knows no "hsa", so an "investment" account named "HSA" would come out
  // taxable if this ran after it.
  if (holds(kind, "hsa") || holds(name, "hsa")) return {false, 3};
  if (const auto treatment = tax_treatment_guess(kind_text, name_text)) {
    if (*treatment == "cash") return {false, 0};
    if (*treatment == "roth") return {false, 3};
    if (*treatment == "taxable") return {false, 1};
    return {false, 2};
  }
  if (looks_like_investment_account(kind)) return {false, 1};
  static constexpr std::array<std::string_view, 6> kHoldingKinds = {
      "Vehicle", "Crypto", "Private stock", "Collectible", "Precious metals", "Other asset"};
  if (institution && std::ranges::find(kHoldingKinds, *institution) != kHoldingKinds.end()) {
    return {false, 5};
  }
  if (kind == "other") return {false, 5};
  // An unrecognised kind with a balance of zero or more counts as cash.
  return {false, 0};
}

std::optional<StatementAccount> statement_account_for_kind(fin_ingest::docclass::DocKind kind,
                                                           std::string_view text) {
  using fin_ingest::docclass::DocKind;
  switch (kind) {
    case DocKind::BankStatement:
      if (holds(fin_core::text::to_lower(text), "savings"))
        return StatementAccount{"savings", "Savings"};
      return StatementAccount{"checking", "Checking"};
    case DocKind::CardStatement:
      return StatementAccount{"credit", "Credit card"};
    case DocKind::BrokerageStatement:
      return StatementAccount{"investment", "Brokerage"};
    default:
      return std::nullopt;
  }
}

std::optional<fin_core::Day> first_date_in_text(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // On a last line without a newline, end is npos and substr takes all the rest.
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const auto dates = fin_ingest::dates::find_date(line); !dates.empty()) {
      return dates.front();
    }
    // Without this break, npos + 1 would wrap to 0, remove_prefix would drop nothing and the loop
    // would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string file_extension_lower(const std::filesystem::path& path) {
  // The standard library's extension() already leaves ".profile" and ".." without one.
  const std::string extension = path.filename().extension().string();
  // A name ending in a dot, such as "notes.", has the extension ".", which also counts as none.
  if (extension.size() < 2) return {};
  return fin_core::text::ascii_lowercase(fin_core::text::to_valid_utf8(extension.substr(1)));
}

}  // namespace fin_app
