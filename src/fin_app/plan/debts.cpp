/*
 * Joins the debts on the balance sheet with the rates and minimum payments the user saved for
 * them, and compares ways of paying them off. The terms live in one JSON setting, a map keyed by
 * the debt's exact name, while names and balances come fresh from the balance sheet. A comparison
 * reads both, merges them into rows, turns the rows with terms into loans and runs the planner
 * three times. A save checks the bounds and the name, then reads the whole map, changes one entry
 * and writes it all back.
 */
#include "fin_app/plan/debts.h"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/balance_sheet.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace {
constexpr std::string_view kDebtTermsKey = "debt_terms";
}  // namespace

// Both ends of each range are accepted, so 0 and 10,000 basis points (100%) pass. The rate is
// tested first and decides the message when both values are bad.
std::expected<void, std::string> check_debt_terms(std::int64_t apr_bp, std::int64_t min_cents) {
  if (apr_bp < 0 || apr_bp > kMaxRateBp) {
    return std::unexpected(std::string("The interest rate must be between 0% and 100%."));
  }
  if (min_cents < 0 || min_cents > kMaxMinPaymentCents) {
    return std::unexpected(std::string("The minimum payment must be zero or more."));
  }
  return {};
}

std::vector<DebtRow> debt_rows_with_terms(std::vector<BalanceSheetLine> debts,
                                          const DebtTerms& terms) {
  std::vector<DebtRow> rows;
  rows.reserve(debts.size());
  for (auto& line : debts) {
    DebtRow row;
    row.name = std::move(line.name);
    row.balance_cents = line.cents;
    // The lookup uses row.name because line.name has been moved from. The match is exact: terms
    // saved under "visa" leave the debt "Visa" at rate 0, minimum 0 and has_terms false.
    if (const auto found = terms.find(row.name); found != terms.end()) {
      row.apr_bp = found->second.apr_bp;
      row.min_cents = found->second.min_cents;
      row.term_months = found->second.term_months;
      row.has_terms = true;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<fin_plan::debt::PayoffDebt> payoff_loans(const std::vector<DebtRow>& rows) {
  std::vector<fin_plan::debt::PayoffDebt> loans;
  for (const DebtRow& row : rows) {
    // A row without terms holds placeholder zeros, which the planner would take for a real 0% rate
    // and no payment, so it stays out of the plans though it is still listed.
    if (row.has_terms) loans.push_back({row.name, row.balance_cents, row.apr_bp, row.min_cents});
  }
  return loans;
}

std::expected<std::optional<fin_plan::debt::PayoffPlan>, std::string> payoff_or_none(
    std::span<const fin_plan::debt::PayoffDebt> loans, std::int64_t extra_cents, bool snowball) {
  // Having no loans is a success that holds no plan, which callers can tell apart from the
  // planner's refusal.
  if (loans.empty()) return std::optional<fin_plan::debt::PayoffPlan>{};
  auto plan = fin_plan::debt::payoff_plan(loans, extra_cents, snowball);
  if (!plan) return std::unexpected(plan.error().text());
  return std::optional<fin_plan::debt::PayoffPlan>(std::move(*plan));
}

std::expected<std::vector<DebtRow>, std::string> App::debt_rows() const {
  APP_ASSIGN_OR_RETURN(const DebtTerms terms, debt_terms());
  APP_ASSIGN_OR_RETURN(BalanceSheet sheet, balance_sheet());
  return debt_rows_with_terms(std::move(sheet.debts), terms);
}

std::expected<void, std::string> App::set_debt_terms(std::string_view name, std::int64_t apr_bp,
                                                     std::int64_t min_cents) {
  // The term is never entered here; one stored with the debt stays with it.
  APP_ASSIGN_OR_RETURN(const DebtTerms terms, debt_terms());
  std::optional<std::int64_t> term_months;
  // An unknown name simply finds no term here; save_debt_terms is what rejects it.
  if (const auto found = terms.find(std::string(name)); found != terms.end()) {
    term_months = found->second.term_months;
  }
  return save_debt_terms(name, apr_bp, min_cents, term_months);
}

std::expected<DebtPlans, std::string> App::debt_plan(std::int64_t extra_cents) const {
  if (extra_cents < 0) return std::unexpected(std::string("The extra payment can't be negative."));
  DebtPlans plans;
  APP_ASSIGN_OR_RETURN(plans.debts, debt_rows());
  plans.extra_cents = extra_cents;
  const auto loans = payoff_loans(plans.debts);
  // The flag picks the order: false pays the highest rate first, true the smallest balance first.
  APP_ASSIGN_OR_RETURN(plans.avalanche, payoff_or_none(loans, extra_cents, false));
  APP_ASSIGN_OR_RETURN(plans.snowball, payoff_or_none(loans, extra_cents, true));
  // The baseline ignores the extra payment, so it equals the avalanche plan for an extra of 0.
  APP_ASSIGN_OR_RETURN(plans.minimums_only, payoff_or_none(loans, 0, false));
  return plans;
}

std::expected<DebtTerms, std::string> App::debt_terms() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kDebtTermsKey));
  // A missing setting and an empty one both mean that no terms were saved. Text that can't be
  // parsed is an error, which also keeps a save from overwriting it.
  if (!stored || stored->empty()) return DebtTerms{};
  auto terms = fin_json::json_from_text<DebtTerms>(*stored);
  if (!terms) {
    return std::unexpected(fmt::format("saved debt terms are unreadable: {}",
                                       fin_json::json_error_text(terms.error())));
  }
  return std::move(*terms);
}

std::expected<DebtTerms, std::string> App::load_debt_terms() const {
  return debt_terms();
}

std::expected<void, std::string> App::save_debt_terms(std::string_view name, std::int64_t apr_bp,
                                                      std::int64_t min_cents,
                                                      std::optional<std::int64_t> term_months) {
  APP_TRY(check_debt_terms(apr_bp, min_cents));
  APP_ASSIGN_OR_RETURN(const BalanceSheet sheet, balance_sheet());
  if (std::ranges::none_of(sheet.debts,
                           [&](const BalanceSheetLine& line) { return line.name == name; })) {
    return std::unexpected(fmt::format("{} isn't one of the debts Vantry knows about.", name));
  }
  APP_ASSIGN_OR_RETURN(auto terms, debt_terms());
  // The entry is replaced whole, so an empty term_months erases a stored term; set_debt_terms
  // passes the old one along for that reason. Entries of other debts, even those gone from the
  // books, are written back unchanged.
  terms.insert_or_assign(std::string(name), Terms{apr_bp, min_cents, term_months});
  APP_TRY(fin_db::settings::set(db_, kDebtTermsKey, fin_json::json_to_text(terms)));
  return {};
}

}  // namespace fin_app
