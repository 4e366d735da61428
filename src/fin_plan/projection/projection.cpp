/*
 * Projects a household's accounts year by year. project() builds a Run on the thread's reusable
 * lists, and Run::run() calls year_row() once for each year in order. Each row starts from the
 * balances, spending, gain share and income history the rows before it left, so rows can't be
 * skipped or reordered. Within a year, withdrawals raise taxes and taxes raise withdrawals, so
 * they are repeated until they agree. The first year that can't be paid for ends the calculation,
 * and the rest of the table is filled with plain rows. The functions in the ss namespace scale a
 * benefit by claiming age.
 */
#include "fin_plan/projection/projection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "fin_core/fatal.h"
#include "fin_plan/glide.h"
#include "fin_plan/projection/year_taxes.h"
#include "fin_plan/tax/federal.h"
#include "fin_plan/tax/federal_data.h"
#include "fin_plan/tax/local.h"
#include "fin_plan/tax/state_data.h"
#include "fin_plan/tax/tax_law.h"

namespace fin_plan::ss {
namespace {

// Months of age: 792 is 66 years and 804 is 67. Between them each birth year adds two months, so
// 1955 gives 2 x 1955 - 3116 = 794 and 1959 gives 802.
std::int64_t full_retirement_months(std::int32_t birth_year) {
  if (birth_year < 1955) return 792;
  if (birth_year > 1959) return 804;
  return 2 * std::int64_t{birth_year} - 3116;
}

}  // namespace

// The share of the full benefit paid for life at a claiming age. Born in 1966, full age 804
// months: claiming at 62 is 60 months early, a cut of 36 x 5/9 + 24 x 5/12 = 30 percent, so 0.70;
// claiming at 70 is 36 months late, so 1.24.
double claim_factor(std::int32_t birth_year, std::int32_t claim_age) {
  const std::int64_t full = full_retirement_months(birth_year);
  const std::int64_t months = 12 * std::int64_t{claim_age};
  // Ages under 62 count as 62 and ages over 70 as 70, so the factor stops moving outside that
  // range.
  const std::int64_t counted = std::clamp<std::int64_t>(months, 744, 840);
  if (months < full) {
    const std::int64_t early = full - counted;
    const double cut = (static_cast<double>(std::min<std::int64_t>(early, 36)) * 5.0 / 9.0 +
                        static_cast<double>(std::max<std::int64_t>(early - 36, 0)) * 5.0 / 12.0) /
                       100.0;
    return 1.0 - cut;
  }
  return 1.0 + static_cast<double>(counted - full) * (2.0 / 3.0) / 100.0;
}

// `annual_cents` is the yearly amount at full retirement age, where the factor is 1.
Cents benefit_at_claim_age(Cents annual_cents, std::int32_t birth_year, std::int32_t claim_age) {
  return tax::round_cents(static_cast<double>(annual_cents) * claim_factor(birth_year, claim_age));
}

}  // namespace fin_plan::ss

namespace fin_plan::projection {
namespace {

using tax::add_cents;
using tax::FederalTaxYear;
using tax::round_cents;
using tax::sub_cents;

Cents times(Cents amount, double fraction) {
  return round_cents(static_cast<double>(amount) * fraction);
}

// Divisors of the Uniform Lifetime Table in force since 2022, ages 72 to 120.
constexpr std::array<double, 49> kLifetimeDivisors = {
    27.4, 26.5, 25.5, 24.6, 23.7, 22.9, 22.0, 21.1, 20.2, 19.4, 18.5, 17.7, 16.8,
    16.0, 15.2, 14.4, 13.7, 12.9, 12.2, 11.5, 10.8, 10.1, 9.5,  8.9,  8.4,  7.8,
    7.3,  6.8,  6.4,  6.0,  5.6,  5.2,  4.9,  4.6,  4.3,  4.1,  3.9,  3.7,  3.5,
    3.4,  3.3,  3.1,  3.0,  2.9,  2.8,  2.7,  2.5,  2.3,  2.0};

// The lowest age given here, 72, is also the first age of the divisor table, so the lookup index
// can't go below 0.
std::int32_t rmd_start_age(std::int64_t birth_year) {
  if (birth_year <= 1950) return 72;
  if (birth_year <= 1959) return 73;
  return 75;
}

// Medicare: the yearly premium of one person in a surcharge tier.
constexpr Cents kBaseYearlyPremium = 290'268;
constexpr Cents kSurchargeExtra = 46'788;
// The first two are yearly income limits by filing status; the parts are monthly amounts,
// multiplied by 12 in yearly_premium().
struct Tier {
  Cents single, joint, part_b, part_d;
};
// Limits must rise from row to row, as medicare_tier() keeps the last one passed. Incomes are
// tested with a strict "greater than", so 49'999'999 puts an income of exactly 50'000'000 in the
// top tier.
constexpr std::array<Tier, 5> kTiers = {{{10'900'000, 21'800'000, 28'410, 1'450},
                                         {13'700'000, 27'400'000, 40'580, 3'750},
                                         {17'100'000, 34'200'000, 52'750, 6'040},
                                         {20'500'000, 41'000'000, 64'920, 8'330},
                                         {49'999'999, 74'999'999, 68'990, 9'100}}};

// Returns 0 for no surcharge or 1 to 5 for a row of kTiers. A single filer with 15'000'000 passes
// the first two limits and not the third, so tier 2. Separate filers have only tiers 0, 4 and 5.
int medicare_tier(FilingStatus filing, Cents income) {
  if (filing == FilingStatus::married_separate) {
    if (income > 39'099'999) return 5;
    return income > kTiers[0].single ? 4 : 0;
  }
  int tier = 0;
  for (std::size_t t = 0; t < kTiers.size(); ++t) {
    const Cents limit = filing == FilingStatus::married_joint ? kTiers[t].joint : kTiers[t].single;
    if (income > limit) tier = static_cast<int>(t) + 1;
  }
  return tier;
}

// Tier 1 costs (28'410 + 1'450) x 12 + 46'788 = 405'108 cents a year. Expects a tier from 0 to 5,
// since tier - 1 is an index.
Cents yearly_premium(int tier) {
  if (tier == 0) return kBaseYearlyPremium;
  const Tier& t = kTiers[static_cast<std::size_t>(tier - 1)];
  return (t.part_b + t.part_d) * 12 + kSurchargeExtra;
}

constexpr Cents kQcdLimit = 11'100'000;
constexpr Cents kQbiLimitJoint = 40'350'000;
constexpr Cents kQbiLimitOther = 20'175'000;
// Bounds the repeated withdrawal passes, so a year ends even if its taxes and withdrawals keep
// moving.
constexpr int kMaxPasses = 12;
// Used with strict comparisons, so a difference of up to 100 cents counts as none.
constexpr Cents kSettled = 101;  // cents: passes and coverage are judged to this

// The field order matters: Run fills this by position from cash, taxable, traditional and Roth
// amounts.
struct Balances {
  Cents cash = 0;
  Cents taxable = 0;
  Cents traditional = 0;
  Cents roth = 0;
};

const Cents& balance_of(const Balances& b, AccountKind kind) {
  switch (kind) {
    case AccountKind::cash:
      return b.cash;
    case AccountKind::taxable:
      return b.taxable;
    case AccountKind::traditional:
      return b.traditional;
    case AccountKind::roth:
      break;
  }
  return b.roth;
}

// Shares the switch of balance_of(). `b` is not const here, so writing through the cast reference
// is well defined.
Cents& account(Balances& b, AccountKind kind) {
  return const_cast<Cents&>(balance_of(b, kind));
}

// One pass's withdrawals: what was drawn and the income it made.
struct Draws {
  // The balances still in the accounts. `ordinary` starts at the year's income before withdrawals,
  // not at 0, so the traditional money drawn is its rise since then.
  Balances left;
  Cents withdrawn = 0;
  Cents ordinary = 0;
  Cents gains = 0;
};

// Takes money out of accounts and books the income that follows. It writes straight into the Draws
// it was given, which must outlive it; one is made for each pass.
class Drawer {
 public:
  Drawer(Draws& d, double gain_share) : d_(d), gain_share_(gain_share) {}

