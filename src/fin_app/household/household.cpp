#include "fin_app/household/household.h"

#include <optional>
#include <utility>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/guarded_save.h"
#include "fin_app/household/household_json.h"
#include "fin_app/household/read_fallback.h"
#include "fin_app/plan/plan_input.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_plan/glide.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/tax/tax_law.h"
#include "fin_plan/tax/tax_tools.h"

namespace fin_app {

namespace {

constexpr std::string_view kHouseholdKey = "household";

// Whether a stored text is a household in either form; the guarded save keeps one that is not.
bool stored_household_reads(std::string_view text) {
  return Household::parse_stored(text).has_value();
}

}  // namespace

namespace household {
std::string default_spending_rule() {
  return "fixed";
}
}  // namespace household

std::string default_loan_plan() {
  return "standard";
}
std::string default_heir_relation() {
  return "child";
}

Household Household::from_legacy(const LegacyHousehold& legacy) {
  Household h;
  h.people.push_back(PersonRow{.id = {},
                               .name = "You",
                               .birth_date = legacy.birth_date,
                               .retire_age = legacy.retire_age,
                               .ss_annual_cents = legacy.ss_annual_cents,
                               .relationship = std::nullopt});
  if (legacy.salary_cents >= 1) {
    StreamRow salary;
    salary.label = "Salary";
    salary.person = 0;
    salary.annual_cents = legacy.salary_cents;
    salary.contribution_cents = legacy.contribution_cents;
    h.streams.push_back(std::move(salary));
  }
  h.filing = legacy.filing;
  h.state = legacy.state;
  h.spending_cents = legacy.spending_cents;
  h.cash_cents = legacy.cash_cents;
  h.taxable_cents = legacy.taxable_cents;
  h.traditional_cents = legacy.traditional_cents;
  h.roth_cents = legacy.roth_cents;
  h.picks = legacy.picks;
  return h;
}

Household Household::example() {
  LegacyHousehold legacy;
  legacy.birth_date = "1981-06-15";
  legacy.retire_age = 62;
  legacy.filing = "married_joint";
  legacy.state = "TX";
  legacy.salary_cents = 18'000'000;
  legacy.contribution_cents = 2'350'000;
  legacy.spending_cents = 9'000'000;
  legacy.cash_cents = 3'000'000;
  legacy.taxable_cents = 15'000'000;
  legacy.traditional_cents = 60'000'000;
  legacy.roth_cents = 12'000'000;
  legacy.ss_annual_cents = 3'800'000;
  Household h = from_legacy(legacy);
  // The same ids on every call: a plan's edit of an example row then matches that row and is
  // stored as a change of it, not as a second row. The person's id can stand as an owner, and
  // the first save keeps both.
  h.people.front().id = "example-you";
  h.streams.front().id = "example-salary";
  return h;
}

std::expected<Household, std::string> Household::deserialize(std::string_view text) {
  auto household = fin_json::json_from_text<Household>(text);
  if (!household) return std::unexpected(fin_json::json_error_text(household.error()));
  return std::move(*household);
}

std::expected<Household, std::string> Household::from_value(const fin_json::Value& value) {
  auto household = fin_json::json_from_value<Household>(value);
  if (!household) return std::unexpected(fin_json::json_error_text(household.error()));
  return std::move(*household);
}

std::expected<Household, std::string> Household::parse_stored(std::string_view text) {
  if (auto current = fin_json::json_from_text<Household>(text)) return std::move(*current);
  // The current form's error is dropped: a text that is neither form is reported as the
  // earlier form sees it.
  auto legacy = fin_json::json_from_text<LegacyHousehold>(text);
  if (!legacy) return std::unexpected(fin_json::json_error_text(legacy.error()));
  return from_legacy(*legacy);
}

std::string Household::to_text() const {
  return fin_json::json_to_text(*this);
}

void Household::write_json_pretty(fin_json::Writer& writer) const {
  fin_json::Codec<Household>::write(writer, *this);
}

fin_json::Value Household::to_value() const {
  return fin_json::json_to_value(*this);
}

namespace household {

ReadFallback::ReadFallback(App& app) : app_(app), outer_(app.household_fallback_) {
  app.household_fallback_ = this;
}

ReadFallback::~ReadFallback() {
  app_.household_fallback_ = outer_;
  if (outer_ != nullptr && used_) outer_->used_ = true;
}

}  // namespace household

std::expected<Household, std::string> App::load_household() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kHouseholdKey));
  // The example stays unsaved: nothing is written until some save writes a household.
  if (!stored) return Household::example();
  auto read = Household::parse_stored(*stored);
  if (!read && household_fallback_ != nullptr) {
    household_fallback_->used_ = true;
    return Household{};
  }
  APP_ASSIGN_OR_RETURN(auto household, std::move(read));
  // Rows without usable ids, and every record of the earlier form, are stored in the current
  // form at once, so the ids handed out here are the ones the next load sees.
  if (Household::assign_row_ids(household, nullptr)) {
    APP_TRY(fin_db::settings::set(db_, kHouseholdKey, household.to_text()));
  }
  return household;
}

