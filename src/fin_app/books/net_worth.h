#pragma once

// The month-by-month net worth from the books, the months entered by hand and the reader of
// pasted month figures. Include this only where the records are built, written or read.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <optional>
#include <vector>

#include "fin_app/books/owners.h"
#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_json/record.h"

namespace fin_app {

// One month whose net worth the household entered ("YYYY-MM").
struct PastBalance {
  std::string month;
  fin_core::Cents net_worth_cents = 0;

  bool operator==(const PastBalance&) const = default;
};

// One month of the history; recorded when the figure is an entered one. The page's reply always
// writes "recorded"; the assistant's reply value leaves it out when false.
struct NetWorthPoint {
  std::string month;
  fin_core::Cents net_worth_cents = 0;
  bool recorded = false;

  bool operator==(const NetWorthPoint&) const = default;
};

struct PastBalanceImport {
  std::int64_t added = 0;
  std::int64_t replaced = 0;
  std::vector<std::string> problems;
  std::vector<PastBalance> entries;

  bool operator==(const PastBalanceImport&) const = default;
};

// One entry per month (the last line for a month wins), in month order; one message per line
// that could not be used, in line order.
struct ParsedPastBalances {
  std::vector<std::pair<std::string, fin_core::Cents>> entries;
  std::vector<std::string> problems;
};

inline constexpr std::uint32_t kMaxHistoryMonths = 120;
inline constexpr std::size_t kMaxPastBalances = 1200;
inline constexpr fin_core::Cents kPastBalanceLimitCents = 10'000'000'000'000;

// Never fails as a whole: every unusable line becomes a message. Only today's year and month
// are used, to refuse months still to come.
[[nodiscard]] ParsedPastBalances parse_past_balances(std::string_view text, fin_core::Day today);
[[nodiscard]] inline ParsedPastBalances parse_past_balances_text(std::string_view text,
                                                                 fin_core::Day today) {
  return parse_past_balances(text, today);
}

// Removes every entry read so far for the month key, so that the line being read replaces
// them: the last line of a month wins.
void drop_month_entries(std::vector<std::pair<std::string, fin_core::Cents>>& entries,
                        std::string_view month_key);
// Stable by month text.
void order_past_balances(std::vector<PastBalance>& list);
// Removes every entry of the month, byte for byte.
void drop_past_balance(std::vector<PastBalance>& list, std::string_view month);
// The compact JSON array stored under "past_balances".
[[nodiscard]] std::string serialize_past_balance_list(const std::vector<PastBalance>& list);

inline auto json_record(fin_json::Tag<PastBalance>) {
  using namespace fin_json::fields;
  using P = PastBalance;
  return fin_json::record<P>("PastBalance", required("month", &P::month),
                             required("netWorthCents", &P::net_worth_cents));
}

inline auto json_record(fin_json::Tag<NetWorthPoint>) {
  using namespace fin_json::fields;
  using P = NetWorthPoint;
  return fin_json::record<P>("NetWorthPoint", required("month", &P::month),
                             required("netWorthCents", &P::net_worth_cents),
                             required("recorded", &P::recorded).skip_in_value_if_empty());
}

inline auto json_record(fin_json::Tag<PastBalanceImport>) {
  using namespace fin_json::fields;
  using P = PastBalanceImport;
  return fin_json::record<P>("PastBalanceImport", required("added", &P::added),
                             required("replaced", &P::replaced),
                             required("problems", &P::problems),
                             required("entries", &P::entries));
}

// --- The net worth series -------------------------------------------------------------------

inline constexpr std::uint32_t kMaxSeriesPeriods = 260;

// One period of the series; balances are taken at end.
struct NetWorthPeriod {
  std::string period;
  std::string end;
  std::vector<fin_core::Cents> assets;  // six asset classes
  std::vector<fin_core::Cents> debts;   // three debt classes, owed as positive
  fin_core::Cents assets_cents = 0;
  fin_core::Cents debts_cents = 0;
  fin_core::Cents net_worth_cents = 0;
  fin_core::Cents change_cents = 0;
  fin_core::Cents income_cents = 0;
  fin_core::Cents spending_cents = 0;

  bool operator==(const NetWorthPeriod&) const = default;
};

// One account with its balance at the end of each reported period.
struct NetWorthLine {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  bool owed = false;
  std::int64_t class_index = 0;
  std::vector<fin_core::Cents> values;

  bool operator==(const NetWorthLine&) const = default;
};

struct NetWorthSeries {
  std::string grain;
  std::vector<std::string> asset_classes;
  std::vector<std::string> debt_classes;
  std::vector<NetWorthPeriod> periods;
  std::vector<NetWorthLine> accounts;
  std::optional<std::string> first_day;
  std::vector<OwnerChoice> owners;
  bool business = false;

  bool operator==(const NetWorthSeries&) const = default;
};

// Largest magnitude of the last value first, then by name.
void sort_net_worth_rows(std::vector<NetWorthLine>& rows);

inline auto json_record(fin_json::Tag<NetWorthPeriod>) {
  using namespace fin_json::fields;
  using P = NetWorthPeriod;
  return fin_json::record<P>(
      "NetWorthPeriod", required("period", &P::period), required("end", &P::end),
      required("assets", &P::assets), required("debts", &P::debts),
      required("assetsCents", &P::assets_cents), required("debtsCents", &P::debts_cents),
      required("netWorthCents", &P::net_worth_cents), required("changeCents", &P::change_cents),
      required("incomeCents", &P::income_cents), required("spendingCents", &P::spending_cents));
}

inline auto json_record(fin_json::Tag<NetWorthLine>) {
  using namespace fin_json::fields;
  using L = NetWorthLine;
  return fin_json::record<L>("NetWorthLine", required("id", &L::id), required("name", &L::name),
                             required("kind", &L::kind), required("owed", &L::owed),
                             required("class", &L::class_index), required("values", &L::values));
}

inline auto json_record(fin_json::Tag<NetWorthSeries>) {
  using namespace fin_json::fields;
  using S = NetWorthSeries;
  return fin_json::record<S>(
      "NetWorthSeries", required("grain", &S::grain), required("assetClasses", &S::asset_classes),
      required("debtClasses", &S::debt_classes), required("periods", &S::periods),
      required("accounts", &S::accounts), optional("firstDay", &S::first_day),
      required("owners", &S::owners), required("business", &S::business));
}

}  // namespace fin_app