  // Takes up to `amount` (not below 0) from the account; returns what was taken.
  Cents take(AccountKind kind, Cents amount, bool gains = true) {
    // A reference into the pass's own copy of the balances, so a pass can be thrown away and
    // repeated.
    Cents& balance = account(d_.left, kind);
    const Cents drawn = std::max<Cents>(0, std::min(amount, balance));
    if (drawn == 0) return 0;
    balance -= drawn;
    d_.withdrawn = add_cents(d_.withdrawn, drawn);
    // Only the gain share of a taxable draw is income: 1'000'000 at a share of 0.3 books 300'000
    // of gains. A traditional draw is income in full; cash and Roth draws add none.
    if (kind == AccountKind::taxable && gains) {
      d_.gains = add_cents(d_.gains, times(drawn, gain_share_));
    }
    if (kind == AccountKind::traditional) d_.ordinary = add_cents(d_.ordinary, drawn);
    return drawn;
  }

 private:
  Draws& d_;
  double gain_share_;
};

std::int32_t year_of(std::int64_t year) {
  return static_cast<std::int32_t>(year);
}

// Everything one run keeps between years.
// The bundled federal year, read once for every run: a Monte Carlo simulation projects
// thousands of runs, and reading the text each time was a tenth of a run.
const FederalTaxYear& built_in_federal() {
  // A static local is initialised once even with several threads, and stays alive to the end of
  // the program, so a Run may keep a reference to it.
  static const FederalTaxYear year = FederalTaxYear::built_in();
  return year;
}

// The lists of a run and of its years, kept from year to year and from run to run on a
// thread, so that a Monte Carlo worker allocates them once rather than for each of its runs.
struct Scratch {
  // The first two belong to a whole run, which refers to them for its lifetime; the others are
  // refilled every year. Two Runs alive at once must not share one Scratch.
  std::vector<double> run_shares;
  std::vector<Cents> magi_history;
  std::vector<double> shares;
  std::vector<std::int32_t> ages;
  std::vector<Cents> wages;
  std::vector<Cents> business;
  std::vector<Cents> military;
  std::vector<Cents> own;
  std::vector<const AccountPayment*> payments;
  tax::FederalStatusTables federal;
  tax::state::StateTaxInput state_input;
  YearContext context;

  // A fresh context whose lists are empty and keep their room.
  void refill_context() {
    // The lists are moved out before the context is reset and moved back after, because the reset
    // would drop their storage. clear() empties a vector and keeps its capacity.
    std::array people{std::move(context.ages), std::move(context.birth_years)};
    std::array amounts{std::move(context.military_pensions), std::move(context.wages_by_person),
                       std::move(context.business_by_person)};
    // Kept for its storage only; the old text remains until year_row() assigns the state of the
    // year.
    std::string state = std::move(context.state);
    context = YearContext{};
    for (auto& list : people) list.clear();
    for (auto& list : amounts) list.clear();
    context.ages = std::move(people[0]);
    context.birth_years = std::move(people[1]);
    context.military_pensions = std::move(amounts[0]);
    context.wages_by_person = std::move(amounts[1]);
    context.business_by_person = std::move(amounts[2]);
    context.state = std::move(state);
  }
};

// One projection from start to end. The constructor settles what holds for all years; run() then
// changes the balances and spending in place, so it is meant to be called once. It refers to the
// input, the return source and the scratch lists, which must outlive it.
class Run {
 public:
  Run(const PlanInput& input, const ReturnSource& returns, Scratch& scratch)
      : in_(input),
        returns_(returns),
        base_(built_in_federal()),
        states_(tax::state::StateTaxYear::built_in()),
        shares_(scratch.run_shares),
        magi_history_(scratch.magi_history),
        scratch_(scratch) {
    // Person 0 is used without a check below, and n_ - 1 would wrap around for an empty list.
    if (in_.people.empty()) fin_core::fatal("a plan projection needs at least one person");
    // The changed record is built once here; year_row() chooses between it and the base record by
    // year. A deduction change of 0.1 scales deductions by 1.1.
    if (in_.tax_law) {
      changed_ = tax::scale_deductions(tax::apply_tax_law(base_, *in_.tax_law),
                                       1.0 + in_.tax_law->deduction_change);
    }
    n_ = in_.people.size();
    // People without an entry own nothing, and entries beyond the last person are ignored. Shares
    // are scaled to a sum of 1, so 3 and 1 become 0.75 and 0.25.
    shares_.assign(n_, 0.0);
    double sum = 0.0;
    for (std::size_t p = 0; p < n_ && p < in_.traditional_shares.size(); ++p) {
      const double share = in_.traditional_shares[p];
      shares_[p] = share > 0.0 ? share : 0.0;  // negative and not-a-number count 0
      sum += shares_[p];
    }
    // With no usable share the whole traditional balance belongs to person 0.
    if (!(sum > 0.0)) {
      std::fill(shares_.begin(), shares_.end(), 0.0);
      shares_[0] = 1.0;
    } else {
      for (double& share : shares_) share /= sum;
    }
    // `person` in the survivor plan is the one who dies; partner_ is the first other person and
    // stays empty in a plan for one. A plan naming a person outside the list is ignored.
    if (in_.survivor && in_.survivor->person < n_) {
      survivor_ = &*in_.survivor;
      for (std::size_t p = 0; p < n_; ++p) {
        if (p != survivor_->person) {
          partner_ = p;
          break;
        }
      }
    }
    const std::int64_t first_left =
        std::max<std::int64_t>(0, std::int64_t{in_.horizon_age} - age(0, in_.start_year));
    // The start year counts as a row, so age 60 with horizon 95 gives 36 rows, and a first person
    // already past the horizon gives 1.
    rows_ = 1 + first_left;
    // When person 0 dies first, the table runs on until the partner reaches the horizon: ages 70
    // and 60 with horizon 95 give 36 rows instead of 26.
    if (survivor_ != nullptr && survivor_->person == 0 && partner_) {
      const std::int64_t partner_left =
          std::max<std::int64_t>(0, std::int64_t{in_.horizon_age} - age(*partner_, in_.start_year));
      rows_ = 1 + std::max(first_left, partner_left);
    }
    bal_ = {in_.cash_cents, in_.taxable_cents, in_.traditional_cents, in_.roth_cents};
    gain_share_ = in_.taxable_gain_share;
    spending_ = in_.spending_cents;
    giving_ = std::max<Cents>(0, in_.giving_cents);
    // The list may still hold an earlier run's incomes, and Medicare reads it by row index.
    magi_history_.clear();
    magi_history_.reserve(static_cast<std::size_t>(rows_));
    // The state, its rules and the locality change only with the move: found once per run.
    home_ = place_of(in_.state);
    if (in_.move_to) moved_ = place_of(in_.move_to->state);
  }

