/*
 * Converts the planning household to and from JSON, carries the earlier flat form over to the
 * current one, and loads what the settings hold. load_household passes the stored text to
 * parse_stored, which tries the current form and then the earlier one, converted by from_legacy.
 * The example household takes that same conversion. Nothing here writes to the database.
 */
#include "fin_app/household.h"

#include <utility>

#include "fin_app/app.h"
#include "fin_app/household_json.h"
#include "fin_db/settings.h"

namespace fin_app {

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

// The earlier form describes a single person without a name, who becomes "You" with an empty id.
// The money fields are copied as they are, in cents.
Household Household::from_legacy(const LegacyHousehold& legacy) {
  Household h;
  h.people.push_back(PersonRow{.id = {},
                               .name = "You",
                               .birth_date = legacy.birth_date,
                               .retire_age = legacy.retire_age,
                               .ss_annual_cents = legacy.ss_annual_cents,
                               .relationship = std::nullopt});
  // A salary of zero or less gives no income stream. The contribution is kept on that stream, so
  // it is then left out too.
  if (legacy.salary_cents >= 1) {
    StreamRow salary;
    salary.label = "Salary";
    // 0 is the place of "You" in people, filled just above.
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

// Used while no household is saved. Amounts are in cents, so 18'000'000 is a salary of $180,000,
// which is enough for from_legacy to add the income stream.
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
  return from_legacy(legacy);
}

// Tries the current form alone; the fallback to the earlier form belongs to parse_stored.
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

// The conversion happens in memory: a stored text in the earlier form stays as it is and is
// converted again at the next load.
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

// Writes into a writer owned by the caller, so the household can be one member of a larger
// document.
void Household::write_json_pretty(fin_json::Writer& writer) const {
  fin_json::Codec<Household>::write(writer, *this);
}

fin_json::Value Household::to_value() const {
  return fin_json::json_to_value(*this);
}

std::expected<Household, std::string> App::load_household() const {
  auto stored = fin_db::settings::get(db_, "household");
  if (!stored) return std::unexpected(fin_db::db_error_text(stored.error()));
  // Only a missing setting gives the example. A stored text that cannot be read is an error, so
  // damaged data is not quietly replaced by made-up figures.
  if (!stored->has_value()) return Household::example();
  return Household::parse_stored(**stored);
}

// Tells a saved household from the example, which load_household returns without a sign of the
// difference. The text is not parsed, so one that cannot be read still counts as saved.
std::expected<bool, std::string> App::household_is_saved() const {
  auto stored = fin_db::settings::get(db_, "household");
  if (!stored) return std::unexpected(fin_db::db_error_text(stored.error()));
  return stored->has_value();
}

}  // namespace fin_app
