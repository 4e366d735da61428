#pragma once

// The planning household: the profile that all retirement and tax planning reads, kept as one
// JSON text under the setting "household". Its people's ids are also the owner ids of accounts,
// lines and split parts, and their names are what the assistant keeps out of cloud prompts.
//
// The records here are plain values. Their JSON forms (stored text, pretty plan-file text, free
// values for plan diffs and command arguments) come from one declaration per record in
// household_json.h; include that header only where a record is read or written as JSON.
//
// Money is a signed 64-bit count of cents, rates and shares signed 32-bit basis points
// (10,000 = 100%), years and ages signed 32-bit. A `person` is a position in `people`.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"

namespace fin_json {
class Value;
class Writer;
}  // namespace fin_json

namespace fin_plan {
struct PlanInput;
struct SpendingRule;
struct SurvivorPlan;
struct YearAmount;
struct YearCost;
}  // namespace fin_plan

namespace fin_app {

struct PlanSettings;  // plan_input.h
struct TimelineEvent;  // timeline.h

namespace household {
// The spending rule of a household that names none: "fixed".
[[nodiscard]] std::string default_spending_rule();
}  // namespace household

// The repayment plan of a student loan that names none: "standard".
[[nodiscard]] std::string default_loan_plan();
// The relation of an heir that names none: "child".
[[nodiscard]] std::string default_heir_relation();

// A change that takes effect in a given year, of one income or of spending.
struct ChangeRow {
  std::int32_t year = 0;
  std::optional<std::int64_t> set_cents;  // the new amount from that year
  std::optional<std::int32_t> step_bp;    // a one-off step of the amount; the result carries on
  std::optional<std::int32_t> growth_bp;  // the new yearly growth from that year
  std::string note;

  bool operator==(const ChangeRow&) const = default;
};

// One adult of the household.
struct PersonRow {
  std::string id;          // owner ids are compared with it byte for byte; empty until first saved
  std::string name;        // trimmed for display; may be empty
  std::string birth_date;  // "%Y-%m-%d" once validated
  std::int32_t retire_age = 0;
  std::int64_t ss_annual_cents = 0;
  std::optional<std::string> relationship;  // "self", "spouse" or "partner"; blank: not given

  bool operator==(const PersonRow&) const = default;
};

// One income source.
struct StreamRow {
  std::string id;
  std::string label;
  std::uint64_t person = 0;  // who earns it
  std::int64_t annual_cents = 0;
  bool self_employed = false;
  std::optional<std::int32_t> start_year;
  std::optional<std::int32_t> end_year;
  std::int64_t contribution_cents = 0;  // yearly saving into a retirement plan from it
  // "wages", "other", "pension", "public_pension" or "military_pension"; none means wages.
  std::optional<std::string> kind;
  std::int64_t employer_match_cents = 0;
  std::int64_t hsa_cents = 0;
  std::optional<std::int32_t> growth_bp;
  std::optional<std::int64_t> limit_cents;  // the growing amount never passes it
  std::vector<ChangeRow> changes;

  bool operator==(const StreamRow&) const = default;
};

// One child or other dependant.
struct ChildRow {
  std::string id;  // an heir names the child by it
  std::string name;
  std::int32_t birth_year = 0;
  std::optional<std::string> birth_date;
  std::optional<std::string> relationship;  // "child", "grandchild" or "dependent"
  std::optional<std::int32_t> college_age;
  std::optional<std::int32_t> college_years;
  std::int64_t childcare_cents = 0;
  std::int64_t college_cents = 0;

  bool operator==(const ChildRow&) const = default;
};

// The household's home and its mortgage.
struct HomeRow {
  std::int64_t value_cents = 0;
  std::int64_t basis_cents = 0;
  std::int64_t mortgage_balance_cents = 0;
  std::int32_t mortgage_rate_bp = 0;
  std::int32_t mortgage_years_left = 0;
  std::optional<std::int32_t> sell_year;
  std::int32_t selling_cost_bp = 600;       // of the sale price
  std::int64_t replacement_cost_cents = 0;  // the home bought in its place, in the sale year
  std::int64_t rent_after_cents = 0;

  bool operator==(const HomeRow&) const = default;
};

// The household's own health-care figures.
struct HealthRow {
  std::int64_t pre65_cents = 0;   // each person, yearly, before 65
  std::int64_t post65_cents = 0;  // each person, yearly, from 65
  std::int32_t excess_inflation_bp = 0;
  std::int32_t ltc_start_age = 0;
  std::int32_t ltc_years = 0;
  std::int64_t ltc_annual_cents = 0;
  std::int32_t ltc_chance_bp = 0;

  bool operator==(const HealthRow&) const = default;
};

// The stock share of the investments falling with age.
struct GlideRow {
  bool on = false;
  std::int32_t start_stock_bp = 0;
  std::int32_t end_stock_bp = 0;
  std::int32_t start_age = 0;
  std::int32_t end_age = 0;

