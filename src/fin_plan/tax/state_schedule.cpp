/*
 * Turns a state's starting income and filing status into its tax and taxable income. The status
 * first picks its amounts, and a state with income tables then leaves for a path of its own.
 * Otherwise the deduction, its phase-down, the bracket tax, recapture, minimum tax and credit
 * follow in that order, each working on the result of the one before. Thresholds are compared with
 * the income before deductions, while the brackets apply to what is left after them. Both figures
 * are held at zero or above.
 */
#include "fin_plan/tax/state_schedule.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string_view>

#include "fin_core/fatal.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan {

std::vector<tax::Bracket> scale_bracket_bounds(const std::vector<tax::Bracket>& brackets,
                                               const tax::state::StateRules& rules) {
  std::vector<tax::Bracket> scaled;
  scaled.reserve(brackets.size());
  for (const auto& [lower, rate] : brackets) {
    scaled.emplace_back(tax::round_cents(static_cast<double>(lower) * rules.joint_multiplier),
                        rate);
  }
  return scaled;
}

}  // namespace fin_plan

namespace fin_plan::tax::state {
namespace {

Cents not_below_zero(Cents value) {
  return std::max<Cents>(0, value);
}

// What each filing status takes of a state's rules.
struct StatusRules {
  // Points into the StateRules given to select, as tops does, so those rules must outlive this
  // object.
  const std::vector<Bracket>* brackets = nullptr;  // the schedule, unscaled
  bool scale_joint = false;  // joint filer without joint brackets, multiplier not 1.0
  Cents deduction = 0;
  const std::vector<Cents>* tops = nullptr;  // recapture thresholds, when the state has them
  Cents credit = 0;
  // Phase-down values, when the state has a phase-down.
  Cents start = 0;
  Cents end = 0;
  Cents floor = 0;
  Cents floor_fade = 0;
  std::string_view table_key;  // the key of the income tables
};

// Starts from the single filer's values and overrides what differs. Separate filers keep all the
// single amounts and change just the table key; heads replace brackets, deduction and floor where
// the state gives its own, and keep the single credit, tops, phase-down range and fade start.
StatusRules select(const StateRules& rules, FilingStatus filing) {
  StatusRules s;
  s.brackets = &rules.brackets;
  s.deduction = rules.std_single;
  s.credit = rules.credit_single;
  if (rules.recapture) s.tops = &rules.recapture->tops_single;
  if (rules.std_phase_down) {
    const StdPhaseDown& p = *rules.std_phase_down;
    s.start = p.start_single;
    s.end = p.end_single;
    s.floor = p.floor_single;
    s.floor_fade = p.floor_fade_single;
  }
  switch (filing) {
    case FilingStatus::single:
      s.table_key = "single";
      break;
    case FilingStatus::married_separate:
      s.table_key = "separate";
      break;
    case FilingStatus::head_of_household:
      s.table_key = "head";
      if (rules.head_brackets) s.brackets = &*rules.head_brackets;
      if (rules.std_head) s.deduction = *rules.std_head;
      if (rules.std_phase_down && rules.std_phase_down->floor_head) {
        s.floor = *rules.std_phase_down->floor_head;
      }
      break;
    case FilingStatus::married_joint:
      s.table_key = "joint";
      if (rules.joint_brackets) {
        s.brackets = &*rules.joint_brackets;
      } else {
        // At 1.0 scaling would change no bound, so the schedule is used in place without a copy.
        s.scale_joint = rules.joint_multiplier != 1.0;
      }
      s.deduction = rules.std_joint;
      s.credit = rules.credit_joint;
      // Replaces the single tops even when the joint list is empty, which turns recapture off for
      // joint filers.
      if (rules.recapture) s.tops = &rules.recapture->tops_joint;
      if (rules.std_phase_down) {
        const StdPhaseDown& p = *rules.std_phase_down;
        s.start = p.start_joint;
        s.end = p.end_joint;
        s.floor = p.floor_joint;
        s.floor_fade = p.floor_fade_joint;
      }
      break;
  }
  return s;
}

// The deduction after the phase-down toward a floor that may itself fade.
Cents phased_down(Cents deduction, const StatusRules& s, const StdPhaseDown& p, Cents income) {
  Cents floor = s.floor;
  // Fades the floor linearly to 0 over floor_fade_width. With a floor of 530,000 fading from
  // 33,345,000 over 12,500,000, an income of 36,470,000 is a quarter through, so 132,500 goes and
  // 397,500 stays.
  if (s.floor_fade > 0 && p.floor_fade_width > 0 && income > s.floor_fade) {
    const double faded = std::min(1.0, static_cast<double>(sub_cents(income, s.floor_fade)) /
                                           static_cast<double>(p.floor_fade_width));
    floor = sub_cents(floor, round_cents(static_cast<double>(floor) * faded));
  }
  // The second test also keeps the divisor below from being zero when start equals end.
  if (!(s.start < income && s.start < s.end)) return deduction;
  // A floor above the deduction must not raise it, so the lower of the two is the target.
  const Cents low = std::min(deduction, floor);
  if (income >= s.end) return low;
  const double fraction = static_cast<double>(sub_cents(income, s.start)) /
                          static_cast<double>(sub_cents(s.end, s.start));
  // Straight line from the deduction to low: 300,000 falling to 200,000 between 2,600,000 and
  // 3,550,000 is, at 2,790,000, a fifth of the way down, or 280,000.
  return sub_cents(deduction,
                   round_cents(static_cast<double>(sub_cents(deduction, low)) * fraction));
}

// The benefit of the lower bands taken back at high incomes.
Cents recaptured(Cents tax, const Recapture& r, const std::vector<Cents>& tops,
                 const std::vector<Bracket>& brackets, Cents income, Cents taxable) {
  if (income <= r.agi_over || tops.empty()) return tax;
  // The bracket tax is dropped here and all taxable income is charged at the last row's rate, so
  // the rows must end with the top rate.
  if (income > r.agi_full) {
    if (brackets.empty()) return 0;
    return round_cents(static_cast<double>(taxable) * brackets.back().second);
  }
  // k is the first top at or above the taxable amount, or n when all lie below it. The tops must
  // ascend for k - 1 to be the last one passed.
  const std::size_t n = tops.size();
  const auto k = static_cast<std::size_t>(
      std::find_if(tops.begin(), tops.end(), [&](Cents top) { return top >= taxable; }) -
      tops.begin());
  // What a flat rate on top would add to the bracket tax on that same amount. The rate is read one
  // cent below the top, to get the band that ends there and not the one that starts there; index n
  // reuses the last top with the rate of the band above it.
  const auto amount = [&](std::size_t j) {
    const Cents top = tops[std::min(j, n - 1)];
    const double rate = j < n ? brackets::marginal_rate(brackets, sub_cents(tops[j], 1))
                              : brackets::marginal_rate(brackets, tops[n - 1]);
    const Cents band_tax = top <= 0 ? 0 : bracket_tax(brackets, top);
    return sub_cents(round_cents(rate * static_cast<double>(top)), band_tax);
  };
  Cents gap = 0;
  double share = 0.0;
  const double width = static_cast<double>(r.phase_width);
  // Below the first top the flat tax is measured on the taxable amount itself, and its excess over
  // the bracket tax phases in from agi_over.
  if (k == 0) {
    const double rate = brackets::marginal_rate(brackets, sub_cents(tops[0], 1));
    const Cents flat = round_cents(rate * static_cast<double>(taxable));
    gap = not_below_zero(sub_cents(flat, tax));
    share = static_cast<double>(sub_cents(income, r.agi_over)) / width;
  } else {
    // Past a top, the amount for that top is added in full and just the step to the next amount
    // phases in, measured from the top passed.
    const Cents before = amount(k - 1);
    tax = add_cents(tax, before);
    gap = sub_cents(amount(k), before);
    share = static_cast<double>(sub_cents(income, tops[k - 1])) / width;
  }
  // The phase-in share is used with four decimals.
  share = std::round(std::clamp(share, 0.0, 1.0) * 10000.0) / 10000.0;
  return add_cents(tax, round_cents(share * static_cast<double>(gap)));
}

// Scans from the last row back, so rows must ascend by income. The strict comparison gives an
// income equal to a row's bound the row before it. With none below, the fallback is used if given,
// else the first row; a missing key is fatal even with a fallback.
template <class V>
V table_lookup(const AgiTable<V>& table, std::string_view key, Cents income,
               std::optional<V> when_none_below) {
  const auto found = table.find(std::string(key));
  if (found == table.end()) fin_core::fatal("no entry found for key");
  const auto& rows = found->second;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (it->first < income) return it->second;
  }
  if (when_none_below) return *when_none_below;
  if (rows.empty()) fin_core::fatal("index out of range: an empty income table");
  return rows.front().second;
}

// States whose law works from income tables: exemption, add-back, recapture and credit by
// income take the place of the deduction, recapture, minimum tax and credit steps.
StateTax table_path(const StateRules& rules, const StatusRules& s, Cents income,
                    Cents extra_deduction) {
  const AgiTables& tables = *rules.agi_tables;
  const Cents exemption = table_lookup<Cents>(tables.exemption, s.table_key, income, std::nullopt);
  const Cents taxable = not_below_zero(sub_cents(sub_cents(income, extra_deduction), exemption));
  Cents tax = taxable == 0 ? 0 : bracket_tax(*s.brackets, taxable);
  // Add-back and recapture are owed even when the exemption leaves nothing taxable.
  tax = add_cents(tax, table_lookup<Cents>(tables.addback, s.table_key, income, std::nullopt));
  tax = add_cents(tax, table_lookup<Cents>(tables.recapture, s.table_key, income, std::nullopt));
  // The credit is a share of the tax including both additions. The fallback of 1.0 forgives
  // everything at or below the first row's income.
  const double credit = table_lookup<double>(tables.credit, s.table_key, income, 1.0);
  tax = sub_cents(tax, round_cents(static_cast<double>(tax) * credit));
  return {not_below_zero(tax), taxable};
}

}  // namespace

