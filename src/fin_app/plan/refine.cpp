/*
 * Builds the list of values behind the plan, each with a status, and remembers which of them the
 * user has accepted. App::refine_plan reads the household, the planning assumptions and the stored
 * map of kept texts, turns them into rows, then settles each status, sorts and counts. Statuses
 * are never stored: they are worked out afresh on each call by comparing a row's present value
 * text with the kept one. Both keep methods start from a fresh refine_plan, store texts through
 * keep_items and answer with another refine_plan, so the reply reflects what was just written.
 */
#include "fin_app/plan/refine.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/household/household.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"
#include "fin_plan/care_cost.h"
#include "fin_plan/params.h"

namespace fin_app {
namespace refine {
namespace {

// One setting holds the whole map as JSON, from item key to the value text shown when it was kept.
// Rewording a value text therefore turns rows kept under the old wording back to assumed.
constexpr std::string_view kKept = "refine.kept";

// The views own nothing; they point at string literals here, and a row built from a temporary
// string would dangle.
struct Row {
  std::string_view key, area, label, why;
};

// The five named assumptions; any other key gets "market", its key as words and no sentence.
constexpr Row kAssumptions[] = {
    {"horizon_age", "retirement", "Plan until age",
     "Planning for a longer life needs more savings but guards against running out."},
    {"real_return", "market", "Investment return after inflation",
     "The biggest single driver of how long the money lasts."},
    {"return_volatility", "market", "How much markets swing",
     "Bigger swings early in retirement can cut the chance of success."},
    {"spending_change", "spending", "Spending in retirement",
     "Many retirees spend a little less each year; healthcare can push the other way."},
    {"ss_claim_age", "income", "Claim Social Security at",
     "Claiming later pays more each month for the rest of your life."},
};

// When `yours` is false the status stays empty, which marks the row for refine_plan to settle as
// "kept" or "assumed" later.
AssumptionItem item(std::string key, std::string_view area, std::string label, std::string value,
                    std::string_view why, bool yours) {
  return AssumptionItem{std::move(key),   std::string(area),    std::move(label), std::move(value),
                        std::string(why), yours ? "yours" : "", std::nullopt};
}

// Shows the active option's label, with its source in brackets when it has one. An active text
// that matches no option's label is shown as it stands.
std::string assumption_value(const fin_plan::params::Assumption& a) {
  for (const auto& option : a.options) {
    if (option.label != a.active) continue;
    return option.source.empty() ? option.label
                                 : fmt::format("{} ({})", option.label, option.source);
  }
  return a.active;
}

// Any rule not tested for here, "fixed" included, reads as the last sentence.
std::string spending_rule_text(std::string_view rule) {
  if (rule == "vpw") return "Variable withdrawals by age";
  if (rule == "guardrails") return "Guardrails: cut or raise spending when markets move a lot";
  if (rule == "percent") return "A fixed percent of what's invested each year";
  return "The same amount every year, whatever markets do";
}

std::string withdrawal_order_text(std::string_view order) {
  if (order == "blended") return "A blend of accounts each year";
  if (order == "roth_first") return "Roth first";
  if (order == "traditional_first") return "Pre-tax accounts first";
  return "Cash and taxable first, then pre-tax, then Roth";
}

// Words the care cost by its distance from the median for the household's state. A plan cost of
// $110,000 against a median of $109,500 names the median only; against $90,000 it shows both
// figures.
std::string ltc_value(const Household& h) {
  // Without health details the cost is 11,000,000 cents, shown as "$110,000".
  const std::int64_t plan_cost = h.health_detail ? h.health_detail->ltc_annual_cents : 11'000'000;
  const fin_plan::CareCost found = fin_plan::care_cost(
      fin_core::text::ascii_uppercase(h.state), fin_plan::CareKind::nursing_home_semi_private);
  const std::string place =
      found.national ? std::string("the national median")
                     : fmt::format("the {} median", fin_core::text::ascii_uppercase(h.state));
  // The subtraction is done in 128 bits because two extreme 64-bit amounts could overflow it.
  const __int128 diff = static_cast<__int128>(plan_cost) - found.annual_cents;
  // 100,000 cents is $1,000. Both comparisons are strict, so a gap of exactly $1,000 still counts
  // as the median.
  if (diff > 100'000 || diff < -100'000)
    return fmt::format("{} a year ({} is {})", unsigned_dollars(plan_cost), place,
                       unsigned_dollars(found.annual_cents));
  return fmt::format("{} a year ({}, semi-private nursing home)", unsigned_dollars(plan_cost),
                     place);
}

// A name of nothing but spaces counts as blank, which gives labels such as "You's Social
// Security".
std::string person_name(const PersonRow& person) {
  const std::string_view name = fin_core::text::trim(person.name);
  return name.empty() ? std::string("You") : std::string(name);
}

}  // namespace

std::string unsigned_dollars(std::int64_t cents) {
  // Widened before negating, since the negative of the smallest 64-bit value does not fit in 64
  // bits. The sign is dropped.
  const unsigned __int128 magnitude =
      cents < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(cents))
                : static_cast<unsigned __int128>(cents);
  // Adding 50 before the division rounds halves up: 49 cents gives 99 / 100 = 0, and 50 cents
  // gives 1.
  std::string digits = std::to_string(static_cast<std::uint64_t>((magnitude + 50) / 100));
  // Works from the right so earlier positions stay valid: "1234568" gets commas at 4 and then 1,
  // giving "1,234,568". The index is signed so that it can pass below zero, and stopping at 0
  // avoids a leading comma in "123".
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), 1, ',');
  return "$" + digits;
}

