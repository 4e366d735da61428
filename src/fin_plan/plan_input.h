#pragma once

// The one record every plan computation consumes, the projection's result and the plan's
// rounding rules. Money is signed cents of today's money, rates and shares are fractions, years
// and ages whole numbers; nothing here needs the household's texts again except the state codes
// and the locality key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_plan/filing_status.h"
#include "fin_plan/projection_helpers.h"
#include "fin_plan/tax/rounding.h"
#include "fin_plan/tax/tax_law.h"

namespace fin_plan {

using fin_core::Cents;
using tax::round_cents;

// A whole number figured from a fraction (an age or a year taken from a parameter): halves away
// from zero, saturating at the 32-bit limits, not-a-number as 0.
[[nodiscard]] std::int32_t round_i32(double value);

enum class WithdrawalOrder : std::uint8_t { standard, traditional_first, roth_first, blended };
enum class AccountKind : std::uint8_t { cash, taxable, traditional, roth };
enum class SpendingRuleKind : std::uint8_t { fixed, percent, vpw, guardrails };
enum class ConversionKind : std::uint8_t { amount, bracket, irmaa };

// "standard", "traditional_first", "roth_first", "blended"; the reader takes the texts exactly.
[[nodiscard]] std::string_view withdrawal_order_text(WithdrawalOrder order);
[[nodiscard]] std::optional<WithdrawalOrder> withdrawal_order_from_text(std::string_view text);
// "cash", "taxable", "traditional", "roth".
[[nodiscard]] std::string_view account_kind_text(AccountKind kind);
[[nodiscard]] std::optional<AccountKind> account_kind_from_text(std::string_view text);
// "fixed", "percent", "vpw", "guardrails".
[[nodiscard]] std::string_view spending_rule_text(SpendingRuleKind kind);
[[nodiscard]] std::optional<SpendingRuleKind> spending_rule_from_text(std::string_view text);

struct PlanPerson {
  std::string id;  // "p0", "p1", ... by position
  std::string name;
  fin_core::Day birth_date{};
  bool deceased = false;  // set only on the projection's own copy
  bool operator==(const PlanPerson&) const = default;
};

// The person's age on 31 December of the year: every plan age is taken there.
[[nodiscard]] std::int32_t age_in_year(const PlanPerson& person, std::int32_t year);

struct PlanMove {
  std::string state;  // upper case
  std::int32_t year = 0;
  bool operator==(const PlanMove&) const = default;
};

// One stretch of years of one income with a constant yearly amount.
struct IncomePiece {
  std::string label;
  std::size_t person = 0;  // clamped to the last person by the projection
  Cents amount_cents = 0;
  Cents contribution_cents = 0;  // pre-tax, wages only
  Cents match_cents = 0;         // employer match, wages only
  Cents hsa_cents = 0;           // wages only
  std::int32_t first_year = 0;
  std::int32_t last_year = 0;  // inclusive
  bool self_employed = false;
  bool non_wage = false;
  bool pension = false;
  bool public_pension = false;
  bool military_pension = false;
  bool operator==(const IncomePiece&) const = default;
};

struct BenefitClaim {
  std::size_t person = 0;
  Cents annual_cents = 0;  // at full retirement age
  std::int32_t claim_age = 67;
  bool operator==(const BenefitClaim&) const = default;
};

// An amount added to one year's spending; entries of one year add up.
struct YearCost {
  Cents cents = 0;
  std::int32_t year = 0;
  bool operator==(const YearCost&) const = default;
};

// The part of a year's spending paid from one named account.
struct AccountPayment {
  Cents cents = 0;
  std::int32_t year = 0;
  AccountKind account = AccountKind::cash;
  bool operator==(const AccountPayment&) const = default;
};

struct FixedSpending {
  bool operator==(const FixedSpending&) const = default;
};
struct PercentSpending {
  double rate = 0.04;
  Cents floor_cents = 0;
  Cents base_cents = 0;  // carried for the reply; the projection does not read it
  bool operator==(const PercentSpending&) const = default;
};
struct VpwSpending {
  double rate = 0.03;
  bool operator==(const VpwSpending&) const = default;
};
struct GuardrailsSpending {
  double band = 0.2;
  double step = 0.1;
  Cents floor_cents = 0;
  bool operator==(const GuardrailsSpending&) const = default;
};

// How spending follows the balances once earned income has stopped; the alternative's index is
// its SpendingRuleKind.
struct SpendingRule {
  std::variant<FixedSpending, PercentSpending, VpwSpending, GuardrailsSpending> rule;
  [[nodiscard]] SpendingRuleKind kind() const {
    return static_cast<SpendingRuleKind>(rule.index());
  }
  bool operator==(const SpendingRule&) const = default;
};

// Ages of the first person (or the survivor) before which an account is not drawn.
struct AccountHolds {
  std::optional<std::int32_t> taxable_until_age;
  std::optional<std::int32_t> traditional_until_age;
  std::optional<std::int32_t> roth_until_age;
  bool operator==(const AccountHolds&) const = default;
};

struct SurvivorPlan {
  std::size_t person = 0;  // who dies
  std::int32_t death_year = 0;
  double spending_share = 0.7;
  double pension_share = 0.5;
  Cents final_cents = 1'500'000;
  Cents insurance_cents = 0;
  bool has_child = false;
  std::int32_t child_until_year = 0;  // latest year such a child turns 18
  bool operator==(const SurvivorPlan&) const = default;
};

using tax::PlanTaxLaw;

struct GlideShares {
  double start_stock_share = 0.0;
  double end_stock_share = 0.0;
  std::int32_t start_age = 0;
  std::int32_t end_age = 0;
  bool operator==(const GlideShares&) const = default;
};

struct ReturnAssumptions {
  double stock_return = 0.05;
  double stock_volatility = 0.17;
  double bond_return = 0.015;
  double bond_volatility = 0.06;
  double stock_bond_correlation = 0.1;
  double real_return = 0.04;
  double return_volatility = 0.11;
  bool operator==(const ReturnAssumptions&) const = default;
};

struct ConversionPlan {
  ConversionKind kind = ConversionKind::amount;
  Cents amount_cents = 0;    // amount: the most converted in a year
  double target_rate = 0.0;  // bracket: the federal rate to fill up to
  std::int32_t first_year = 0;
  std::int32_t last_year = 0;  // inclusive
  bool operator==(const ConversionPlan&) const = default;
};

struct PlanInput {
  std::int32_t start_year = 0;
  std::int32_t horizon_age = 95;   // of the first person, in the last year
  std::vector<PlanPerson> people;  // one to four, household order
  FilingStatus filing = FilingStatus::single;
  std::string state;  // upper case
  std::optional<PlanMove> move_to;
  std::optional<std::string> locality;  // a key of the locality table, only in `state`
  std::vector<IncomePiece> income;
  std::vector<BenefitClaim> claims;
  std::vector<YearCost> yearly_costs;
  std::vector<AccountPayment> account_payments;
  std::vector<double> traditional_shares;  // by person index; may be empty or short
  Cents spending_cents = 0;
  Cents giving_cents = 0;
  SpendingRule spending_rule;
  WithdrawalOrder withdrawal_order = WithdrawalOrder::standard;
  AccountHolds holds;
  std::optional<SurvivorPlan> survivor;
  Cents cash_cents = 0;
  Cents taxable_cents = 0;
  double taxable_gain_share = 0.3;
  Cents traditional_cents = 0;
  Cents roth_cents = 0;
  bool medicare = false;
  std::optional<PlanTaxLaw> tax_law;
  bool glide_on = false;
  GlideShares glide;
  ReturnAssumptions returns;
  std::optional<ConversionPlan> conversion;
  bool operator==(const PlanInput&) const = default;
};

// The source of `project_at_rate`: the same return for every year index.
using FixedRateReturns = SteadyReturns;

struct ProjectionYear {
  std::int32_t year = 0;
  std::int32_t age = 0;  // of the first person on 31 December
  Cents earned_cents = 0;
  Cents social_security_cents = 0;
  Cents spending_cents = 0;
  Cents taxes_cents = 0;
  Cents withdrawals_cents = 0;
  Cents conversion_cents = 0;
  Cents rmd_cents = 0;
  Cents agi_cents = 0;
  Cents income_tax_cents = 0;
  double marginal_rate = 0.0;
  Cents medicare_cents = 0;
  Cents balance_cents = 0;
  Cents cash_cents = 0;
  Cents taxable_cents = 0;
  Cents traditional_cents = 0;
  Cents roth_cents = 0;
  double taxable_gain_share = 0.0;
  bool operator==(const ProjectionYear&) const = default;
};

struct Projection {
  std::vector<ProjectionYear> years;
  bool depleted = false;
  std::int32_t depleted_year = 0;
  Cents cash_cents = 0;
  Cents taxable_cents = 0;
  double taxable_gain_share = 0.0;
  Cents traditional_cents = 0;
  Cents roth_cents = 0;
  bool operator==(const Projection&) const = default;
};

}  // namespace fin_plan
