/*
 * Checks one calendar month of the ledger and keeps the list of closed months as JSON text in the
 * settings store. The check reads the month's rows, its totals, the accounts and the previous
 * month's rows, then gathers issues and a one-sentence summary without writing anything. Closing
 * runs that check first and refuses a month that has not ended, while reopening needs no such
 * test. Both take the month out of the partners' list as well, and both return a fresh check, so
 * the caller sees the state after the write.
 */
#include "fin_app/books/month_close.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/totals.h"
#include "fin_app/dates.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_core/days.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace {

using fin_core::Day;

constexpr std::string_view kClosedMonthsKey = "closed_months";
// Below this many rows an account's median says little, so the unusual-amount test skips the
// account.
constexpr std::size_t kUnusualMinRows = 5;
// Lowest threshold, 200 dollars, so that an account of small purchases does not flag every modest
// one.
constexpr std::uint64_t kUnusualFloorCents = 20'000;

// "October 2026"
[[nodiscard]] std::string month_label(Day day) {
  return fmt::format("{} {:04}", month_name(day), static_cast<int>(day.year()));
}

// "Oct 5"
[[nodiscard]] std::string short_day(Day day) {
  return fmt::format("{} {}", fin_core::month_abbrev(static_cast<unsigned>(day.month())),
                     static_cast<unsigned>(day.day()));
}

// Expects the totals in check to be filled in already. A net of exactly zero counts as kept, so
// only a negative net gets the "more than you earned" wording.
[[nodiscard]] std::string summary_sentence(const MonthClose& check, Day first) {
  const std::string label = month_label(first);
  if (check.count == 0) return fmt::format("Nothing was recorded for {}.", label);
  if (check.net_cents >= 0) {
    return fmt::format("{}: {} came in, {} went out, and you kept {}.", label,
                       whole_dollars(check.income_cents), whole_dollars(check.spending_cents),
                       whole_dollars(check.net_cents));
  }
  // whole_dollars takes the magnitude, so the net needs no negating.
  return fmt::format("{}: {} came in and {} went out, so you spent {} more than you earned.", label,
                     whole_dollars(check.income_cents), whole_dollars(check.spending_cents),
                     whole_dollars(check.net_cents));
}

[[nodiscard]] std::expected<void, std::string> write_closed_months(
    const fin_db::DbConnection& db, const std::vector<std::string>& months) {
  APP_TRY(fin_db::settings::set(db, kClosedMonthsKey, fin_json::json_to_text(months)));
  return {};
}

// A month this computer closes or reopens is its own: closed, it locks every line of it.
[[nodiscard]] std::expected<void, std::string> make_month_own(const fin_db::DbConnection& db,
                                                              std::string_view month) {
  // A missing list, a list that cannot be parsed and a list without this month all end in success
  // with no write. Only a real removal rewrites the setting.
  APP_ASSIGN_OR_RETURN(const auto noted, fin_db::settings::get(db, sync::kPartnersClosedMonths));
  if (!noted) return {};
  auto months = fin_json::json_from_text<std::vector<std::string>>(*noted);
  if (!months) return {};
  if (std::erase(*months, month) == 0) return {};
  APP_TRY(fin_db::settings::set(db, sync::kPartnersClosedMonths, fin_json::json_to_text(*months)));
  return {};
}

}  // namespace

std::vector<std::uint64_t> account_amounts_in_month(const std::vector<fin_db::ledger::Txn>& rows,
                                                    std::int64_t account_id) {
  std::vector<std::uint64_t> amounts;
  for (const auto& row : rows) {
    // The magnitude drops the sign, so money in and money out are measured on the same scale.
    if (row.account_id == account_id) amounts.push_back(cents_magnitude(row.cents));
  }
  return amounts;
}

// Sorts a copy for display; the stored list keeps the order in which months were closed.
std::expected<std::vector<std::string>, std::string> App::closed_months_sorted() const {
  APP_ASSIGN_OR_RETURN(auto months, closed_months());
  std::ranges::sort(months);
  return months;
}

