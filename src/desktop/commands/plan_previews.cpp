#include "desktop/commands/plan_previews.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "desktop/commands/frame.h"
#include "fin_app/household/household_json.h"
#include "fin_app/plan/previews.h"
#include "fin_app/plan/retire_when.h"

namespace vantry_desktop_lib {
namespace {

constexpr std::uint64_t kRunsPerTriedAge = 200;

// The household of the active plan as copied out under the lock. `today` is the App clock's day
// taken right after locking and carried into the body, so a fixed clock (the tests', the
// headless runner's) fixes the whole reply.
struct HouseholdSnapshot {
  fin_app::Household household;
  fin_core::Day today;
  bool example = false;  // no household saved: the plan pages show the example
};

std::expected<HouseholdSnapshot, std::string> household_only(fin_app::App& app,
                                                             fin_core::Day today) {
  auto household = app.household();
  if (!household) return std::unexpected(std::move(household).error());
  return HouseholdSnapshot{std::move(*household), today};
}

std::expected<HouseholdSnapshot, std::string> household_and_example(fin_app::App& app,
                                                                    fin_core::Day today) {
  auto snapshot = household_only(app, today);
  if (!snapshot) return snapshot;
  const auto saved = app.household_is_saved();
  if (!saved) return std::unexpected(saved.error());
  snapshot->example = !*saved;
  return snapshot;
}

std::expected<fin_app::RetireWhen, std::string> retire_when(HouseholdSnapshot snapshot,
                                                            double target) {
  return fin_app::App::retire_when(snapshot.household, snapshot.today, target, kRunsPerTriedAge);
}

std::expected<fin_app::GlideReport, std::string> glide_path(
    HouseholdSnapshot snapshot, std::optional<fin_app::GlideRow> glide) {
  return fin_app::glide_preview(snapshot.household, glide, snapshot.today, snapshot.example);
}

std::expected<fin_app::TaxLawReport, std::string> tax_law(HouseholdSnapshot snapshot,
                                                          std::optional<fin_app::TaxLawRow> law) {
  return fin_app::tax_law_preview(snapshot.household, law, snapshot.today, snapshot.example);
}

}  // namespace

void add_plan_preview_commands(CommandHandlers& handlers) {
  using frame::snapshot_command;

  handlers.add("retire_when", snapshot_command<&household_only, &retire_when, "target">());
  handlers.add("glide_path", snapshot_command<&household_and_example, &glide_path, "glide">());
  handlers.add("tax_law", snapshot_command<&household_and_example, &tax_law, "law">());
}

}  // namespace vantry_desktop_lib
