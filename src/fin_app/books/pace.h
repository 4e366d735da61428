#pragma once

// The sums behind the spending pace, needs and wants, budgets scaled to other periods, the
// group totals of the balance sheet and a loan's monthly payment.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/grain.h"
#include "fin_core/money.h"

namespace fin_db {
class DbConnection;
}

namespace fin_app {

using fin_core::Cents;

// This month's spending so far beside last month's, spending counted positive.
struct SpendingPace {
  std::string this_month;        // first day of the month of today, "%Y-%m-%d"
  std::string last_month;        // first day of the month before
  std::vector<Cents> this_days;  // running totals from the 1st through today
  std::vector<Cents> last_days;  // running totals of every day of last month
  Cents this_total = 0;
  Cents last_same_day = 0;  // last month's running total at this month's last position
  Cents last_total = 0;

  bool operator==(const SpendingPace&) const = default;
};

class App;

// One running total of spending per calendar day from first through last, both included: a day
// without spending, or whose refunds outweigh it, adds 0, so the totals never fall. Empty when
// last is before first; "bad date" for a day the calendar cannot hold.
[[nodiscard]] std::expected<std::vector<Cents>, std::string> cumulative_daily_spending(
    const fin_db::DbConnection& db, fin_core::Day first, fin_core::Day last);
// The same over the App's books; the caller holds the App's lock.
[[nodiscard]] std::expected<std::vector<Cents>, std::string> cumulative_daily_spending(
    const App& app, fin_core::Day first, fin_core::Day last);

// --- Needs and wants ------------------------------------------------------------------------

// Whether a category's name reads as a need (housing, utilities, groceries, insurance ...):
// any of the need keywords inside its lower-cased name.
[[nodiscard]] bool looks_like_need(std::string_view category);
[[nodiscard]] inline bool guess_need(std::string_view category) {
  return looks_like_need(category);
}

// One spending category of the needs-and-wants view.
struct NeedRow {
  std::string category;
  Cents annual_cents = 0;
  bool need = false;
  bool guessed = false;  // need comes from the name, not from the user's own mark

  bool operator==(const NeedRow&) const = default;
};

// One row per category total, in category order: the total scaled from its months to a year
// (rounded half up; 0 months counts as 1), and the user's mark where one is stored, else the
// guess from the name.
[[nodiscard]] std::vector<NeedRow> needs_wants_rows(const std::map<std::string, Cents>& totals,
                                                    std::int64_t months,
                                                    const std::map<std::string, bool>& marks);

// --- Budgets for other periods --------------------------------------------------------------

// A monthly amount scaled to the grain over the 4,800 months of 400 years, rounded half up:
// a week of 60,000 is 13,799, a quarter is three months, a year twelve.
[[nodiscard]] Cents prorate_monthly(Cents monthly, fin_core::Grain grain);
// As above for a grain name; "unknown grain {}" for any other text.
[[nodiscard]] std::expected<Cents, std::string> prorate_monthly(Cents monthly,
                                                                std::string_view grain);
[[nodiscard]] inline Cents scale_monthly_budget(Cents monthly, fin_core::Grain grain) {
  return prorate_monthly(monthly, grain);
}
[[nodiscard]] inline std::expected<Cents, std::string> scale_monthly_budget(
    Cents monthly, std::string_view grain) {
  return prorate_monthly(monthly, grain);
}

// --- Balance sheet groups -------------------------------------------------------------------

struct BalanceSheetEntry {
  std::string name;
  std::optional<std::string> group;
  Cents cents = 0;
  bool debt = false;
};

struct BalanceSheetGroup {
  std::string name;
  Cents assets_cents = 0;
  Cents debts_cents = 0;
  Cents net_cents = 0;
  std::vector<std::string> accounts;  // the lines' names in their given order

  bool operator==(const BalanceSheetGroup&) const = default;
};

inline constexpr std::string_view kNotInAGroup = "Not in a group";

// Empty when no line has a group; else one entry per group, highest net first (equal nets by
// name), lines without a group gathered last under "Not in a group".
[[nodiscard]] std::vector<BalanceSheetGroup> group_balance_sheet(
    const std::vector<BalanceSheetEntry>& lines);
[[nodiscard]] inline std::vector<BalanceSheetGroup> balance_sheet_groups(
    const std::vector<BalanceSheetEntry>& lines) {
  return group_balance_sheet(lines);
}

// --- Loans ----------------------------------------------------------------------------------

// The level payment that repays balance over months at the yearly rate, rounded up to the
// cent; none for no months.
[[nodiscard]] std::optional<Cents> monthly_payment(Cents balance, std::int64_t rate_bp,
                                                   std::int64_t months);
[[nodiscard]] inline std::optional<Cents> loan_monthly_payment(Cents balance, std::int64_t rate_bp,
                                                               std::int64_t months) {
  return monthly_payment(balance, rate_bp, months);
}

}  // namespace fin_app
