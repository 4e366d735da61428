#include "fin_app/books/recurring.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/dates.h"
#include "fin_app/lookups.h"
#include "fin_db/ledger.h"

namespace fin_app {
namespace {

using fin_core::Cents;
using fin_core::Day;

// |a - b| without overflow.
unsigned __int128 distance(std::int64_t a, std::int64_t b) {
  const __int128 d = static_cast<__int128>(a) - b;
  return static_cast<unsigned __int128>(d < 0 ? -d : d);
}

const recurring::Cadence& cadence_named(std::string_view name) {
  for (const auto& cadence : recurring::kCadences) {
    if (cadence.name == name) return cadence;
  }
  return recurring::kCadences[0];  // detect_cadence only gives names of the table
}

}  // namespace

namespace recurring {

std::int64_t median(std::span<const std::int64_t> values) {
  std::vector<std::int64_t> sorted(values.begin(), values.end());
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  return *middle;
}

std::optional<std::pair<std::string_view, std::int64_t>> detect_cadence(
    std::span<const std::pair<Day, Cents>> lines) {
  std::vector<Day> days;
  days.reserve(lines.size());
  for (const auto& line : lines) days.push_back(line.first);
  const std::vector<std::int64_t> gaps = day_gaps(days);
  if (gaps.empty()) return std::nullopt;
  const std::int64_t m = median(gaps);

  // Only a strictly nearer cadence moves on, so a tie keeps the shorter one.
  const Cadence* best = &kCadences[0];
  for (const Cadence& cadence : kCadences) {
    if (distance(m, cadence.days) < distance(m, best->days)) best = &cadence;
  }
  const auto tolerance = static_cast<unsigned __int128>(best->tolerance());
  if (distance(m, best->days) > tolerance) return std::nullopt;
  // Steadiness is measured from the median gap, not from the cadence's days.
  const auto steady = std::count_if(
      gaps.begin(), gaps.end(), [&](std::int64_t gap) { return distance(gap, m) <= tolerance; });
  if (static_cast<std::size_t>(steady) * 4 < gaps.size() * 3) return std::nullopt;
  return std::pair{best->name, best->times_per_year};
}

std::size_t count_near_typical(std::span<const Occurrence> occurrences, Cents typical) {
  const unsigned __int128 allowed = distance(typical, 0) * 3;
  return static_cast<std::size_t>(std::count_if(
      occurrences.begin(), occurrences.end(),
      [&](const Occurrence& o) { return distance(o.cents, typical) * 10 <= allowed; }));
}

}  // namespace recurring

std::vector<std::int64_t> day_gaps(std::span<const Day> days) {
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < days.size(); ++i) {
    gaps.push_back(fin_core::days_between(days[i - 1], days[i]));
  }
  return gaps;
}

std::vector<Cents> group_amounts(std::span<const recurring::Occurrence> occurrences) {
  std::vector<Cents> amounts;
  amounts.reserve(occurrences.size());
  for (const auto& o : occurrences) amounts.push_back(o.cents);
  return amounts;
}

void order_payee_occurrences(std::vector<recurring::Occurrence>& occurrences) {
  std::stable_sort(
      occurrences.begin(), occurrences.end(),
      [](const recurring::Occurrence& a, const recurring::Occurrence& b) { return a.day < b.day; });
}

void order_recurring_payees(std::vector<RecurringPayee>& payees) {
  std::stable_sort(payees.begin(), payees.end(),
                   [](const RecurringPayee& a, const RecurringPayee& b) {
                     const auto size_a = distance(a.yearly_cents, 0);
                     const auto size_b = distance(b.yearly_cents, 0);
                     if (size_a != size_b) return size_a > size_b;
                     return a.payee < b.payee;
                   });
}

std::expected<std::vector<RecurringPayee>, std::string> App::recurring(std::string_view from,
                                                                       std::string_view to) const {
  APP_ASSIGN_OR_RETURN(const Day first, parse_trimmed_day(from));
  APP_ASSIGN_OR_RETURN(const Day last, parse_trimmed_day(to));

  APP_ASSIGN_OR_RETURN(const auto lines, fin_db::ledger::txns_between(db_, first, last));
  std::unordered_set<std::int64_t> excluded;
  APP_ASSIGN_OR_RETURN(const auto netted, fin_db::ledger::netted_ids(db_));
  APP_ASSIGN_OR_RETURN(const auto refunds, fin_db::ledger::refund_ids(db_));
  APP_ASSIGN_OR_RETURN(const auto hidden, fin_db::ledger::hidden_ids(db_));
  extend_id_set(excluded, netted);
  extend_id_set(excluded, refunds);
  excluded.insert(hidden.begin(), hidden.end());
  APP_ASSIGN_OR_RETURN(const auto account_sides, fin_db::sides::account_sides(db_));
  APP_ASSIGN_OR_RETURN(const auto own_sides, fin_db::sides::txn_sides(db_));

  // Keyed by (payee words, money in): ascending words, money out before money in.
  std::map<std::pair<std::string, bool>, std::vector<recurring::Occurrence>> groups;
  for (const auto& line : lines) {
    std::string key = payee_words(line.payee);
    if (key.empty() || line.cents == 0 || excluded.contains(line.id) ||
        line.category == "Transfer") {
      continue;
    }
    fin_db::Side side = fin_db::Side::Personal;
    if (auto own = own_sides.find(line.id); own != own_sides.end()) {
      side = own->second;
    } else if (auto account = account_sides.find(line.account_id); account != account_sides.end()) {
      side = account->second;
    }
    groups[{std::move(key), line.cents > 0}].push_back(
        {line.payee, line.cents, line.day, side, line.category});
  }

  std::vector<RecurringPayee> found;
  for (auto& [key, occurrences] : groups) {
    if (occurrences.size() < 3) continue;
    order_payee_occurrences(occurrences);
    std::vector<std::pair<Day, Cents>> rhythm;
    rhythm.reserve(occurrences.size());
    for (const auto& o : occurrences) rhythm.emplace_back(o.day, o.cents);
    const auto cadence = recurring::detect_cadence(rhythm);
    if (!cadence) continue;
    const Cents typical = recurring::median(group_amounts(occurrences));
    if (recurring::count_near_typical(occurrences, typical) * 4 < occurrences.size() * 3) continue;

    const recurring::Occurrence& latest = occurrences.back();
    found.push_back(RecurringPayee{
        .payee = latest.payee,
        .cadence = std::string(cadence->first),
        .typical_cents = typical,
        .times_seen = occurrences.size(),
        .last_seen = fin_core::format_day(latest.day),
        .next_expected = fin_core::format_day(
            fin_core::add_days(latest.day, cadence_named(cadence->first).days)),
        .yearly_cents = fin_core::money::saturating_mul(typical, cadence->second),
        .side = std::string(latest.side.text()),
        .category = latest.category,
    });
  }
  order_recurring_payees(found);
  return found;
}

}  // namespace fin_app
