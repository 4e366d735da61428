/*
 * Works out the interview's starting figures by walking the account list once and then taking the
 * spending from plan_from_books. An account goes to the debts, to one bucket sum and the list, or
 * nowhere. If either source fails, its error is returned in place of the figures.
 */
#include "fin_app/household/interview.h"

#include "fin_app/account_words.h"
#include "fin_app/books/accounts.h"
#include "fin_app/app.h"
#include "fin_app/plan/plan_link.h"
#include "fin_core/money.h"

#include <algorithm>
#include <limits>

namespace fin_app {
namespace {

fin_core::Cents magnitude(fin_core::Cents cents) {
  // The lowest value has no positive counterpart, so negating it would overflow; the highest value
  // stands in, one cent short.
  if (cents == std::numeric_limits<fin_core::Cents>::min()) {
    return std::numeric_limits<fin_core::Cents>::max();
  }
  return cents < 0 ? -cents : cents;
}

}  // namespace

std::expected<InterviewPrefill, std::string> App::interview_prefill() const {
  auto accounts_list = accounts();
  if (!accounts_list) return std::unexpected(std::move(accounts_list.error()));
  InterviewPrefill out;
  for (const AccountInfo& account : *accounts_list) {
    if (looks_like_debt_name(account.kind)) {
      out.debts_cents =
          fin_core::money::saturating_add(out.debts_cents, magnitude(account.balance_cents));
      continue;
    }
    const auto bucket = account_tax_treatment(account.kind, account.name);
    if (!bucket) continue;
    // An overdrawn account counts as 0, so it lowers no total yet is still listed.
    const fin_core::Cents cents = std::max<fin_core::Cents>(account.balance_cents, 0);
    // A reference, so the addition below updates the chosen total; any bucket not tested here
    // lands in Roth.
    fin_core::Cents& sum = *bucket == "traditional" ? out.traditional_cents
                           : *bucket == "taxable"   ? out.taxable_cents
                           : *bucket == "cash"      ? out.cash_cents
                                                    : out.roth_cents;
    sum = fin_core::money::saturating_add(sum, cents);
    out.accounts.push_back(
        PrefillAccount{.name = account.name, .bucket = std::string(*bucket), .cents = cents});
  }
  auto books = plan_from_books();
  if (!books) return std::unexpected(std::move(books.error()));
  out.spending_cents = books->spending_cents;
  out.spending_months = books->months_with_data;
  return out;
}

}  // namespace fin_app