  Projection run();

 private:
  std::int32_t age(std::size_t person, std::int64_t year) const {
    return age_in_year(in_.people[person], year_of(year));
  }
  // The year of death itself still counts as alive; changes start the year after.
  bool after_death(std::int64_t year) const {
    return survivor_ != nullptr && year > survivor_->death_year;
  }
  bool dead(std::size_t person, std::int64_t year) const {
    return after_death(year) && person == survivor_->person;
  }
  FilingStatus filing_of(std::int64_t year) const;

  // A state of residence with its rules and the locality that applies in it.
  struct Place {
    const tax::state::StateRules* rules = nullptr;
    const Locality* locality = nullptr;
  };
  // Finds the rules of a state and keeps the plan's locality only if it applies there, so a move
  // can drop the local tax.
  Place place_of(const std::string& state) const {
    Place place;
    place.rules = states_.get(state);
    if (in_.locality) {
      place.locality = locality_by_key(*in_.locality);
      if (place.locality != nullptr && !locality_applies(*place.locality, state)) {
        place.locality = nullptr;
      }
    }
    return place;
  }
  // Computes row `i` and advances the run's state by one year. `covered` turns false when the
  // year's money can't be found.
  ProjectionYear year_row(std::int64_t i, bool& covered);

  const PlanInput& in_;
  const ReturnSource& returns_;
  const FederalTaxYear& base_;
  std::optional<FederalTaxYear> changed_;
  const tax::state::StateTaxYear& states_;
  std::size_t n_ = 0;
  std::vector<double>& shares_;
  // Points into the input; null when there is no usable survivor plan.
  const SurvivorPlan* survivor_ = nullptr;
  std::optional<std::size_t> partner_;
  std::int64_t rows_ = 1;

  Balances bal_;
  double gain_share_ = 0.0;
  Cents spending_ = 0;
  Cents giving_ = 0;
  // Guards the one-time cut of spending and gain share after a death.
  bool survivor_cut_ = false;
  // The spending rate of the first year the guardrails rule applies; later years are measured
  // against it.
  std::optional<double> guardrail_rate_;
  std::vector<Cents>& magi_history_;
  // The first year's income without its conversion, used for the second year's Medicare tier.
  std::optional<Cents> first_magi_;
  Place home_;
  Place moved_;
  // The record and status whose tables scratch_.federal holds: they change only with the tax
  // law's first year and the survivor's filing.
  const FederalTaxYear* federal_for_ = nullptr;
  FilingStatus filing_for_ = FilingStatus::single;

  Scratch& scratch_;
};

// The status follows the input up to the year of death. For a married couple with a death in 2030
// and a child at home until 2034, 2031 and 2032 are joint, 2033 and 2034 head of household, and
// 2035 single. Without a child, the year after the death is already single.
FilingStatus Run::filing_of(std::int64_t year) const {
  const FilingStatus filing = in_.filing;
  if (!after_death(year)) return filing;
  const SurvivorPlan& s = *survivor_;
  const bool child_at_home = s.has_child && s.child_until_year >= year;
  if (filing == FilingStatus::single || filing == FilingStatus::head_of_household) {
    return child_at_home ? FilingStatus::head_of_household : filing;
  }
  if (!child_at_home) return FilingStatus::single;
  return year <= std::int64_t{s.death_year} + 2 ? FilingStatus::married_joint
                                                : FilingStatus::head_of_household;
}

// The year's taxable Social Security and ordinary taxable income at an ordinary income, for the
// conversion targets.
struct TaxProbe {
  const tax::FederalStatusTables* tables;
  FilingStatus filing;
  Cents social_security;
  Cents qbi;
  std::uint8_t people_65;
  bool senior_year;

