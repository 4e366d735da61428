/*
 * Turns the open accounts into a balance sheet of assets, debts, totals and groups. Each account
 * becomes one line, whose kind is settled first because it decides where a zero balance belongs.
 * Debts are kept as positive amounts from then on, so the totals and group entries must track the
 * side separately. Sums and negations are clamped to the range of Cents.
 */
#include "fin_app/books/balance_sheet.h"

#include <algorithm>
#include <utility>

#include "fin_app/account_words.h"
#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/accounts.h"
#include "fin_core/money.h"
#include "fin_db/ledger.h"

namespace fin_app {

namespace {

[[nodiscard]] bool shown_in(std::span<const AccountKind> table, std::string_view text) {
  return std::ranges::any_of(table, [&](const AccountKind& kind) { return kind.shown == text; });
}

// Adding stops at the limits of Cents, so a huge list gives a capped total instead of wrapping
// round to the wrong sign.
[[nodiscard]] fin_core::Cents sum_cents(const std::vector<BalanceSheetLine>& lines) {
  fin_core::Cents sum = 0;
  for (const auto& line : lines) sum = fin_core::money::saturating_add(sum, line.cents);
  return sum;
}

// The balance negated without overflowing at the smallest Cents.
[[nodiscard]] fin_core::Cents owed(fin_core::Cents balance) {
  return fin_core::money::saturate(-static_cast<__int128>(balance));
}

}  // namespace

bool is_builtin_account_kind(std::string_view text) {
  return shown_in(manual_account_kinds(), text) || shown_in(debt_kinds(), text);
}

bool is_holding_kind(std::string_view text) {
  return shown_in(holding_kinds(), text);
}

void order_balance_sheet_lines(std::vector<BalanceSheetLine>& lines) {
  std::ranges::stable_sort(lines, [](const BalanceSheetLine& a, const BalanceSheetLine& b) {
    if (a.cents != b.cents) return a.cents > b.cents;
    return a.name < b.name;
  });
}

// The amounts of both sides are positive, so the final flag is what marks an entry as a debt.
std::vector<BalanceSheetEntry> balance_sheet_entries(const std::vector<BalanceSheetLine>& assets,
                                                     const std::vector<BalanceSheetLine>& debts) {
  std::vector<BalanceSheetEntry> entries;
  entries.reserve(assets.size() + debts.size());
  for (const auto& line : assets) entries.push_back({line.name, line.group, line.cents, false});
  for (const auto& line : debts) entries.push_back({line.name, line.group, line.cents, true});
  return entries;
}

std::expected<BalanceSheet, std::string> App::balance_sheet() const {
  APP_ASSIGN_OR_RETURN(const auto institutions, fin_db::ledger::institutions(db_));
  APP_ASSIGN_OR_RETURN(auto accounts_now, accounts());
  BalanceSheet sheet;
  for (auto& account : accounts_now) {
    BalanceSheetLine line;
    // Moving is fine because accounts_now is a local list; the id and balance read further down
    // are left intact.
    line.name = std::move(account.name);
    line.group = std::move(account.group);
    const auto institution = institutions.find(account.id);
    // Only a known kind replaces the stored one: "HSA" is shown instead of "investment", while a
    // bank's name is ignored.
    if (institution != institutions.end() &&
        (is_holding_kind(institution->second) || is_builtin_account_kind(institution->second))) {
      line.kind = institution->second;
    } else {
      line.kind = std::move(account.kind);
    }
    const fin_core::Cents balance = account.balance_cents;
    // A card paid beyond its charges holds money: only a debt-like kind at zero is a debt.
    const bool debt = looks_like_debt_name(line.kind) ? balance <= 0 : balance < 0;
    line.cents = debt ? owed(balance) : balance;
    (debt ? sheet.debts : sheet.assets).push_back(std::move(line));
  }
  // Sorted before the entries are built, so the grouping receives its lines in display order.
  order_balance_sheet_lines(sheet.assets);
  order_balance_sheet_lines(sheet.debts);
  sheet.assets_cents = sum_cents(sheet.assets);
  sheet.debts_cents = sum_cents(sheet.debts);
  sheet.net_worth_cents =
      fin_core::money::saturate(static_cast<__int128>(sheet.assets_cents) - sheet.debts_cents);
  sheet.groups = group_balance_sheet(balance_sheet_entries(sheet.assets, sheet.debts));
  return sheet;
}

}  // namespace fin_app
