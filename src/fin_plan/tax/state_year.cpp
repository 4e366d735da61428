/*
 * Works out a state's tax for one plan year from federal AGI, taxable Social Security and the
 * household's own figures. Federal taxable benefits are swapped for the part the state taxes, then
 * age, military and retirement exclusions come off, and the remainder goes through state_tax_of.
 * Credits are taken from that tax at the end. The order matters: the military exclusion shrinks
 * the pension that later steps read, and several steps look at what earlier ones have already
 * excluded.
 */
#include "fin_plan/tax/state_year.h"

#include <algorithm>

#include "fin_plan/tax/rounding.h"

namespace fin_plan::tax::state {
namespace {

Cents not_below_zero(Cents value) {
  return std::max<Cents>(0, value);
}

// What each filing status takes in the steps of the plan year, in one place.
struct YearStatus {
  Cents benefit_cap_base = 0;
  Cents age_deduction_start = 0;
  // AGI at which the per-person exemption starts to shrink, and below it the width of one
  // reduction step.
  Cents age_exemption_start = 0;
  Cents age_exemption_width = 0;
  Cents birth_year_amount = 0;
  Cents birth_year_exemption = 0;
  Cents aged_extra = 0;
  // Starting allowance of the low-income credit; benefits reduce it, and so does other income
  // above low_income_income_base.
  Cents low_income_base = 0;
  Cents low_income_income_base = 0;
  Cents low_income_limit = 0;
  Cents birth_year_credit_start = 0;
};

YearStatus select(const StateRules& rules, FilingStatus filing) {
  const bool joint = filing == FilingStatus::married_joint;
  YearStatus s;
  // 32,000 and 25,000 in cents, fixed here and not read from the state's rules.
  s.benefit_cap_base = joint ? 3200000 : 2500000;
  if (rules.age_deduction) {
    s.age_deduction_start =
        joint ? rules.age_deduction->phase_start_joint : rules.age_deduction->phase_start_single;
  }
  if (rules.age_exemption) {
    const AgeExemptionSteps& e = *rules.age_exemption;
    // Heads of household share the joint start and width here, while the other choices in this
    // function treat them like single filers.
    switch (filing) {
      case FilingStatus::single:
        s.age_exemption_start = e.start_single;
        s.age_exemption_width = e.width_single;
        break;
      case FilingStatus::married_separate:
        s.age_exemption_start = e.start_separate;
        s.age_exemption_width = e.width_separate;
        break;
      case FilingStatus::married_joint:
      case FilingStatus::head_of_household:
        s.age_exemption_start = e.start_joint;
        s.age_exemption_width = e.width_joint;
        break;
    }
  }
  s.birth_year_exemption = joint ? rules.std_joint : rules.std_single;
  // Separate filers take the joint amount per aged person, unlike in the choices above.
  const bool joint_aged = joint || filing == FilingStatus::married_separate;
  s.aged_extra = joint_aged ? rules.aged_extra_joint : rules.aged_extra_single;
  if (rules.low_income_retirement_credit) {
    const LowIncomeRetirementCredit& c = *rules.low_income_retirement_credit;
    s.low_income_base = joint ? c.base_joint : c.base_single;
    s.low_income_income_base = joint ? c.income_base_joint : c.income_base_single;
    s.low_income_limit = joint ? c.income_limit_joint : c.income_limit_single;
  }
  if (rules.birth_year_credit) {
    s.birth_year_credit_start =
        joint ? rules.birth_year_credit->start_joint : rules.birth_year_credit->start_single;
  }
  return s;
}

// Counts the listed people at or above the age, whatever the filing status. The count is returned
// as Cents so that it can go straight into mul_cents.
Cents people_aged(const StateTaxInput& input, std::int32_t age) {
  return static_cast<Cents>(std::count_if(input.ages.begin(), input.ages.end(),
                                          [&](std::int32_t a) { return a >= age; }));
}

// The figures of the input that the year's steps change; the caller's input stays as it is, and
// its lists are read in place.
struct Working {
  // Pension left after the military exclusion, even when that exclusion is later turned into a
  // credit.
  Cents pension = 0;
  Cents public_pension = 0;
  // Stays 0 unless the military rule says its exclusion uses up the retirement caps.
  Cents military_excluded = 0;
  Cents ss_left_out = 0;
};

// The working figures as the retirement exclusion reads them.
RetirementYear retirement_year(const StateTaxInput& input, const Working& copy, Cents agi,
                               Cents taxable_ss, Cents other_income) {
  // Call this after the working figures are filled in, since it reads them as they stand. Gross
  // benefits and withdrawals come unchanged from the input.
  RetirementYear year;
  year.ages = input.ages;
  year.birth_years = input.birth_years;
  year.agi = agi;
  year.taxable_ss = taxable_ss;
  year.income_less_ss = other_income;
  year.gross_ss = input.ss_benefits;
  year.ss_subtracted = copy.ss_left_out;
  year.pension = copy.pension;
  year.public_pension = copy.public_pension;
  year.distributions = input.withdrawals;
  year.military_for_caps = copy.military_excluded;
  return year;
}

// The credit of the first pair whose retirement-income bound is at or above the income (the
// last pair when none is; nothing for an empty list).
Cents stepped_credit(const std::vector<AmountPair>& steps, Cents income) {
  // With steps of 500 up to 10,000 and 300 up to 20,000, an income of 10,000 gives 500, 10,001
  // gives 300, and 25,000 still gives 300.
  if (steps.empty()) return 0;
  const auto found = std::find_if(steps.begin(), steps.end(),
                                  [&](const AmountPair& pair) { return pair.first >= income; });
  return found == steps.end() ? steps.back().second : found->second;
}

}  // namespace

std::optional<StateTax> state_tax_detailed(const StateTaxYear& data, std::string_view code,
                                           FilingStatus filing, Cents federal_agi, Cents taxable_ss,
                                           const StateTaxInput& input) {
  const StateRules* found = data.get(code);
  if (found == nullptr) return std::nullopt;
  return state_tax_detailed(*found, filing, federal_agi, taxable_ss, input);
}

StateTax state_tax_detailed(const StateRules& rules, FilingStatus filing, Cents federal_agi,
                            Cents taxable_ss, const StateTaxInput& input) {
  const YearStatus status = select(rules, filing);
  const Cents agi = federal_agi;
  const Cents g = not_below_zero(taxable_ss);
  const Cents s = sub_cents(agi, g);  // income other than Social Security
  // The signed s goes into the income so that a loss offsets taxed benefits; s0 is for comparisons
  // with limits, where a loss counts as zero.
  const Cents s0 = not_below_zero(s);
  // At least 1, because the age allowance divides by it and the list of ages may be empty.
  const Cents people = std::max<Cents>(1, static_cast<Cents>(input.ages.size()));

  // Social Security the state taxes, with its benefit cap.
  Cents h = 0;
  Cents limit = 0;
  if (rules.taxes_social_security) {
    // A state that taxes benefits but has no rule of its own taxes the whole federal amount.
    h = g;
    if (rules.social_security) {
      const SocialSecurityRule& rule = *rules.social_security;
      h = rule.taxable(filing, agi, g, input.ages);
      limit = rule.limit(filing);
      const Cents benefits = input.ss_benefits;
      // The cap can only lower h. For a joint filer with s0 of 4,000,000 and benefits of
      // 2,000,000, the excess is 4,000,000 + 1,000,000 - 3,200,000 = 1,800,000; at a rate of 0.5
      // no more than 900,000 is taxed.
      if (benefits >= 1 && rule.benefit_cap_rate > 0 && agi > limit) {
        const Cents excess =
            not_below_zero(sub_cents(add_cents(s0, benefits / 2), status.benefit_cap_base));
        h = std::min(h, round_cents(rule.benefit_cap_rate *
                                    static_cast<double>(std::min(excess, benefits))));
      }
    }
  }
  const Cents ss_left_out = not_below_zero(sub_cents(g, h));

  Cents income = not_below_zero(add_cents(s, h));

  if (rules.age_deduction) {
    const AgeDeduction& rule = *rules.age_deduction;
    // The full amount counts each person of age, but the reduction is taken once from the total,
    // cent for cent of s0 above the start.
    const Cents full = mul_cents(people_aged(input, rule.age), rule.amount);
    const Cents reduction = not_below_zero(sub_cents(s0, status.age_deduction_start));
    income = not_below_zero(sub_cents(income, not_below_zero(sub_cents(full, reduction))));
  }

  if (rules.age_exemption) {
    const AgeExemptionSteps& rule = *rules.age_exemption;
    Cents steps = 0;
    // A zero width means no reduction and also keeps the division valid.
    if (agi > status.age_exemption_start && status.age_exemption_width > 0) {
      const Cents over = sub_cents(agi, status.age_exemption_start);
      // Rounds up, so a step just begun counts whole: 250,001 over the start with a width of
      // 250,000 makes 2 steps.
      steps = over / status.age_exemption_width + (over % status.age_exemption_width > 0 ? 1 : 0);
    }
    const Cents each = not_below_zero(sub_cents(rule.amount, mul_cents(steps, rule.step)));
    income = not_below_zero(sub_cents(income, mul_cents(each, people_aged(input, rule.age))));
  }

  // Military retirement pay, and the working copy of the input.
  Cents military = rules.military ? rules.military->excluded(filing, agi, input) : 0;
  Working copy;
  copy.pension = not_below_zero(sub_cents(input.pension, military));
  // The public part cannot exceed the pension that remains: a pension of 3,000,000 with 2,500,000
  // public and 1,000,000 military leaves 2,000,000 for both figures.
  copy.public_pension = std::min(input.public_pension, copy.pension);
  Cents military_credit = 0;
  if (rules.military) {
    // Must come before the credit branch, which sets military to 0.
    if (rules.military->reduces_retirement_caps) copy.military_excluded = military;
    if (rules.military->credit_rate > 0) {
      military_credit = round_cents(rules.military->credit_rate * static_cast<double>(military));
      // The pay stays in income because it earns a credit instead. The later steps that read
      // military then see none.
      military = 0;
    }
  }
  income = not_below_zero(sub_cents(income, military));
  copy.ss_left_out = ss_left_out;

  if (rules.age_allowance) {
    const AgeAllowance& rule = *rules.age_allowance;
    const Cents public_part =
        rules.retirement
            ? rules.retirement->public_pension_part(retirement_year(input, copy, agi, g, s0))
            : 0;
    const Cents other = add_cents(add_cents(military, ss_left_out), public_part);
    // Other exclusions are shared evenly among all listed people, not just the aged: 1,500,000
    // less 1,000,000 / 2 leaves 1,000,000 for each person of age.
    const Cents each = sub_cents(rule.amount, other / people);
    // Without this test a negative remainder would add to the income.
    if (each >= 1) {
      income = not_below_zero(sub_cents(income, mul_cents(each, people_aged(input, rule.age))));
    }
  }

  Cents retirement = 0;
  if (rules.retirement) {
    // Kept apart from income until the schedule, because the birth-year tiers and the age floor
    // below may still raise it.
    retirement = rules.retirement->year_exclusion(filing, retirement_year(input, copy, agi, g, s0));
  }

  // Both lists must have entries, as the smallest and largest elements are dereferenced.
  if (!rules.birth_year_deductions.empty() && !input.ages.empty() && !input.birth_years.empty()) {
    const std::int32_t earliest =
        *std::min_element(input.birth_years.begin(), input.birth_years.end());
    const std::int32_t oldest = *std::max_element(input.ages.begin(), input.ages.end());
    for (const BirthYearDeduction& tier : rules.birth_year_deductions) {
      // The earliest birth year picks the tier, with both ends included, and the oldest person
      // must have reached its minimum age.
      if (earliest < tier.born_from || earliest > tier.born_to || oldest < tier.min_age) continue;
      Cents value = filing == FilingStatus::married_joint ? tier.joint : tier.single;
      if (tier.less_taxable_ss) value = sub_cents(value, g);
      if (tier.less_exemptions) value = sub_cents(value, status.birth_year_exemption);
      // Tiers compete with the retirement exclusion and do not add to it. A value pushed below
      // zero by the subtractions above therefore cannot reduce it.
      retirement = std::max(retirement, value);
    }
  }

  if (rules.age_floor) {
    const Cents floor =
        mul_cents(people_aged(input, rules.age_floor->age), rules.age_floor->amount);
    // Military pay already excluded counts toward the floor: with a floor of 4,000,000, retirement
    // of 1,500,000 and military of 500,000, retirement rises to 3,500,000.
    if (add_cents(retirement, military) < floor) retirement = sub_cents(floor, military);
  }

  Cents extra = 0;
  if (rules.federal_tax_deduction) {
    extra = rules.federal_tax_deduction->year_deduction(filing, agi, military, input.federal_tax);
  }
  const Cents seniors = people_aged(input, 65);
  // Each person of 65 or more brings both amounts; the sum goes to the schedule beside the
  // standard deduction.
  extra =
      add_cents(extra, mul_cents(seniors, add_cents(status.aged_extra, rules.aged_subtraction)));

  // state_tax_of also uses this figure for its phase-downs, recapture and tables, so each
  // exclusion above can move those thresholds as well.
  const Cents schedule_income = not_below_zero(sub_cents(income, retirement));
  const StateTax schedule = state_tax_of(rules, filing, schedule_income, extra);

  Cents ss_credit = 0;
  if (rules.social_security && rules.taxes_social_security &&
      rules.social_security->credit_rate > 0) {
    // The credit is earned on all federally taxable benefits and shrinks with income over the
    // limit: 6% of 2,000,000 is 120,000, less 2.5% of 1,000,000 over, leaves 95,000.
    const SocialSecurityRule& rule = *rules.social_security;
    const Cents over = not_below_zero(sub_cents(schedule_income, limit));
    ss_credit = not_below_zero(
        sub_cents(round_cents(rule.credit_rate * static_cast<double>(g)),
                  round_cents(static_cast<double>(over) * rule.credit_phaseout_rate)));
  }
  Cents credits =
      add_cents(add_cents(military_credit, ss_credit), mul_cents(seniors, rules.aged_credit));

  if (rules.birth_year_credit) {
    const BirthYearCredit& rule = *rules.birth_year_credit;
    const auto counted =
        static_cast<Cents>(std::count_if(input.birth_years.begin(), input.birth_years.end(),
                                         [&](std::int32_t born) { return born <= rule.born_by; }));
    if (counted > 0) {
      const Cents over = not_below_zero(sub_cents(agi, status.birth_year_credit_start));
      const Cents credit = not_below_zero(sub_cents(
          mul_cents(counted, rule.per_person), round_cents(static_cast<double>(over) * rule.rate)));
      // An alternative to the credits gathered so far: the larger one counts, not the sum.
      credits = std::max(credits, credit);
    }
  }

  // Uses the pension after the military exclusion, so excluded pay earns no retirement credit.
  const Cents retirement_income =
      not_below_zero(add_cents(not_below_zero(input.withdrawals), copy.pension));
  Cents retirement_credit = 0;
  if (rules.retirement_credit && s0 < rules.retirement_credit->income_limit) {
    const RetirementCredit& rule = *rules.retirement_credit;
    retirement_credit = stepped_credit(rule.steps, retirement_income);
    // An age of 0 means no senior credit; without that test anyone listed would qualify. It is
    // added once, however many people are old enough.
    if (rule.senior_age != 0 && people_aged(input, rule.senior_age) > 0) {
      retirement_credit = add_cents(retirement_credit, rule.senior_credit);
    }
  }

  Cents low_income_credit = 0;
  if (rules.low_income_retirement_credit &&
      people_aged(input, rules.low_income_retirement_credit->min_age) > 0) {
    const LowIncomeRetirementCredit& rule = *rules.low_income_retirement_credit;
    const Cents benefits = not_below_zero(input.ss_benefits);
    if (s0 < status.low_income_limit && add_cents(benefits, s0) < status.low_income_limit) {
      // With a base of 2,400,000, benefits of 1,000,000 leave 1,400,000; s0 of 1,800,000 against
      // an income base of 1,600,000 takes 200,000 more. Retirement income of 900,000 is below that
      // 1,200,000, so the rate applies to 900,000.
      const Cents allowance =
          not_below_zero(sub_cents(not_below_zero(sub_cents(status.low_income_base, benefits)),
                                   not_below_zero(sub_cents(s0, status.low_income_income_base))));
      low_income_credit =
          round_cents(rule.rate * static_cast<double>(std::min(allowance, retirement_income)));
    }
  }

  // The credits come off together and zero is applied once at the end, so any excess is lost, not
  // refunded. The taxable figure is the schedule's own, untouched by credits.
  const Cents tax =
      sub_cents(sub_cents(sub_cents(schedule.tax, credits), retirement_credit), low_income_credit);
  return StateTax{not_below_zero(tax), schedule.taxable};
}

}  // namespace fin_plan::tax::state
