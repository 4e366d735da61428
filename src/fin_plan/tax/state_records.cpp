/*
 * Works out how much retirement income, Social Security and military pay a state leaves untaxed,
 * and how much federal tax it lets a filer deduct. The methods read their rule record and the
 * year's figures and change neither. year_exclusion adds a faded base, a household part and a
 * public-pension part, which must agree on who counts the public pension. Amounts are whole cents;
 * negative inputs are mostly raised to 0, and shares are applied in floating point and rounded
 * back.
 */
#include "fin_plan/tax/state_records.h"

#include <algorithm>
#include <cmath>

#include "fin_plan/tax/rounding.h"

namespace fin_plan::tax::state {
namespace {

Cents not_below_zero(Cents value) {
  return std::max<Cents>(0, value);
}

// One person of the age is enough for the household. With no ages the answer is false, even for an
// age of 0.
bool anyone_aged(std::span<const std::int32_t> ages, std::int32_t age) {
  return std::any_of(ages.begin(), ages.end(), [&](std::int32_t a) { return a >= age; });
}

// Years of 0 or less are passed over, so they do not count as a very early birth. The limit year
// itself is not before it.
bool anyone_born_before(std::span<const std::int32_t> birth_years, std::int32_t year) {
  return std::any_of(birth_years.begin(), birth_years.end(),
                     [&](std::int32_t born) { return born > 0 && born < year; });
}

// The number of people, counted as 1 where a division or a multiple needs it.
Cents people_at_least_one(std::size_t count) {
  return std::max<Cents>(1, static_cast<Cents>(count));
}

// amount x numerator / denominator in integer arithmetic, the product first, in 128 bits.
Cents scale_whole(Cents amount, Cents numerator, Cents denominator) {
  // Widening one factor before multiplying keeps the product from overflowing. The division drops
  // the fraction, so 100 x 1 / 3 gives 33, and the denominator must not be 0.
  const auto product = static_cast<__int128>(amount) * numerator;
  return static_cast<Cents>(product / denominator);
}

}  // namespace

// Picks the entry with the highest age that the person has reached, in whatever order the list is.
// With caps from 55 and 65, age 60 gets the first, 65 the second and 50 none; of two equal ages
// the later entry wins.
const AgeCap* matching_age_cap(std::span<const AgeCap> caps, std::int32_t age) {
  const AgeCap* best = nullptr;
  for (const AgeCap& entry : caps) {
    if (entry.age > age) continue;
    if (best == nullptr || entry.age >= best->age) best = &entry;
  }
  return best;
}

double IncomeStep::share(FilingStatus status) const {
  switch (status) {
    case FilingStatus::married_joint:
      return joint;
    case FilingStatus::married_separate:
      return separate;
    case FilingStatus::single:
    case FilingStatus::head_of_household:
      break;
  }
  return single;
}

// Takes the first step that reaches the income, bound included, so the steps must be in ascending
// order. Null means the income lies above them all.
const IncomeStep* matching_income_step(std::span<const IncomeStep> steps, Cents income) {
  for (const IncomeStep& step : steps) {
    if (step.to >= income) return &step;
  }
  return nullptr;
}

// --- Retirement exclusion -----------------------------------------------------------------------

Cents RetirementExclusion::base_exclusion(const RetirementYear& year) const {
  const bool of_age = anyone_aged(year.ages, min_age);
  Cents pension = not_below_zero(year.pension);
  Cents distributions = not_below_zero(year.distributions);
  if (public_pension_full || public_pension_cap > 0) {
    // Public pensions then belong to the public-pension part alone.
    pension -= std::min(pension, not_below_zero(year.public_pension));
  }

  Cents full = 0;
  // Amounts excluded in full are set to 0 in their source, so the capped part below cannot count
  // them again. Below the age, pension_full helps only with pension_any_age, and distributions
  // stay under the caps.
  if (!pension_full) {
    if (distributions_full && of_age) {
      full = distributions;
      distributions = 0;
    }
  } else if (!of_age) {
    if (pension_any_age) {
      full = pension;
      pension = 0;
    }
  } else if (distributions_full) {
    full = add_cents(pension, distributions);
    pension = distributions = 0;
  } else {
    full = pension;
    pension = 0;
  }

  Cents room = 0;
  for (const std::int32_t age : year.ages) {
    // The caps of all people go into one pool: two people with a cap of 2000 each give 4000,
    // whoever received the income.
    if (const AgeCap* entry = matching_age_cap(caps, age)) room = add_cents(room, entry->cap);
  }
  // The reductions shrink the capped room, never the fully excluded part. Flooring after each one
  // keeps the room from going negative.
  if (less_social_security) room = not_below_zero(sub_cents(room, year.gross_ss));
  if (less_ss_subtracted) room = not_below_zero(sub_cents(room, year.ss_subtracted));
  room = not_below_zero(sub_cents(room, year.military_for_caps));

  const Cents eligible = pension_only ? pension : add_cents(pension, distributions);
  return not_below_zero(add_cents(full, std::min(eligible, room)));
}

Cents RetirementExclusion::faded(Cents base, FilingStatus status,
                                 const RetirementYear& year) const {
  if (!phaseout) return base;
  const Cents start =
      status == FilingStatus::married_joint ? phaseout->start_joint : phaseout->start_single;
  // The dollar form takes off one cent for each cent of income without Social Security above the
  // start. The other form below uses AGI and fades by share.
  if (phaseout->dollar) {
    const Cents over = not_below_zero(sub_cents(year.income_less_ss, start));
    return not_below_zero(sub_cents(base, over));
  }
  // A width below 2 becomes 1, which avoids a division by 0. With a base of 1000, a width of 100
  // and AGI 25 over the start, a quarter is gone and 750 remains.
  const Cents width = phaseout->width < 2 ? 1 : phaseout->width;
  const double over = static_cast<double>(not_below_zero(sub_cents(year.agi, start)));
  const double gone = std::min(1.0, over / static_cast<double>(width));
  return round_cents(static_cast<double>(base) * (1.0 - gone));
}

Cents RetirementExclusion::household_part(FilingStatus status, const RetirementYear& year) const {
  if (!household) return 0;
  const HouseholdCap& cap = *household;
  if (!anyone_aged(year.ages, cap.min_age)) return 0;

  // Separate filers get their own cap but share the single AGI limit.
  Cents limit = cap.agi_limit_single;
  Cents amount = cap.cap_single;
  if (status == FilingStatus::married_joint) {
    limit = cap.agi_limit_joint;
    amount = cap.cap_joint;
  } else if (status == FilingStatus::married_separate) {
    amount = cap.cap_separate;
  }
  if (limit > 0 && year.agi > limit) return 0;

  Cents pensions = not_below_zero(year.pension);
  // public_pension_part gives these people their whole public pension, so it is removed here to
  // keep it from being excluded twice.
  if (public_pension_full_born_before > 0 &&
      anyone_born_before(year.birth_years, public_pension_full_born_before)) {
    pensions -= std::min(pensions, not_below_zero(year.public_pension));
  }
  const Cents counted =
      cap.pension_only ? pensions : add_cents(pensions, not_below_zero(year.distributions));
  const Cents capped = std::min(amount, counted);

  // Up to full_to, bound included, the capped amount counts whole; above it the matching step's
  // share applies to the amount after the cap. Past the last step nothing is left.
  if (year.income_less_ss <= cap.full_to) return capped;
  const IncomeStep* step = matching_income_step(cap.steps, year.income_less_ss);
  if (step == nullptr) return 0;
  return round_cents(step->share(status) * static_cast<double>(capped));
}

Cents RetirementExclusion::public_pension_part(const RetirementYear& year) const {
  // The public part cannot exceed the total pension, even if the inputs disagree.
  const Cents part = std::min(not_below_zero(year.pension), not_below_zero(year.public_pension));
  if (public_pension_full) return part;
  if (public_pension_full_born_before > 0 &&
      anyone_born_before(year.birth_years, public_pension_full_born_before)) {
    return part;
  }
  if (public_pension_cap <= 0) return 0;
  // An empty age list still counts as one person, so the cap does not become 0.
  const Cents room = mul_cents(public_pension_cap, people_at_least_one(year.ages.size()));
  Cents result = std::min(room, part);
  if (public_less_ss_subtracted) result = sub_cents(result, year.ss_subtracted);
  return not_below_zero(result);
}

Cents RetirementExclusion::year_exclusion(FilingStatus status, const RetirementYear& year) const {
  // The phase-out touches the base alone; the household and public-pension parts are added
  // unfaded.
  const Cents base = faded(base_exclusion(year), status, year);
  return not_below_zero(
      add_cents(add_cents(household_part(status, year), base), public_pension_part(year)));
}

// --- Federal tax deduction ----------------------------------------------------------------------

namespace {

// The last entry, searching back from the end, whose threshold is at or below the income.
template <class Pair>
const Pair* last_at_or_below(const std::vector<Pair>& list, Cents income) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->first <= income) return &*it;
  }
  return nullptr;
}

}  // namespace