  bool operator==(const GlideRow&) const = default;
};

// An assumed change of the federal tax law.
struct TaxLawRow {
  bool on = false;
  std::string preset;  // kept with the row; planning does not read it
  std::int32_t from_year = 0;
  std::int32_t rate_change_bp = 0;
  bool pre2018_rates = false;
  std::int32_t deduction_change_bp = 0;

  bool operator==(const TaxLawRow&) const = default;
};

// The case that one partner dies. Absent figures are the planner's own.
struct SurvivorRow {
  bool on = false;
  std::uint64_t person = 0;  // who dies
  std::optional<std::int32_t> death_age;
  std::optional<std::int32_t> spending_bp;  // the survivor's spending, of the couple's
  std::optional<std::int32_t> pension_bp;   // of the pension, what continues
  std::optional<std::int64_t> final_cents;
  std::int64_t insurance_cents = 0;

  bool operator==(const SurvivorRow&) const = default;
};

// A recurring planned purchase.
struct ReplacementRow {
  std::string id;
  std::string label;
  std::int64_t cents = 0;
  std::int32_t every_years = 0;
  std::optional<std::int32_t> first_year;
  std::optional<std::int32_t> end_age;    // the last age at which it is bought
  std::optional<std::int32_t> growth_bp;  // above inflation
  bool off = false;

  bool operator==(const ReplacementRow&) const = default;
};

// A one-time cost (positive) or receipt.
struct EventRow {
  std::string id;
  std::string label;
  std::int32_t year = 0;
  std::int64_t cents = 0;
  bool off = false;
  // "cash", "taxable", "traditional" or "roth"; none or empty: part of that year's spending.
  std::optional<std::string> pay_from;

  bool operator==(const EventRow&) const = default;
};

// A planned move to another state.
struct MoveRow {
  std::int32_t year = 0;
  std::string state;

  bool operator==(const MoveRow&) const = default;
};

// Per account kind, the age from which the plan may draw on it.
struct HoldRow {
  std::optional<std::int32_t> taxable;
  std::optional<std::int32_t> traditional;
  std::optional<std::int32_t> roth;

  bool operator==(const HoldRow&) const = default;
};

// One student loan.
struct StudentLoanRow {
  std::string id;
  std::string name;
  std::uint64_t person = 0;  // the borrower
  std::int64_t balance_cents = 0;
  std::optional<std::int32_t> rate_bp;
  std::string plan = default_loan_plan();     // a repayment plan name, as stored
  std::optional<std::int64_t> payment_cents;  // the monthly payment the borrower states
  std::optional<std::uint32_t> months_left;
  std::optional<std::int32_t> repay_from;  // school or deferment before it
  bool pslf = false;
  std::optional<std::int32_t> pslf_until;  // the last year of qualifying service
  std::uint32_t pslf_done = 0;
  std::uint32_t idr_done = 0;
  std::int64_t extra_cents = 0;  // paid every month on top of the plan's payment
  bool in_spending = false;      // the payments are already part of spending
  std::optional<std::string> account;

  bool operator==(const StudentLoanRow&) const = default;
};

// One heir.
struct HeirRow {
  std::optional<std::string> child_id;  // the `id` of the ChildRow this heir is
  std::string name;
  std::int32_t share_bp = 0;
  std::string relation = default_heir_relation();  // "child" or "grandchild"

  bool operator==(const HeirRow&) const = default;
};

// The household's estate wishes.
struct EstateRow {
  std::vector<HeirRow> heirs;
  std::int32_t charity_bp = 0;
  std::optional<std::int32_t> heir_rate_bp;  // the heirs' tax rate on inherited pre-tax money
  std::optional<std::int32_t> admin_bp;
  bool keep_home = false;

  bool operator==(const EstateRow&) const = default;
};

// The one-person household that earlier versions stored. Only read, and converted on loading.
struct LegacyHousehold {
  std::string birth_date;
  std::int32_t retire_age = 0;
  std::string filing;
  std::string state;
  std::int64_t salary_cents = 0;
  std::int64_t contribution_cents = 0;
  std::int64_t spending_cents = 0;
  std::int64_t cash_cents = 0;
  std::int64_t taxable_cents = 0;
  std::int64_t traditional_cents = 0;
  std::int64_t roth_cents = 0;
  std::int64_t ss_annual_cents = 0;
  std::map<std::string, std::string> picks;