std::expected<void, std::string> App::write_household(const Household& household) {
  Household copy = household;
  copy.state = fin_core::text::ascii_uppercase(copy.state);
  APP_TRY(Household::validate(copy, today()));
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kHouseholdKey));
  // A stored text that no longer reads counts as nothing stored: the ids are new ones.
  std::optional<Household> previous;
  if (stored) {
    if (auto read = Household::parse_stored(*stored)) previous = std::move(*read);
  }
  Household::assign_row_ids(copy, previous ? &*previous : nullptr);
  APP_TRY(save_guarded_setting(db_, kHouseholdKey, copy.to_text(), stored_household_reads));
  refresh_caches();
  return {};
}

std::expected<fin_plan::PlanInput, std::string> App::plan_input(fin_core::Day day) const {
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(const auto household, plan_household(plan));
  return Household::to_plan_input(household, day);
}

std::expected<std::vector<fin_plan::params::Assumption>, std::string> App::assumptions() const {
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(const auto household, plan_household(plan));
  const fin_plan::params::Params params = fin_plan::params::default_params();
  std::vector<fin_plan::params::Assumption> rows;
  rows.reserve(params.size());
  for (const auto& listed : params) {
    const std::string& key = listed.first;
    auto found = params.entry(key);
    if (!found) return std::unexpected(found.error().text());
    const fin_plan::params::Param& param = **found;
    const std::vector<double> weights = param.weights();
    fin_plan::params::Assumption row;
    row.key = key;
    row.options.reserve(param.options.size());
    for (std::size_t i = 0; i < param.options.size(); ++i) {
      const auto& option = param.options[i];
      row.options.push_back({.label = option.label,
                             .value = option.value,
                             .likelihood = option.likelihood,
                             .probability = i < weights.size() ? weights[i] : 0.0,
                             .source = option.source});
    }
    // A pick is shown as stored, even one that is no option's label any more.
    if (const auto pick = household.picks.find(key); pick != household.picks.end()) {
      row.active = pick->second;
      row.picked = true;
    } else {
      row.active = param.options.at(param.likeliest()).label;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<Household, std::string> App::set_pick(std::string_view key, std::string_view label) {
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(auto household, plan_household(plan));
  if (label.empty()) {
    household.picks.erase(std::string(key));
  } else {
    household.picks.insert_or_assign(std::string(key), std::string(label));
  }
  // The save checks the pick: a key that names no parameter or a label that is no option of it.
  APP_ASSIGN_OR_RETURN(const auto save_into, active_plan());
  APP_TRY(save_plan_household(save_into, household));
  APP_ASSIGN_OR_RETURN(const auto shown, active_plan());
  return plan_household(shown);
}

std::expected<void, std::string> App::save_tax_law(const std::optional<TaxLawRow>& law) {
  if (law) {
    APP_TRY(fin_plan::tax::validate_law_change(fin_plan::tax::TaxLawChange{
        .from_year = law->from_year,
        .rate_change = static_cast<double>(law->rate_change_bp) / 10'000.0,
        .pre2018_rates = law->pre2018_rates,
        .deduction_change = static_cast<double>(law->deduction_change_bp) / 10'000.0}));
  }
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(auto household, plan_household(plan));
  household.tax_law = law;
  APP_ASSIGN_OR_RETURN(const auto save_into, active_plan());
  return save_plan_household(save_into, household);
}

std::expected<void, std::string> App::save_glide_path(const std::optional<GlideRow>& glide) {
  if (glide) {
    if (auto refused =
            fin_plan::validate_glide(static_cast<double>(glide->start_stock_bp) / 10'000.0,
                                     static_cast<double>(glide->end_stock_bp) / 10'000.0,
                                     glide->start_age, glide->end_age)) {
      return std::unexpected(std::move(*refused));
    }
  }
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(auto household, plan_household(plan));
  household.glide = glide;
  APP_ASSIGN_OR_RETURN(const auto save_into, active_plan());
  return save_plan_household(save_into, household);
}

std::expected<bool, std::string> App::household_is_saved() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kHouseholdKey));
  return stored.has_value();
}

}  // namespace fin_app