Cents FederalTaxDeduction::year_deduction(FilingStatus status, Cents agi, Cents military_deduction,
                                          Cents federal_tax) const {
  const Cents share_income = not_below_zero(sub_cents(agi, military_deduction));
  const SharePair* share = last_at_or_below(shares, share_income);
  // Below the first threshold, or with no list, the whole tax counts. With a tax of 1000, a share
  // of 0.4 and a limit of 300, the deduction is 400 and then cut to 300.
  const double fraction = share == nullptr ? 1.0 : share->second;
  const Cents deduction = round_cents(static_cast<double>(not_below_zero(federal_tax)) * fraction);

  const bool joint = status == FilingStatus::married_joint ||
                     (status == FilingStatus::head_of_household && head_uses_joint);
  // The limit is looked up by full AGI, while the share above uses AGI less the military
  // deduction.
  const AmountPair* limit = last_at_or_below(joint ? limits_joint : limits_single, agi);
  return not_below_zero(limit == nullptr ? deduction : std::min(deduction, limit->second));
}

// --- Social Security ----------------------------------------------------------------------------

Cents SocialSecurityRule::limit(FilingStatus status) const {
  // A result of 0 means there is no limit, not a limit of zero income.
  if (status == FilingStatus::married_joint) return exempt_agi_joint;
  if (status == FilingStatus::head_of_household && exempt_agi_head) return *exempt_agi_head;
  return exempt_agi_single;
}