  bool operator==(const LegacyHousehold&) const = default;
};

struct Household {
  std::vector<PersonRow> people;  // the first is the primary person
  std::vector<StreamRow> streams;
  // A filing-status text ("single", "married_joint", "married_separate",
  // "head_of_household"), kept as stored; planning refuses any other.
  std::string filing;
  std::string state;  // two letters; saved upper-case
  std::int64_t spending_cents = 0;
  std::vector<EventRow> events;
  std::int64_t cash_cents = 0;
  std::int64_t taxable_cents = 0;
  std::int64_t traditional_cents = 0;
  std::int64_t roth_cents = 0;
  // Assumption parameter key to the label of the option chosen for it.
  std::map<std::string, std::string> picks;
  std::string spending_rule = household::default_spending_rule();
  std::string withdrawal_order = "standard";
  bool medicare = true;           // Medicare premiums are planned from 65
  bool health = false;            // health-care costs are planned
  std::int64_t giving_cents = 0;  // zero or less: none
  std::optional<HomeRow> home;
  std::vector<ChildRow> children;
  std::optional<std::string> locality;  // a local income-tax locality key
  std::optional<HealthRow> health_detail;
  // With two or more people, the first person's share of the pre-tax balance.
  std::optional<std::int32_t> traditional_first_bp;
  std::optional<std::int64_t> needs_cents;  // the spending a bad year does not cut
  std::optional<MoveRow> move_to;
  std::optional<HoldRow> hold;
  std::optional<EstateRow> estate;
  std::vector<ReplacementRow> replacements;
  std::optional<SurvivorRow> survivor;
  std::optional<std::int32_t> spending_growth_bp;
  std::optional<std::int64_t> spending_limit_cents;
  std::vector<ChangeRow> spending_changes;
  std::vector<StudentLoanRow> student_loans;
  std::optional<GlideRow> glide;
  std::optional<TaxLawRow> tax_law;

  // The household used while none is saved: the earlier form's example of one person "You"
  // ("example-you") with one "Salary" stream ("example-salary").
  [[nodiscard]] static Household example();
  // The earlier one-person form as a household; it cannot fail.
  [[nodiscard]] static Household from_legacy(const LegacyHousehold& legacy);
  // The stored text of the setting "household": the current form, else the earlier one. When
  // neither reads, the earlier form's error text (with line and column).
  [[nodiscard]] static std::expected<Household, std::string> parse_stored(std::string_view text);

  // The current form from a whole text; the error text carries its line and column.
  [[nodiscard]] static std::expected<Household, std::string> deserialize(std::string_view text);
  // The current form from a parsed value (plan diffs, command arguments): no positions.
  [[nodiscard]] static std::expected<Household, std::string> from_value(
      const fin_json::Value& value);

  // Whether the household may be saved or planned with: the message of the first check that
  // fails, in a fixed order (household_checks.cpp). The record is never changed.
  [[nodiscard]] static std::expected<void, std::string> validate(const Household& household,
                                                                 fin_core::Day today);
  // Gives every row of the id-carrying lists a usable, unique id, restoring the previous
  // record's person ids where it can (row_ids.cpp); true when any id was set or replaced.
  static bool assign_row_ids(Household& household, const Household* previous);

  // --- As the planner reads it (plan_input.cpp; include fin_app/plan_input.h to call) --------
  // The plan input of a day: validation first, then every step in its order; the first
  // failure's message, never a partial input. The record is never changed.
  [[nodiscard]] static std::expected<fin_plan::PlanInput, std::string> to_plan_input(
      const Household& household, fin_core::Day day);
  // The first person's age on the day, or "Add at least one person." or "Enter birth dates as
  // YYYY-MM-DD.".
  [[nodiscard]] static std::expected<std::int32_t, std::string> primary_age(
      const Household& household, fin_core::Day day);
  // The case that one partner dies, when it is on and there are two people or more.
  [[nodiscard]] static std::optional<fin_plan::SurvivorPlan> survivor_plan(
      const Household& household);
  // The spending rule named by the member `spending_rule` (whose name this cannot share), or
  // "Choose a spending rule from the list.".
  [[nodiscard]] static std::expected<fin_plan::SpendingRule, std::string> plan_spending_rule(
      const Household& household);
  // The glide path, the tax-law change, the events paid from an account within the plan's
  // years, and the return assumptions.
  [[nodiscard]] static std::expected<PlanSettings, std::string> plan_settings(
      const Household& household, std::int32_t plan_year, std::int32_t end_year);
  // Per year, how the household's spending path differs from its base amount (non-zero years).
  [[nodiscard]] static std::vector<fin_plan::YearCost> spending_deltas(const Household& household,
                                                                       std::int32_t first_year,
                                                                       std::int32_t last_year);
  // The recurring purchases that are on, due from this year until the first person is 95, in
  // year order.
  [[nodiscard]] static std::expected<std::vector<fin_plan::YearAmount>, std::string>
  recurring_costs(const Household& household, fin_core::Day day);

  // The dated milestones of the people and children that fall from today's year to the end of
  // the window (the first person's birth year + 100), in the order they happen (timeline.cpp;
  // include fin_app/timeline.h to call). It never fails: undated people get no events.
  [[nodiscard]] std::vector<TimelineEvent> timeline(fin_core::Day today) const;

  // The compact text stored under "household" and sent as command replies.
  [[nodiscard]] std::string to_text() const;
  // Into a pretty writer at its depth (the plan file's "household" member).
  void write_json_pretty(fin_json::Writer& writer) const;
  // An object value whose members are held in key order.
  [[nodiscard]] fin_json::Value to_value() const;

  bool operator==(const Household&) const = default;
};

}  // namespace fin_app
