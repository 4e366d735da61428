#include "fin_app/household.h"

#include "fin_app/app.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"

namespace fin_app {

// Only the people's ids and names are declared here; the planning fields of the household and
// of its people are read with the full household record.
inline auto json_record(fin_json::Tag<PersonRow>) {
  using namespace fin_json::fields;
  return fin_json::record<PersonRow>("PersonRow", defaulted("id", &PersonRow::id),
                                     required("name", &PersonRow::name));
}

inline auto json_record(fin_json::Tag<Household>) {
  using namespace fin_json::fields;
  return fin_json::record<Household>("Household", required("people", &Household::people));
}

Household Household::example() {
  return Household{{PersonRow{"", "You"}}};
}

std::expected<Household, std::string> Household::parse_stored(std::string_view text) {
  auto household = fin_json::json_from_text<Household>(text);
  if (!household) return std::unexpected(fin_json::json_error_text(household.error()));
  return std::move(*household);
}

std::expected<Household, std::string> App::load_household() const {
  auto stored = fin_db::settings::get(db_, "household");
  if (!stored) return std::unexpected(fin_db::db_error_text(stored.error()));
  if (!stored->has_value()) return Household::example();
  return Household::parse_stored(**stored);
}

}  // namespace fin_app