Cents SocialSecurityRule::taxable(FilingStatus status, Cents agi, Cents taxable_benefits,
                                  std::span<const std::int32_t> ages) const {
  const Cents benefits = not_below_zero(taxable_benefits);
  // With a credit rate set, no benefits are removed here, and the rules below do not apply.
  if (credit_rate > 0) return benefits;

  const Cents limit_agi = limit(status);
  const bool under_limit = limit_agi > 0 && agi <= limit_agi;

  // Benefits are split evenly over the people and the odd cents dropped. Those at full_age owe
  // nothing, and those too young for an entry in caps are taxed on their share even under the
  // limit.
  if (full_age > 0) {
    if (ages.empty()) return benefits;
    const Cents share = benefits / static_cast<Cents>(ages.size());
    Cents sum = 0;
    for (const std::int32_t age : ages) {
      if (age >= full_age) continue;
      if (caps.empty()) {
        sum = add_cents(sum, share);
        continue;
      }
      const AgeCap* entry = matching_age_cap(caps, age);
      if (entry == nullptr) {
        sum = add_cents(sum, share);
      } else if (!under_limit) {
        sum = add_cents(sum, not_below_zero(sub_cents(share, entry->cap)));
      }
    }
    return sum;
  }

  if (under_limit) {
    if (ages.empty() || exempt_min_age == 0) return 0;
    // Only the share of those under the exempt age stays taxable: one of two people on benefits of
    // 1000 leaves 500.
    const auto younger = static_cast<Cents>(std::count_if(
        ages.begin(), ages.end(), [&](std::int32_t age) { return age < exempt_min_age; }));
    return scale_whole(benefits, younger, static_cast<Cents>(ages.size()));
  }

  // With a limit of 25000, a width of 10000, steps of 1000 and AGI 27500, the excess of 2500
  // counts as 3 steps, so 0.3 of the benefits is taxable.
  if (limit_agi > 0 && phaseout_width > 0 && agi < add_cents(limit_agi, phaseout_width)) {
    Cents over = sub_cents(agi, limit_agi);
    if (phaseout_step > 0) {
      // A part of a step counts as a whole step.
      const Cents steps = over / phaseout_step + (over % phaseout_step > 0 ? 1 : 0);
      over = mul_cents(steps, phaseout_step);
    }
    // Rounding up to a step can pass the width, so the share is held at 1.
    const double share =
        std::clamp(static_cast<double>(over) / static_cast<double>(phaseout_width), 0.0, 1.0);
    return round_cents(static_cast<double>(benefits) * share);
  }

  Cents result = benefits;
  for (const std::int32_t age : ages) {
    if (const AgeCap* entry = matching_age_cap(caps, age)) result = sub_cents(result, entry->cap);
  }
  result =
      sub_cents(result, status == FilingStatus::married_joint ? deduction_joint : deduction_single);
  return not_below_zero(result);
}