// The sort must be stable to keep the build order within a status. A status that is still empty
// would rank last, so statuses have to be settled first.
void order_assumption_items(std::vector<AssumptionItem>& items) {
  std::ranges::stable_sort(items, {}, [](const AssumptionItem& item) {
    return item.status == "assumed" ? 0 : item.status == "kept" ? 1 : 2;
  });
}

}  // namespace refine

std::expected<std::map<std::string, std::string>, std::string> App::kept_assumptions() const {
  // A failed read is passed on as an error, while a setting that was never written gives an empty
  // map.
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, refine::kKept));
  if (!stored) return std::map<std::string, std::string>{};
  auto read = fin_json::json_from_text<std::map<std::string, std::string>>(*stored);
  // Unreadable counts as nothing kept; the next keep writes a readable map over it.
  if (!read) return std::map<std::string, std::string>{};
  return std::move(*read);
}

// Rows are built in a fixed order with only "yours" decided; the kept map is consulted in one pass
// at the end.
std::expected<RefinePlan, std::string> App::refine_plan() const {
  using refine::item;
  APP_ASSIGN_OR_RETURN(const bool saved, household_is_saved());
  APP_ASSIGN_OR_RETURN(const Household h, household());
  APP_ASSIGN_OR_RETURN(const auto kept, kept_assumptions());
  APP_ASSIGN_OR_RETURN(const auto assumptions, this->assumptions());

  std::vector<AssumptionItem> items;
  for (const fin_plan::params::Assumption& a : assumptions) {
    const auto named = std::ranges::find(refine::kAssumptions, a.key, &refine::Row::key);
    std::string label;
    if (named != std::end(refine::kAssumptions)) {
      label = named->label;
    } else {
      // An unlisted key such as "some_key" is labelled "some key".
      label = a.key;
      std::ranges::replace(label, '_', ' ');
    }
    // The prefix keeps assumption keys apart from household rows such as "needs" in the one kept
    // map.
    AssumptionItem row =
        item("assumption:" + a.key,
             named != std::end(refine::kAssumptions) ? named->area : std::string_view("market"),
             std::move(label), refine::assumption_value(a),
             named != std::end(refine::kAssumptions) ? named->why : std::string_view(), a.picked);
    // The bare key, without the prefix, is the one that App::set_pick takes.
    row.pick_key = a.key;
    items.push_back(std::move(row));
  }

  items.push_back(item("spending_rule", "spending", "How spending follows markets",
                       refine::spending_rule_text(h.spending_rule),
                       "Spending that bends with markets can make savings last much longer.",
                       h.spending_rule != "fixed"));
  // Only these two rules get a floor row. Under other rules a kept "needs" entry stays in the map
  // unused, and applies again if the row returns with the same text.
  if (h.spending_rule == "percent" || h.spending_rule == "guardrails") {
    // The user's own needs win. Without them guardrails has no floor, and percent uses a quarter
    // of spending: 6,000,000 cents gives "$15,000 a year".
    std::string value = h.needs_cents ? fmt::format("{} a year (your needs)",
                                                    refine::unsigned_dollars(*h.needs_cents))
                        : h.spending_rule == "guardrails"
                            ? std::string("No floor")
                            : fmt::format("{} a year (a quarter of spending)",
                                          refine::unsigned_dollars(h.spending_cents / 4));
    items.push_back(item("needs", "spending", "Spending is never cut below", std::move(value),
                         "Set your needs so a bad year only trims wants, not rent and groceries.",
                         h.needs_cents.has_value()));
  }
  items.push_back(
      item("leftover", "retirement", "Money left over each year", "Invested in a taxable account",
           "Pay that isn't spent or put in a retirement account keeps growing for you.", false));
  items.push_back(item("withdrawal_order", "retirement", "Which accounts to spend from first",
                       refine::withdrawal_order_text(h.withdrawal_order),
                       "The order changes how much tax you pay over retirement.",
                       h.withdrawal_order != "standard"));
  items.push_back(
      item("health", "health", "Healthcare costs",
           h.health ? "Premiums before 65, out-of-pocket costs and a long-term care spell"
                    : "Not included (only Medicare premiums from 65)",
           "Healthcare is one of the largest costs in retirement for most people.", h.health));
  if (h.health)
    items.push_back(
        item("ltc_cost", "health", "Long-term care cost", refine::ltc_value(h),
             "Care costs differ a lot by state; pick a type of care under Healthcare to "
             "use your state's figure.",
             false));
  // The test is reversed here: leaving the premiums out is what counts as the user's own choice.
  items.push_back(
      item("medicare", "health", "Medicare premiums from 65",
           h.medicare ? "Included, with the higher-income surcharge (IRMAA)" : "Left out",
           "Premiums rise with income, so big withdrawals can cost more than tax.", !h.medicare));
  // Keys use the person's id, so renaming someone does not lose a kept row and two blank names do
  // not collide. In a saved household both rows count as the user's own.
  for (const PersonRow& person : h.people) {
    const std::string name = refine::person_name(person);
    items.push_back(item("ss:" + person.id, "income", fmt::format("{}'s Social Security", name),
                         fmt::format("{} a year in today's dollars",
                                     refine::unsigned_dollars(person.ss_annual_cents)),
                         "Read your SSA statement on the Documents page to use your real figure.",
                         saved));
    items.push_back(item("retire:" + person.id, "retirement", fmt::format("{} retires at", name),
                         fmt::format("Age {}", person.retire_age),
                         "A year or two either way changes the plan more than almost anything "
                         "else.",
                         saved));
  }

  RefinePlan plan;
  plan.example = !saved;
  for (AssumptionItem& row : items) {
    if (!row.status.empty()) continue;
    const auto found = kept.find(row.key);
    // Key and text must both match. "needs" kept as "No floor" is assumed again once the rule
    // changes its text to an amount.
    row.status = found != kept.end() && found->second == row.value ? "kept" : "assumed";
  }
  refine::order_assumption_items(items);
  // Counted before the move below empties `items`.
  plan.to_review = static_cast<std::uint64_t>(
      std::ranges::count(items, std::string_view("assumed"), &AssumptionItem::status));
  plan.items = std::move(items);
  return plan;
}

