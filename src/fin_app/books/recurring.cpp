#include "fin_app/books/recurring.h"

#include <algorithm>
#include <unordered_map>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/dates.h"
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

// Lets a map keyed by std::string be searched with a std::string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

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

std::size_t count_near_typical(std::span<const Cents> amounts, Cents typical) {
  const unsigned __int128 allowed = distance(typical, 0) * 3;
  return static_cast<std::size_t>(std::count_if(amounts.begin(), amounts.end(), [&](Cents cents) {
    return distance(cents, typical) * 10 <= allowed;
  }));
}

std::size_t count_near_typical(std::span<const Occurrence> occurrences, Cents typical) {
  return count_near_typical(group_amounts(occurrences), typical);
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

  // One payee's lines of one sign, as they stream in by day. What a stable sort by day would put
  // last is the last line read on the group's latest day, so that line is kept as it comes; the
  // days are in order unless a stored day text sorts apart from the day it names.
  struct Group {
    std::vector<std::pair<Day, Cents>> rhythm;
    bool in_order = true;
    Day latest_day;
    std::string payee;
    std::optional<std::string> category;
    std::optional<fin_db::Side> own_side;
    std::int64_t account_id = 0;
  };
  constexpr std::size_t kNoWords = static_cast<std::size_t>(-1);
  // Keys are told apart by their words; group 2k is key k's money out, 2k + 1 its money in. The
  // words of a payee text beyond ASCII are worked out once per text.
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> key_of_words;
  std::unordered_map<std::string, std::size_t> key_of_other_payee;
  std::string words;  // one buffer for every line's words
  std::vector<std::string> keys;
  std::vector<Group> groups;
  const auto take = [&](fin_db::ledger::RecurringLine& line) {
    const auto key_of = [&](std::string_view text) {
      if (text.empty()) return kNoWords;
      auto entry = key_of_words.find(text);
      if (entry == key_of_words.end()) {
        entry = key_of_words.emplace(std::string(text), keys.size()).first;
        keys.push_back(entry->first);
        groups.resize(2 * keys.size());
      }
      return entry->second;
    };
    std::size_t key = kNoWords;
    if (ascii_payee_words(line.payee, words)) {
      key = key_of(words);
    } else {
      auto known = key_of_other_payee.find(line.payee);
      if (known == key_of_other_payee.end()) {
        known = key_of_other_payee.emplace(line.payee, key_of(payee_words(line.payee))).first;
      }
      key = known->second;
    }
    if (key == kNoWords) return;
    Group& group = groups[2 * key + (line.cents > 0 ? 1 : 0)];
    const bool first_line = group.rhythm.empty();
    if (!first_line && line.day < group.rhythm.back().first) group.in_order = false;
    group.rhythm.emplace_back(line.day, line.cents);
    if (first_line || !(line.day < group.latest_day)) {
      group.latest_day = line.day;
      group.payee = std::move(line.payee);
      group.category = std::move(line.category);
      group.own_side = line.side;
      group.account_id = line.account_id;
    }
  };
  APP_TRY(fin_db::ledger::each_recurring_line(db_, first, last, take));
  APP_ASSIGN_OR_RETURN(const auto account_sides, fin_db::sides::account_sides(db_));

  // Ascending words, money out before money in, as the list was always built.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].rhythm.size() >= 3) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (a / 2 != b / 2) return keys[a / 2] < keys[b / 2];
    return a < b;
  });

  std::vector<RecurringPayee> found;
  std::vector<Cents> amounts;
  for (const std::size_t index : order) {
    Group& group = groups[index];
    auto& rhythm = group.rhythm;
    if (!group.in_order) {
      std::stable_sort(rhythm.begin(), rhythm.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    const auto cadence = recurring::detect_cadence(rhythm);
    if (!cadence) continue;
    amounts.clear();
    for (const auto& [day, cents] : rhythm) amounts.push_back(cents);
    const Cents typical = recurring::median(amounts);
    if (recurring::count_near_typical(amounts, typical) * 4 < rhythm.size() * 3) continue;

    fin_db::Side side = fin_db::Side::Personal;
    if (group.own_side) {
      side = *group.own_side;
    } else if (auto account = account_sides.find(group.account_id);
               account != account_sides.end()) {
      side = account->second;
    }
    found.push_back(RecurringPayee{
        .payee = std::move(group.payee),
        .cadence = std::string(cadence->first),
        .typical_cents = typical,
        .times_seen = rhythm.size(),
        .last_seen = fin_core::format_day(group.latest_day),
        .next_expected = fin_core::format_day(
            fin_core::add_days(group.latest_day, cadence_named(cadence->first).days)),
        .yearly_cents = fin_core::money::saturating_mul(typical, cadence->second),
        .side = std::string(side.text()),
        .category = std::move(group.category),
    });
  }
  order_recurring_payees(found);
  return found;
}

}  // namespace fin_app