std::expected<MonthClose, std::string> App::month_close_check(std::string_view month) const {
  // Every later step works from the parsed first day, and the result's month is formatted back
  // from it, so the stored key does not depend on how the caller wrote the month.
  APP_ASSIGN_OR_RETURN(const Day first, parse_month(month));
  const Day last = month_end(first);
  APP_ASSIGN_OR_RETURN(const auto rows, fin_db::ledger::txns_between(db_, first, last));
  APP_ASSIGN_OR_RETURN(const auto totals, period_totals(first, last, "month"));
  MonthClose check;
  // With no totals row the zero defaults stay, and the zero count selects the "Nothing was
  // recorded" summary.
  if (!totals.empty()) {
    check.income_cents = totals.front().income;
    check.spending_cents = totals.front().spending;
    check.net_cents = totals.front().net;
    check.count = totals.front().count;
  }
  APP_ASSIGN_OR_RETURN(const auto accounts_now, fin_db::ledger::account_balances(db_));
  // The previous month ends the day before this one starts: for March 2026 the range is February 1
  // to 28.
  APP_ASSIGN_OR_RETURN(const auto previous,
                       fin_db::ledger::txns_between(db_, previous_month_start(first),
                                                    fin_core::add_days(first, -1)));

  // A null category and an empty one both count as missing.
  const auto uncategorized = std::ranges::count_if(
      rows, [](const auto& row) { return !row.category || row.category->empty(); });
  if (uncategorized > 0) {
    const bool one = uncategorized == 1;
    check.issues.push_back(
        {"uncategorized", fmt::format("{} transaction{} still need{} a category.", uncategorized,
                                      one ? "" : "s", one ? "s" : "")});
  }
  const auto has_rows = [](const auto& list, std::int64_t id) {
    return std::ranges::any_of(list, [&](const auto& row) { return row.account_id == id; });
  };
  for (const auto& account : accounts_now) {
    // Only a change from active to silent is reported; an account without rows in both months
    // raises nothing.
    if (has_rows(previous, account.id) && !has_rows(rows, account.id)) {
      check.issues.push_back(
          {"quiet_account",
           fmt::format("{} had activity last month but none in this one. Is a statement missing?",
                       account.name)});
    }
  }
  for (const auto& account : accounts_now) {
    auto amounts = account_amounts_in_month(rows, account.id);
    if (amounts.size() < kUnusualMinRows) continue;
    // Sorting puts the median in the middle; with an even count, size / 2 picks the upper of the
    // two middle values.
    std::ranges::sort(amounts);
    // Four times a 64-bit magnitude can pass 64 bits, hence the 128-bit product. With amounts of
    // 1000, 2000, 3000, 4000 and 50000 cents, the median 3000 gives 12000, the floor raises the
    // threshold to 20000, and only the 50000 row is flagged.
    const unsigned __int128 four_median =
        static_cast<unsigned __int128>(amounts[amounts.size() / 2]) * 4;
    const unsigned __int128 threshold =
        std::max<unsigned __int128>(four_median, kUnusualFloorCents);
    for (const auto& row : rows) {
      if (row.account_id != account.id || cents_magnitude(row.cents) < threshold) continue;
      check.issues.push_back(
          {"unusual_amount",
           fmt::format("{} on {} in {} is much larger than usual ({}).", row.payee,
                       short_day(row.day), account.name, whole_dollars(row.cents))});
    }
  }
  check.summary = summary_sentence(check, first);
  APP_ASSIGN_OR_RETURN(check.closed, is_month_closed(first));
  // On the month's last day this is still false; it turns true the day after.
  check.finished = today() > last;
  check.month = format_month(first);
  return check;
}

std::expected<MonthClose, std::string> App::close_month(std::string_view month) {
  APP_ASSIGN_OR_RETURN(const MonthClose check, month_close_check(month));
  if (!check.finished) return std::unexpected(std::string("That month isn't over yet."));
  APP_ASSIGN_OR_RETURN(auto months, closed_months());
  // Closing a closed month again adds no duplicate, yet the partners' list is still updated below.
  if (std::ranges::find(months, check.month) == months.end()) {
    months.push_back(check.month);
    APP_TRY(write_closed_months(db_, months));
  }
  APP_TRY(make_month_own(db_, check.month));
  return month_close_check(month);
}

std::expected<MonthClose, std::string> App::reopen_month(std::string_view month) {
  APP_ASSIGN_OR_RETURN(const Day first, parse_month(month));
  const std::string key = format_month(first);
  APP_ASSIGN_OR_RETURN(auto months, closed_months());
  // Erasing a month that is not in the list is harmless, so reopening an open month succeeds.
  std::erase(months, key);
  APP_TRY(write_closed_months(db_, months));
  APP_TRY(make_month_own(db_, key));
  return month_close_check(month);
}

}  // namespace fin_app