namespace {

// Sets the entries and writes the whole map once, then answers afresh.
std::expected<RefinePlan, std::string> keep_items(App& app, const fin_db::DbConnection& db,
                                                  const std::vector<const AssumptionItem*>& keep) {
  // Starting from the stored map preserves entries for rows not being kept now, including rows
  // absent from the present plan.
  APP_ASSIGN_OR_RETURN(auto kept, app.kept_assumptions());
  for (const AssumptionItem* row : keep) kept[row->key] = row->value;
  APP_TRY(fin_db::settings::set(db, refine::kKept, fin_json::json_to_text(kept)));
  return app.refine_plan();
}

}  // namespace

std::expected<RefinePlan, std::string> App::keep_assumption(std::string_view key) {
  APP_ASSIGN_OR_RETURN(const RefinePlan plan, refine_plan());
  // The key is checked against the plan as it is now, so an unknown key is refused before anything
  // is written.
  const auto found = std::ranges::find(plan.items, key, &AssumptionItem::key);
  if (found == plan.items.end())
    return std::unexpected(std::string("That value is no longer in the plan."));
  return keep_items(*this, db_, {&*found});
}

std::expected<RefinePlan, std::string> App::keep_all_assumptions() {
  APP_ASSIGN_OR_RETURN(const RefinePlan plan, refine_plan());
  std::vector<const AssumptionItem*> keep;
  // Rows already "yours" or "kept" are passed over. With nothing assumed, the same map is written
  // back.
  for (const AssumptionItem& row : plan.items)
    if (row.status == "assumed") keep.push_back(&row);
  return keep_items(*this, db_, keep);
}

}  // namespace fin_app