// --- Military retirement pay --------------------------------------------------------------------

Cents MilitaryRetirement::excluded(FilingStatus status, Cents agi,
                                   const StateTaxInput& input) const {
  Cents sum = 0;
  for (std::size_t i = 0; i < input.military_pay.size(); ++i) {
    // Pay without a matching age is treated as age 0, so a minimum age above 0 leaves it out.
    const std::int32_t age = i < input.ages.size() ? input.ages[i] : 0;
    if (age < min_age || (max_age > 0 && age > max_age)) continue;
    Cents amount = not_below_zero(input.military_pay[i]);
    if (per_person_cap > 0) {
      Cents cap = per_person_cap;
      // Earnings must exceed earned_extra, and the cap then grows by that fixed amount, not by the
      // earnings.
      if (earned_extra >= 1 && i < input.earned.size() && input.earned[i] > earned_extra) {
        cap = add_cents(cap, earned_extra);
      }
      amount = std::min(amount, cap);
    }
    if (const AgeCap* entry = matching_age_cap(age_caps, age)) {
      amount = std::min(amount, entry->cap);
    }
    sum = add_cents(sum, amount);
  }

  Cents household = status == FilingStatus::married_joint ? cap_joint : cap_single;
  if (household > 0) {
    if (less_social_security) {
      household = not_below_zero(sub_cents(household, not_below_zero(input.ss_benefits)));
    }
    sum = std::min(sum, household);
  }

  if (phaseout) {
    const Cents start =
        status == FilingStatus::married_joint ? phaseout->start_joint : phaseout->start_single;
    const Cents width = phaseout->width < 2 ? 1 : phaseout->width;
    const double over = static_cast<double>(not_below_zero(sub_cents(agi, start)));
    const double left = std::max(0.0, 1.0 - over / static_cast<double>(width));
    // The share left is rounded to a whole percent: 333 over a width of 1000 leaves 0.667, used as
    // 0.67.
    const double share = std::round(left * 100.0) / 100.0;
    sum = round_cents(share * static_cast<double>(sum));
  }

  // The exclusion is held to the pension reported, however high the pay entries add up.
  return not_below_zero(std::min(sum, not_below_zero(input.pension)));
}

}  // namespace fin_plan::tax::state