  // Leaves gains out, as conversions are sized before any withdrawal is made.
  Cents income_at(Cents ordinary) const {
    return add_cents(ordinary, taxable_social_security(filing, social_security, ordinary));
  }
  // Gains count when the taxable part of Social Security is worked out, yet are passed on apart
  // from ordinary income.
  tax::FederalIncome income_of(Cents ordinary, Cents gains) const {
    tax::FederalIncome income;
    income.ordinary = add_cents(
        ordinary, taxable_social_security(filing, social_security, add_cents(ordinary, gains)));
    income.preferential = gains;
    income.extra_deduction = qbi;
    income.people_65_plus = people_65;
    income.senior_deduction_year = senior_year;
    return income;
  }
  // The taxable income and the marginal rate of the federal tax at these incomes.
  Cents taxable_at(Cents ordinary) const {
    return tax::federal::taxable_income(*tables, income_of(ordinary, 0));
  }
  double marginal_at(Cents ordinary, Cents gains) const {
    return tax::federal::marginal_rate(*tables, income_of(ordinary, gains));
  }
};

// The largest x in 0..room (to 100 cents) for which fits(x) holds, fits(0) being known true.
template <class Fits>
Cents bisect(Cents room, const Fits& fits) {
  // `lo` is known to fit and `hi` is taken not to, so the result can fall short by up to 100 but
  // doesn't overshoot. With room 1000 and a limit of 630, lo moves to 500 and 625, hi to 750 and
  // 687, and 625 is returned. It needs a `fits` that stays false once it turns false.
  Cents lo = 0;
  Cents hi = room;
  while (hi - lo > 100) {
    const Cents mid = lo + (hi - lo) / 2;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The numbered steps depend on their order: distributions before income, income before payroll
// tax, and all costs before the conversion and withdrawals. Balances are written back only at the
// growth step, so earlier steps see the amounts at the start of the year.
ProjectionYear Run::year_row(std::int64_t i, bool& covered) {
  const std::int64_t year = std::int64_t{in_.start_year} + i;
  const auto y32 = year_of(year);
  // 1-5: tables, filing status, people, shares and the primary person of the year.
  const FederalTaxYear& tables = changed_ && year >= in_.tax_law->from_year ? *changed_ : base_;
  const FilingStatus filing = filing_of(year);
  const bool gone = after_death(year);
  std::vector<double>& shares = scratch_.shares;
  // A copy for this year, so the run's own shares stay as they were set up.
  shares.assign(shares_.begin(), shares_.end());
  if (gone && partner_) {
    // The partner takes over the dead person's share, so its required distributions follow the
    // partner's age.
    shares[*partner_] += shares[survivor_->person];
    shares[survivor_->person] = 0.0;
  }
  // Whose age steers the glide path, the account holds and the charitable distribution: person 0,
  // or the partner once person 0 has died.
  const std::size_t primary = gone && survivor_->person == 0 && partner_ ? *partner_ : 0;
  const std::int32_t primary_age = age(primary, year);
  std::vector<std::int32_t>& ages = scratch_.ages;
  ages.resize(n_);
  for (std::size_t p = 0; p < n_; ++p) ages[p] = age(p, year);

  // 6: the survivor's spending, once.
  if (survivor_ != nullptr && !survivor_cut_ && survivor_->death_year < year &&
      (i == 0 || year == std::int64_t{survivor_->death_year} + 1)) {
    // This happens in the year after the death, or in the first row if the death came before the
    // plan starts. The cut stays in spending_ for all later years.
    spending_ = times(spending_, survivor_->spending_share);
    // Half the unrealised gain disappears: a share of 0.4 becomes 0.2.
    gain_share_ /= 2.0;
    survivor_cut_ = true;
  }

  // 7: the return of the year.
  const double source = returns_.return_of(static_cast<std::int32_t>(i));
  // The source has been asked for this row either way; the glide path only reworks the figure it
  // gave.
  const double r =
      in_.glide_on ? glide_return(in_.glide, in_.returns, primary_age, source) : source;

  // 8: required distributions.
  Cents rmd_sum = 0;
  for (std::size_t p = 0; p < n_; ++p) {
    if (!(shares[p] > 0.0)) continue;
    const std::int64_t birth_year = year - ages[p];
    if (ages[p] < rmd_start_age(birth_year)) continue;
    // Age 75 reads index 3, divisor 24.6, so an owned 24'600'000 must pay out 1'000'000. Ages over
    // 120 use the last divisor.
    const double divisor = kLifetimeDivisors[static_cast<std::size_t>(std::min(ages[p], 120) - 72)];
    const Cents owned = std::max<Cents>(0, times(bal_.traditional, shares[p]));
    rmd_sum = add_cents(rmd_sum, times(owned, 1.0 / divisor));
  }
  const Cents rmd = std::max<Cents>(0, std::min(bal_.traditional, rmd_sum));
  // The distribution leaves before the conversion, so it can't be converted. It enters the year as
  // inflow, not through a Drawer, and is therefore not part of withdrawals_cents.
  Cents traditional_left = bal_.traditional - rmd;

  // 9: income.
  std::vector<Cents>& wages = scratch_.wages;
  std::vector<Cents>& business = scratch_.business;
  std::vector<Cents>& military = scratch_.military;
  wages.assign(n_, 0);
  business.assign(n_, 0);
  military.assign(n_, 0);
  Cents gross = 0, se_total = 0, non_wage = 0, pensions = 0, public_pensions = 0;
  Cents pretax = 0, match = 0, hsa = 0;
  for (const IncomePiece& piece : in_.income) {
    // Both end years are included.
    if (piece.first_year > year || piece.last_year < year || piece.amount_cents <= 0) continue;
    // A person index past the end is credited to the last person.
    std::size_t p = std::min(piece.person, n_ - 1);
    Cents paid = piece.amount_cents;
    const bool survivor_piece = dead(p, year);
    if (survivor_piece) {
      // After the death a pension goes on at the survivor's share, and other non-wage income goes
      // on in full.
      if (piece.pension) {
        paid = times(piece.amount_cents, survivor_->pension_share);
      } else if (!(piece.non_wage && !piece.self_employed)) {
        continue;  // wages and self-employment stop
      }
      // What goes on is booked to the partner, whose index the per-person lists are read by.
      if (partner_) p = *partner_;
    }
    gross = add_cents(gross, paid);
    // The pension flag alone doesn't keep a piece out of wages; that takes `non_wage`.
    if (piece.self_employed) {
      business[p] = add_cents(business[p], paid);
      se_total = add_cents(se_total, paid);
    } else if (!piece.non_wage) {
      wages[p] = add_cents(wages[p], paid);
    }
    if (piece.non_wage) non_wage = add_cents(non_wage, paid);
    if (piece.pension) {
      pensions = add_cents(pensions, paid);
      if (piece.public_pension) {
        public_pensions = add_cents(public_pensions, paid);
      } else if (piece.military_pension) {
        military[p] = add_cents(military[p], paid);
      }
    }
    if (!survivor_piece) {
      // `pretax` holds both the contribution and the HSA money; the HSA part is also kept apart,
      // because at the growth step it moves to the Roth balance. A contribution of 1'000'000, HSA
      // 400'000 and match 300'000 add 1'300'000 to traditional and 400'000 to Roth.
      pretax = add_cents(pretax, add_cents(piece.contribution_cents, piece.hsa_cents));
      match = add_cents(match, piece.match_cents);
      hsa = add_cents(hsa, piece.hsa_cents);
    }
  }
  // Exactly 0 here is what turns on the spending rule further down.
  const Cents earned = sub_cents(gross, non_wage);
  const Cents wages_total = sub_cents(earned, se_total);

  // 10: Social Security.
  Cents social_security = 0;
  std::vector<Cents>& own = scratch_.own;
  own.assign(n_, 0);
  for (const BenefitClaim& claim : in_.claims) {
    if (claim.person >= n_ || dead(claim.person, year)) continue;
    const std::int32_t a = ages[claim.person];
    if (a < claim.claim_age) continue;
    const auto birth_year = static_cast<std::int32_t>(year - a);
    double part = 1.0;
    // The claiming year pays only the months after the birth month: born in June, (12 - 6) / 12 =
    // half. In the start year a full year is paid.
    if (a == claim.claim_age && year != in_.start_year) {
      const auto month = static_cast<unsigned>(in_.people[claim.person].birth_date.month());
      part = (12.0 - static_cast<double>(month)) / 12.0;
    }
    const Cents benefit = round_cents(static_cast<double>(claim.annual_cents) * part *
                                      ss::claim_factor(birth_year, claim.claim_age));
    social_security = add_cents(social_security, benefit);
    // Kept per person for the comparison with the survivor benefit.
    own[claim.person] = add_cents(own[claim.person], benefit);
  }

  // 11: the survivor benefit.
  if (survivor_ != nullptr && partner_ && gone &&
      (in_.filing == FilingStatus::married_joint || in_.filing == FilingStatus::married_separate)) {
    // Only the first claim of each of the two counts.
    const BenefitClaim* dead_claim = nullptr;
    const BenefitClaim* partner_claim = nullptr;
    for (const BenefitClaim& claim : in_.claims) {
      if (claim.person == survivor_->person && dead_claim == nullptr) dead_claim = &claim;
      if (claim.person == *partner_ && partner_claim == nullptr) partner_claim = &claim;
    }
    if (dead_claim != nullptr) {
      const std::int64_t after = std::int64_t{survivor_->death_year} + 1;
      // The latest of three ages: the partner's own claiming age (67 without a claim), the
      // partner's age in the year after the death, and 60.
      const std::int32_t start_age = std::max(
          {partner_claim != nullptr ? partner_claim->claim_age : 67, age(*partner_, after), 60});
      if (ages[*partner_] >= start_age) {
        const std::int32_t dead_age_at_death = age(survivor_->person, survivor_->death_year);
        const Cents benefit = ss::survivor_benefit(
            dead_claim->annual_cents,
            year_of(survivor_->death_year - std::int64_t{dead_age_at_death}), dead_claim->claim_age,
            dead_age_at_death, year_of(year - ages[*partner_]), start_age);
        // The larger of the two benefits is paid, not both: with 1'200'000 of their own and a
        // survivor benefit of 2'000'000, 800'000 is added.
        if (own[*partner_] < benefit) {
          social_security = add_cents(social_security, sub_cents(benefit, own[*partner_]));
        }
      }
    }
  }

  // 12: state and locality of the year.
  const bool moved = in_.move_to && year >= in_.move_to->year;
  const std::string& state = moved ? in_.move_to->state : in_.state;
  const Place& place = moved ? moved_ : home_;

  // 13: payroll taxes, QBI, charitable distributions, base ordinary income.
  const tax::Fica& fica = tables.fica;
  const Cents threshold = tax::by_filing(fica.addl_medicare_threshold, filing);
  Cents payroll = 0;
  Cents half_se = 0;
  Cents wage_sum = 0;
  for (std::size_t p = 0; p < n_; ++p) {
    const Cents net = times(std::max<Cents>(0, business[p]), tax::kSelfEmploymentEarningsShare);
    if (net >= 1) {
      // Wages use up the Social Security wage base first; self-employment pays only on the room
      // that is left.
      const Cents room =
          std::max<Cents>(0, sub_cents(fica.ss_wage_base, std::max<Cents>(0, wages[p])));
      // Self-employment pays both halves, hence twice the rate; half of these two parts is
      // deducted from income as `half_se`, the additional Medicare tax is not.
      const Cents ss_part = times(std::min(net, room), 2.0 * fica.ss_rate);
      const Cents medicare_part = times(net, 2.0 * fica.medicare_rate);
      // The household's wages fill the threshold first, and only the earnings above it, up to
      // `net`, are charged.
      const Cents above =
          std::max<Cents>(0, sub_cents(add_cents(net, std::max<Cents>(0, wages_total)), threshold));
      const Cents additional = times(std::min(net, above), fica.addl_medicare_rate);
      payroll = add_cents(payroll, add_cents(add_cents(ss_part, medicare_part), additional));
      half_se = add_cents(half_se, times(add_cents(ss_part, medicare_part), 0.5));
    }
    const Cents w = std::max<Cents>(0, wages[p]);
    payroll = add_cents(payroll, add_cents(times(std::min(fica.ss_wage_base, w), fica.ss_rate),
                                           times(w, fica.medicare_rate)));
    wage_sum = add_cents(wage_sum, wages[p]);
  }
  // The additional tax on wages is judged once on the summed wages, outside the loop, because the
  // threshold belongs to the filing status.
  payroll = add_cents(
      payroll, times(std::max<Cents>(0, sub_cents(wage_sum, threshold)), fica.addl_medicare_rate));

  int living_65 = 0;
  for (std::size_t p = 0; p < n_; ++p) {
    if (!dead(p, year) && ages[p] >= 65) ++living_65;
  }
  // Capped at 2 for the tax records only; the Medicare premiums below count everyone of 65 or
  // more.
  const auto people_65 = static_cast<std::uint8_t>(std::min(living_65, 2));

  Cents qbi = 0;
  if (se_total >= 1) {
    const Cents aged = tax::by_filing_or_zero(tables.aged_extra_deduction, filing);
    const Cents aged_count =
        filing == FilingStatus::married_joint ? people_65 : (people_65 > 0 ? 1 : 0);
    // An estimate of taxable income from what is known so far; conversion, withdrawals and Social
    // Security are not in it.
    Cents estimate = add_cents(rmd, gross);
    estimate = sub_cents(estimate, tax::mul_cents(aged, aged_count));
    estimate = sub_cents(sub_cents(estimate, half_se), pretax);
    estimate = sub_cents(estimate, tax::by_filing(tables.standard_deduction, filing));
    const Cents limit = filing == FilingStatus::married_joint ? kQbiLimitJoint : kQbiLimitOther;
    // Above the limit the deduction is dropped whole. Below it, it is the smaller of 20 percent of
    // profit after `half_se` and 20 percent of the estimate: a profit of 10'000'000 with 700'000
    // deducted gives at most 1'860'000.
    if (estimate <= limit) {
      qbi = std::min(times(std::max<Cents>(0, sub_cents(se_total, half_se)), 0.2),
                     times(std::max<Cents>(0, estimate), 0.2));
    }
  }
  // Limited by the distribution, the planned giving and the yearly limit, from age 71 on. It
  // lowers the income below, while the inflow keeps the whole distribution.
  const Cents qcd = primary_age > 70 ? std::min({std::max<Cents>(0, rmd), giving_, kQcdLimit}) : 0;
  Cents inflow = add_cents(rmd, gross);
  const Cents base_ordinary =
      std::max<Cents>(0, sub_cents(sub_cents(sub_cents(inflow, half_se), pretax), qcd));

  // 14: the spending rule, only once earned income has stopped.
  if (earned == 0) {
    // The balances at the start of the year, before the required distribution is taken off.
    const Cents total =
        add_cents(add_cents(bal_.traditional, bal_.cash), add_cents(bal_.taxable, bal_.roth));
    const auto t = static_cast<double>(total);
    // Each rule overwrites spending_, which carries into the next year. A rule type with no branch
    // here leaves it as it is.
    std::visit(
        [&](const auto& rule) {
          using R = std::decay_t<decltype(rule)>;
          if constexpr (std::is_same_v<R, PercentSpending>) {
            spending_ = std::max(rule.floor_cents, round_cents(t * rule.rate));
          } else if constexpr (std::is_same_v<R, VpwSpending>) {
            // The payout periods left. In the last row i is rows_ - 1 and this is 2, so at a rate
            // near 0 half the balance is spent.
            const auto left = static_cast<double>(rows_ - i + 1);
            // The payment formula divides by a term that goes to 0 with the rate, so tiny rates
            // use a plain division.
            spending_ = std::abs(rule.rate) < 1e-9
                            ? round_cents(t / left)
                            : round_cents(t * rule.rate / (1.0 - std::pow(1.0 + rule.rate, -left)));
          } else if constexpr (std::is_same_v<R, GuardrailsSpending>) {
            // An empty or negative total would make the rate meaningless, so spending is left
            // alone.
            if (total >= 1) {
              const double rate = static_cast<double>(spending_) / t;
              if (!guardrail_rate_) guardrail_rate_ = rate;
              // With a first rate of 0.05 and a band of 0.2, spending is cut when the rate passes
              // 0.06 and raised when it drops under 0.04. The cut stops at the floor, and spending
              // already under the floor is not lifted to it.
              if (rate > (1.0 + rule.band) * *guardrail_rate_) {
                spending_ = std::max(times(spending_, 1.0 - rule.step),
                                     std::min(spending_, rule.floor_cents));
              } else if (rate < (1.0 - rule.band) * *guardrail_rate_) {
                spending_ = times(spending_, 1.0 + rule.step);
              }
            }
          }
        },
        in_.spending_rule.rule);
  }

  // 15: Medicare.
  Cents medicare = 0;
  if (in_.medicare) {
    Cents income = 0;
    // The premium tier looks back two years. The second year has only one row behind it and uses
    // that year's income without the conversion; the first has none and estimates from its own
    // income with 85 percent of Social Security.
    if (i >= 2) {
      income = magi_history_[static_cast<std::size_t>(i - 2)];
    } else if (i >= 1 && first_magi_) {
      income = *first_magi_;
    } else {
      income = add_cents(times(social_security, 0.85), base_ordinary);
    }
    medicare = tax::mul_cents(living_65, yearly_premium(medicare_tier(filing, income)));
  }

  // 16-18: the year's costs and the spending total.
  Cents costs = 0;
  for (const YearCost& cost : in_.yearly_costs) {
    if (cost.year == year) costs = add_cents(costs, cost.cents);
  }
  Cents final_expenses = 0;
  if (survivor_ != nullptr && year == survivor_->death_year) {
    // Insurance above the final costs makes this negative and lowers the year's spending total.
    final_expenses = sub_cents(survivor_->final_cents, survivor_->insurance_cents);
  }
  // A separate total, so one-time costs and premiums don't leak into next year's spending_.
  const Cents spending_total =
      add_cents(add_cents(costs, medicare), add_cents(spending_, final_expenses));

  // 19: conversion, taxes and withdrawals.
  YearContext& context = scratch_.context;
  scratch_.refill_context();
  context.filing = filing;
  context.social_security = social_security;
  context.federal = &tables;
  // Building the tables is repeated only when the record or the status changes. A new Run starts
  // with a null pointer, so it doesn't use tables an earlier run left in the scratch lists.
  if (federal_for_ != &tables || filing_for_ != filing) {
    scratch_.federal = tax::status_tables(tables, filing);
    federal_for_ = &tables;
    filing_for_ = filing;
  }
  context.federal_tables = &scratch_.federal;
  context.people_65_plus = people_65;
  context.year = y32;
  context.business_deduction = qbi;
  context.pension_income = pensions;
  context.public_pension_income = public_pensions;
  context.required_distributions = rmd;
  context.base_ordinary = base_ordinary;
  // The dead are left out, so these five lists line up with each other but not always with the
  // input's people.
  for (std::size_t p = 0; p < n_; ++p) {
    if (dead(p, year)) continue;
    context.ages.push_back(ages[p]);
    context.birth_years.push_back(year_of(year - ages[p]));
    context.military_pensions.push_back(military[p]);
    context.wages_by_person.push_back(wages[p]);
    context.business_by_person.push_back(business[p]);
  }
  context.state_data = &states_;
  context.state = state;
  context.state_rules = place.rules;
  context.locality = place.locality;
  context.business_profit = se_total;
  context.wages = wages_total;
  // Placed after the lists, state and incomes above are set, since it is handed the context.
  fill_state_lists(context, scratch_.state_input);
  context.state_input = &scratch_.state_input;

  const TaxProbe probe{&scratch_.federal,          filing, social_security, qbi, people_65,
                       year < kSeniorDeductionEnds};
  Cents conversion = 0;
  // Both years are included, and at least one cent must be left after the required distribution.
  if (in_.conversion && in_.conversion->first_year <= year && year <= in_.conversion->last_year &&
      traditional_left >= 1) {
    const ConversionPlan& plan = *in_.conversion;
    if (plan.kind == ConversionKind::amount) {
      conversion = std::max<Cents>(0, std::min(traditional_left, plan.amount_cents));
    } else {
      // What withdrawals will have to bring in, judged from the tax before any conversion or draw.
      const Cents tax_at_base = year_taxes(context, base_ordinary, 0);
      const Cents need_estimate =
          sub_cents(add_cents(add_cents(spending_total, payroll), tax_at_base),
                    sub_cents(add_cents(add_cents(gross, rmd), social_security), pretax));
      // The part of the traditional balance that withdrawals are likely to need and that a
      // conversion should leave. In standard order a need of 5'000'000 with 1'000'000 in cash and
      // 3'000'000 taxable reserves 1'000'000.
      Cents reserve = 0;
      switch (in_.withdrawal_order) {
        case WithdrawalOrder::standard:
          reserve = sub_cents(need_estimate, add_cents(bal_.cash, bal_.taxable));
          break;
        case WithdrawalOrder::traditional_first:
          reserve = sub_cents(need_estimate, bal_.cash);
          break;
        case WithdrawalOrder::roth_first:
          reserve = sub_cents(need_estimate, add_cents(add_cents(bal_.cash, bal_.taxable),
                                                       add_cents(bal_.roth, traditional_left)));
          break;
        case WithdrawalOrder::blended: {
          const Cents others = add_cents(add_cents(bal_.taxable, bal_.roth), traditional_left);
          // The traditional balance bears its proportion of the need beyond cash: a third of the
          // three balances reserves a third. The test on `others` prevents a division by 0.
          reserve = others < 1 ? 0
                               : round_cents(static_cast<double>(std::max<Cents>(
                                                 0, sub_cents(need_estimate, bal_.cash))) *
                                             static_cast<double>(traditional_left) /
                                             static_cast<double>(others));
          break;
        }
      }
      // Kept within 0 and the balance, so `room` can't be negative.
      reserve = std::min(std::max<Cents>(0, reserve), traditional_left);
      const Cents room = traditional_left - reserve;
      // `from` is the income with no conversion and `all` the income with the whole balance drawn
      // or converted; the two decide whether a search is needed.
      const Cents from = add_cents(base_ordinary, reserve);
      const Cents all = add_cents(base_ordinary, traditional_left);
      if (room > 0 && plan.kind == ConversionKind::bracket) {
        std::optional<Cents> top;
        // The lower edge of the first bracket above the target rate is the top of the bracket to
        // fill. The small margin keeps an equal rate from counting as higher.
        for (const auto& [edge, rate] : *scratch_.federal.brackets) {
          if (rate > plan.target_rate + 1e-9) {
            top = edge;
            break;
          }
        }
        if (!top) {
          conversion = traditional_left;
        } else {
          auto taxable_at = [&](Cents ordinary) { return probe.taxable_at(ordinary); };
          // Income past the edge already allows nothing, and income that stays under it with
          // everything allows all the room. Between the two a search is used, because extra income
          // can also make more Social Security taxable. This first test also gives bisect() its
          // starting point that fits.
          if (taxable_at(from) >= *top) {
            conversion = 0;
          } else if (taxable_at(all) <= *top) {
            conversion = room;
          } else {
            conversion = bisect(room, [&](Cents x) { return taxable_at(from + x) <= *top; });
          }
        }
      } else if (room > 0) {
        // The limit of the first Medicare surcharge tier, so the conversion stops before a
        // surcharge begins.
        const Cents target =
            filing == FilingStatus::married_joint ? kTiers[0].joint : kTiers[0].single;
        if (probe.income_at(from) >= target) {
          conversion = 0;
        } else if (probe.income_at(all) <= target) {
          conversion = room;
        } else if (room >= kSettled) {
          conversion = bisect(room, [&](Cents x) { return probe.income_at(from + x) <= target; });
        }
      }
    }
  }
  // A conversion only moves money from traditional to Roth; its cost appears as tax below.
  traditional_left -= conversion;
  Balances start{bal_.cash, bal_.taxable, traditional_left, add_cents(bal_.roth, conversion)};

  const Cents before_ordinary = add_cents(base_ordinary, conversion);
  const Cents tax_before = year_taxes(context, before_ordinary, 0);
  // Required distribution, income and Social Security, less what went into accounts before tax.
  inflow = sub_cents(add_cents(inflow, social_security), pretax);
  std::vector<const AccountPayment*>& payments = scratch_.payments;
  payments.clear();
  for (const AccountPayment& payment : in_.account_payments) {
    if (payment.year == year && payment.cents > 0) payments.push_back(&payment);
  }
  // Positive is money to withdraw, negative a surplus.
  const Cents need = sub_cents(add_cents(add_cents(spending_total, payroll), tax_before), inflow);

  Draws last{start, 0, before_ordinary, 0};
  Cents taxes = 0;
  // A year that pays for itself draws nothing and puts the surplus into the taxable account.
  // Planned account payments rule this path out, since they are drawn whether needed or not.
  if (need <= 0 && payments.empty()) {
    covered = true;
    last.left.taxable = add_cents(last.left.taxable, -need);
    taxes = add_cents(payroll, tax_before);
  } else {
    // A hold ends in the year the primary person reaches the age.
    const bool hold_taxable =
        in_.holds.taxable_until_age && primary_age < *in_.holds.taxable_until_age;
    const bool hold_traditional =
        in_.holds.traditional_until_age && primary_age < *in_.holds.traditional_until_age;
    const bool hold_roth = in_.holds.roth_until_age && primary_age < *in_.holds.roth_until_age;
    Cents pass_need = need;
    Cents income_tax = 0;
    Cents penalties = 0;
    // Each pass draws for the need, works out the tax those draws cause, and sets the next need
    // from it. If draws were taxed at a flat 10 percent, a need of 5'000'000 would grow to
    // 5'500'000, 5'550'000, 5'555'000 and 5'555'500; the fifth pass changes it by 50 cents and
    // stops.
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      Draws d{start, 0, before_ordinary, 0};
      Drawer drawer(d, gain_share_);
      Cents left = pass_need;
      for (const AccountPayment* payment : payments) {
        // Planned payments come first and from their named account, even one on hold. They can
        // push `left` below 0, after which take() returns 0.
        left = sub_cents(left, drawer.take(payment->account, payment->cents));
      }
      // Cash goes next in every withdrawal order and has no hold.
      left -= drawer.take(AccountKind::cash, left);
      // Held accounts are set aside for the pass.
      const Cents held_taxable = hold_taxable ? std::exchange(d.left.taxable, 0) : 0;
      const Cents held_traditional = hold_traditional ? std::exchange(d.left.traditional, 0) : 0;
      const Cents held_roth = hold_roth ? std::exchange(d.left.roth, 0) : 0;
      if (left > 0) {
        auto in_order = [&](std::initializer_list<AccountKind> order) {
          // Once `left` reaches 0 the remaining accounts are asked for nothing.
          for (const AccountKind kind : order) left -= drawer.take(kind, left);
        };
        switch (in_.withdrawal_order) {
          case WithdrawalOrder::standard:
            in_order({AccountKind::taxable, AccountKind::traditional, AccountKind::roth});
            break;
          case WithdrawalOrder::traditional_first:
            in_order({AccountKind::traditional, AccountKind::taxable, AccountKind::roth});
            break;
          case WithdrawalOrder::roth_first:
            in_order({AccountKind::roth, AccountKind::taxable, AccountKind::traditional});
            break;
          case WithdrawalOrder::blended: {
            const Balances at = d.left;
            // Wide arithmetic, because a need times a balance can exceed 64 bits.
            const __int128 sum = static_cast<__int128>(at.taxable) + at.traditional + at.roth;
            if (sum > 0) {
              const Cents want = left;
              for (const AccountKind kind :
                   {AccountKind::taxable, AccountKind::traditional, AccountKind::roth}) {
                const Cents balance = balance_of(at, kind);
                // Rounds down, measured on balances as they were before the first take. A need of
                // 100 from three equal balances takes 33 each and leaves 1.
                const auto part = static_cast<Cents>(static_cast<__int128>(want) * balance / sum);
                left -= drawer.take(kind, part);
              }
              // The rounding remainder is taken from the taxable account without booking a gain.
              if (left >= 1 && left <= 100) left -= drawer.take(AccountKind::taxable, left, false);
            }
            break;
          }
        }
      }
      // Put back before the balances are kept, or held money would vanish from the plan.
      d.left.taxable = add_cents(d.left.taxable, held_taxable);
      d.left.traditional = add_cents(d.left.traditional, held_traditional);
      d.left.roth = add_cents(d.left.roth, held_roth);

      penalties = 0;
      // Traditional money drawn in this pass only; the required distribution and the conversion
      // are in before_ordinary and carry no penalty.
      const Cents drawn_ordinary = sub_cents(d.ordinary, before_ordinary);
      for (std::size_t p = 0; p < n_; ++p) {
        // Each living person under 60 pays a tenth of their share: a draw of 1'000'000 at a share
        // of 0.5 costs 50'000.
        if (dead(p, year) || ages[p] >= 60) continue;
        penalties =
            add_cents(penalties, times(std::max<Cents>(0, times(drawn_ordinary, shares[p])), 0.1));
      }
      income_tax = year_taxes(context, d.ordinary, d.gains);
      const Cents next_need =
          add_cents(add_cents(sub_cents(need, tax_before), income_tax), penalties);
      // Stored before the test, so the last pass counts whether or not it settled.
      last = d;
      const Cents change = sub_cents(next_need, pass_need);
      if (change > -kSettled && change < kSettled) break;
      pass_need = next_need;
    }
    taxes = add_cents(add_cents(income_tax, penalties), payroll);
    const Cents shortfall =
        sub_cents(sub_cents(add_cents(spending_total, taxes), inflow), last.withdrawn);
    // Up to 100 cents short still counts as paid. Money in a held account doesn't help, so a year
    // can fail while such an account is full.
    covered = shortfall < kSettled;
    // Payments larger than the need leave a surplus, which goes to the taxable account.
    if (shortfall < 0 && !payments.empty()) {
      last.left.taxable = add_cents(last.left.taxable, -shortfall);
    }
  }
  const Cents ordinary = last.ordinary;
  const Cents gains = last.gains;

  // 20-21: the incomes Medicare and the marginal rate are taken from.
  if (i == 0) first_magi_ = add_cents(std::max<Cents>(0, sub_cents(ordinary, conversion)), gains);
  const Cents taxable_ss =
      taxable_social_security(filing, social_security, add_cents(ordinary, gains));
  const double marginal = probe.marginal_at(ordinary, gains);
  const Cents magi = add_cents(add_cents(ordinary, gains), taxable_ss);
  // One entry per row, so the Medicare step finds the year before last at index i - 2.
  magi_history_.push_back(magi);

  // 22: growth.
  bal_.cash = last.left.cash;
  // Cash earns nothing; the other three balances grow by the year's return.
  bal_.taxable = times(last.left.taxable, 1.0 + r);
  // This year's contributions and match get the full year's return too.
  bal_.traditional =
      times(sub_cents(add_cents(add_cents(last.left.traditional, pretax), match), hsa), 1.0 + r);
  bal_.roth = times(add_cents(last.left.roth, hsa), 1.0 + r);

  // 23: the row.
  ProjectionYear row;
  row.year = y32;
  // The age of person 0, also after that person's death.
  row.age = ages[0];
  row.earned_cents = earned;
  row.social_security_cents = social_security;
  row.spending_cents = spending_total;
  row.taxes_cents = taxes;
  row.withdrawals_cents = last.withdrawn;
  row.conversion_cents = conversion;
  row.rmd_cents = rmd;
  row.agi_cents = magi;
  // Early-withdrawal penalties are included; only payroll taxes are taken out.
  row.income_tax_cents = std::max<Cents>(0, sub_cents(taxes, payroll));
  row.marginal_rate = marginal;
  row.medicare_cents = medicare;
  row.balance_cents =
      add_cents(add_cents(bal_.cash, bal_.taxable), add_cents(bal_.traditional, bal_.roth));
  row.cash_cents = bal_.cash;
  row.taxable_cents = bal_.taxable;
  row.traditional_cents = bal_.traditional;
  row.roth_cents = bal_.roth;
  row.taxable_gain_share = gain_share_;
  return row;
}

// Runs the years in order and stops calculating at the first one not covered.
Projection Run::run() {
  Projection out;
  out.years.reserve(static_cast<std::size_t>(rows_));
  for (std::int64_t i = 0; i < rows_; ++i) {
    bool covered = true;
    out.years.push_back(year_row(i, covered));
    if (!covered) {
      // 24: the money ran out; the later rows carry the year, the age and this year's spending.
      out.depleted = true;
      out.depleted_year = out.years.back().year;
      const Cents spending = out.years.back().spending_cents;
      // Keeps the table at rows_ rows after the money runs out, so its length doesn't depend on
      // the outcome.
      for (std::int64_t j = i + 1; j < rows_; ++j) {
        ProjectionYear row;
        row.year = year_of(std::int64_t{in_.start_year} + j);
        row.age = age(0, std::int64_t{in_.start_year} + j);
        row.spending_cents = spending;
        out.years.push_back(row);
      }
      break;
    }
  }
  // Balances after the last calculated year, which is the year of depletion if there was one.
  out.cash_cents = bal_.cash;
  out.taxable_cents = bal_.taxable;
  out.taxable_gain_share = gain_share_;
  out.traditional_cents = bal_.traditional;
  out.roth_cents = bal_.roth;
  return out;
}

}  // namespace

Projection project(const PlanInput& input, const ReturnSource& returns) {
  // A projection started from within another on the same thread (by its return source, say)
  // gets lists of its own.
  thread_local Scratch kept;
  thread_local bool busy = false;
  // The outer run still refers to the kept lists, so using them here would overwrite its data.
  if (busy) {
    Scratch own;
    return Run(input, returns, own).run();
  }
  busy = true;
  // A destructor clears the flag on an exception as well; otherwise every later call on the thread
  // would allocate its own lists.
  struct Release {
    ~Release() { busy = false; }
  } release;
  return Run(input, returns, kept).run();
}

// The rate object lives until project() has returned, which is as long as the Run refers to it.
Projection project_at_rate(const PlanInput& input, double rate) {
  const FixedRateReturns fixed(rate);
  return project(input, fixed);
}

}  // namespace fin_plan::projection