void PrintTo(const StateTax& value, std::ostream* out) {
  *out << "(" << value.tax << ", " << value.taxable << ")";
}

Cents bracket_tax(const std::vector<Bracket>& brackets, Cents taxable) {
  return brackets::schedule_tax(brackets, 0, taxable);
}

StateTax state_tax_of(const StateRules& rules, FilingStatus filing, Cents income,
                      Cents extra_deduction) {
  if (rules.kind == StateTaxKind::none) return {};
  const StatusRules s = select(rules, filing);
  if (rules.agi_tables) return table_path(rules, s, income, extra_deduction);

  Cents deduction = s.deduction;
  if (rules.exemption_steps) {
    const auto& steps = *rules.exemption_steps;
    // The step replaces the standard deduction: the first bound at or above the income decides,
    // and above the last bound there is none.
    const auto step = std::find_if(steps.begin(), steps.end(),
                                   [&](const AmountPair& pair) { return pair.first >= income; });
    deduction = step == steps.end() ? 0 : step->second;
    if (filing == FilingStatus::married_joint) deduction = mul_cents(deduction, 2);
  }
  if (rules.std_phase_down) deduction = phased_down(deduction, s, *rules.std_phase_down, income);

  const Cents taxable = not_below_zero(sub_cents(sub_cents(income, extra_deduction), deduction));
  // Declared out here because the reference below may bind to it and is used until recapture is
  // done.
  std::vector<Bracket> scaled;
  if (s.scale_joint) scaled = scale_bracket_bounds(rules.brackets, rules);
  const std::vector<Bracket>& brackets = s.scale_joint ? scaled : *s.brackets;

  Cents tax = 0;
  if (taxable > 0) {
    tax = bracket_tax(brackets, taxable);
    // select sets tops whenever the state has recapture, so the dereference holds.
    if (rules.recapture)
      tax = recaptured(tax, *rules.recapture, *s.tops, brackets, income, taxable);
  }
  // Outside the taxable test on purpose of order: the minimum is a share of the whole income and
  // is due even when deductions leave nothing taxable. The credit comes off afterwards and can
  // take the tax below this minimum.
  if (rules.agi_floor_tax && income > rules.agi_floor_tax->agi_over) {
    tax = std::max(tax, round_cents(static_cast<double>(income) * rules.agi_floor_tax->rate));
  }
  tax = not_below_zero(sub_cents(tax, s.credit));
  return {tax, taxable};
}

std::optional<StateTax> state_tax(const StateTaxYear& data, std::string_view code,
                                  FilingStatus filing, Cents income, Cents extra_deduction) {
  const StateRules* rules = data.get(code);
  if (rules == nullptr) return std::nullopt;
  return state_tax_of(*rules, filing, income, extra_deduction);
}

}  // namespace fin_plan::tax::state
