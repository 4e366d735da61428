#pragma once

// The weekly recap of the week that ended (spending against the week before, the coming bills,
// the month's budget and up to three money moves), the Monday notice settings, and the list
// steps the recap is built from, with the records' JSON forms. Include this only where the
// records are built or written.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_json/record.h"

namespace fin_app {

struct DebtRow;
struct RecurringPayee;
struct TxnView;

// A bill expected in the coming days: its usual amount as a positive number.
struct RecapItem {
  std::string payee;
  fin_core::Cents cents = 0;
  std::string day;  // "%Y-%m-%d"

  bool operator==(const RecapItem&) const = default;
};

// This month's overall budget against what was spent, and how much of the month has gone.
struct RecapBudget {
  fin_core::Cents spent_cents = 0;
  fin_core::Cents budget_cents = 0;
  std::int64_t month_gone_pct = 0;

  bool operator==(const RecapBudget&) const = default;
};

// One concrete suggestion with what it is worth in a year, and the page to act on it.
struct RecapMove {
  // "fees", "price_rise", "debt_vs_cash" or "employer_match"; "household_unreadable" leads the
  // moves, beside at most 3 others, when the household could not be read
  std::string kind;
  std::string text;
  fin_core::Cents yearly_cents = 0;
  std::string page;  // "Transactions", "Overview" or "Retirement"

  bool operator==(const RecapMove&) const = default;
};

struct WeeklyRecap {
  std::string week_of;  // the recap week's Monday, "%Y-%m-%d"
  fin_core::Cents spent_cents = 0;
  fin_core::Cents prior_week_cents = 0;
  std::vector<RecapItem> bills;  // at most 5
  std::optional<RecapBudget> budget;
  std::vector<RecapMove> moves;  // at most 3, largest yearly value first (see RecapMove::kind)
  bool seen = false;

  bool operator==(const WeeklyRecap&) const = default;
};

// The Monday notice, stored under "recap.notice".
struct RecapNotice {
  bool on = false;
  std::string email;                     // trimmed; may be empty
  std::optional<std::string> last_sent;  // the week of the last notice the service sent
  bool confirmed = false;                // the service has confirmed the address

  bool operator==(const RecapNotice&) const = default;
};

// A notice that is due: where it goes, and the recap week it announces.
struct DueNotice {
  std::string email;
  std::string week;  // "%Y-%m-%d"

  bool operator==(const DueNotice&) const = default;
};

inline constexpr std::size_t kRecapBills = 5;
inline constexpr std::size_t kRecapMoves = 3;

// The Monday of the week before the day's own week (weeks run Monday to Sunday).
[[nodiscard]] fin_core::Day recap_week_of(fin_core::Day today);

// --- List steps --------------------------------------------------------------------------------

// The outflows expected from today up to six days ahead, as bills, in the recurring list's
// order; a next-expected text that is not a day drops the payee.
[[nodiscard]] std::vector<RecapItem> bills_due_this_week(std::vector<RecurringPayee> payees,
                                                         fin_core::Day today);
// Day ascending as text; bills of one day keep their order.
void order_recap_bills(std::vector<RecapItem>& bills);
// The money out of the rows (Transfer left out) whose payee and memo speak of a bank fee.
[[nodiscard]] fin_core::Cents bank_fees_total(const std::vector<TxnView>& rows);
// The charges of one payee (exact text) as (day, amount out), in row order.
[[nodiscard]] std::vector<std::pair<std::string, fin_core::Cents>> payee_outflows(
    const std::vector<TxnView>& rows, std::string_view payee);
// Day ascending, then amount ascending.
void order_payee_outflows(std::vector<std::pair<std::string, fin_core::Cents>>& charges);
// The "price_rise" move of a monthly or yearly outflow whose charges (three or more) rose from
// the oldest to the newest by at least $1 and at least a tenth.
[[nodiscard]] std::optional<RecapMove> price_rise_move(
    const RecurringPayee& payee, std::vector<std::pair<std::string, fin_core::Cents>> charges);
// Of the debts with terms at 10% or more that still owe, the highest rate; a later debt wins
// a tie. None when no debt qualifies.
[[nodiscard]] std::optional<DebtRow> highest_rate_debt(std::vector<DebtRow> debts);
// Largest yearly value first; equal values keep the order they were collected in.
void order_recap_moves(std::vector<RecapMove>& moves);
// A rate in basis points as percent in its shortest decimal form: 2499 "24.99", 1250 "12.5".
[[nodiscard]] std::string percent_text(std::int64_t basis_points);

// --- JSON forms ----------------------------------------------------------------------------------

inline auto json_record(fin_json::Tag<RecapItem>) {
  using namespace fin_json::fields;
  return fin_json::record<RecapItem>("RecapItem", required("payee", &RecapItem::payee),
                                     required("cents", &RecapItem::cents),
                                     required("day", &RecapItem::day));
}

inline auto json_record(fin_json::Tag<RecapBudget>) {
  using namespace fin_json::fields;
  using B = RecapBudget;
  return fin_json::record<B>("RecapBudget", required("spentCents", &B::spent_cents),
                             required("budgetCents", &B::budget_cents),
                             required("monthGonePct", &B::month_gone_pct));
}

inline auto json_record(fin_json::Tag<RecapMove>) {
  using namespace fin_json::fields;
  using M = RecapMove;
  return fin_json::record<M>("RecapMove", required("kind", &M::kind), required("text", &M::text),
                             required("yearlyCents", &M::yearly_cents), required("page", &M::page));
}

inline auto json_record(fin_json::Tag<WeeklyRecap>) {
  using namespace fin_json::fields;
  using W = WeeklyRecap;
  return fin_json::record<W>(
      "WeeklyRecap", required("weekOf", &W::week_of), required("spentCents", &W::spent_cents),
      required("priorWeekCents", &W::prior_week_cents), required("bills", &W::bills),
      optional("budget", &W::budget), required("moves", &W::moves), required("seen", &W::seen));
}

inline auto json_record(fin_json::Tag<RecapNotice>) {
  using namespace fin_json::fields;
  using N = RecapNotice;
  return fin_json::record<N>("RecapNotice", required("on", &N::on), required("email", &N::email),
                             optional("lastSent", &N::last_sent),
                             defaulted("confirmed", &N::confirmed));
}

inline auto json_record(fin_json::Tag<DueNotice>) {
  using namespace fin_json::fields;
  return fin_json::record<DueNotice>("DueNotice", required("email", &DueNotice::email),
                                     required("week", &DueNotice::week));
}

}  // namespace fin_app
