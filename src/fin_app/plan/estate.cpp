/*
 * Works out what an estate would leave in a chosen year, and keeps the wishes and documents that
 * go with it. The wishes are part of the household and are saved through the active plan, while
 * documents and wills are a JSON setting of their own. The report projects the household, picks
 * the year's balances, adds the home and its debt, settles who the heirs are and hands all of it
 * to the estate calculator. Saving documents trims them, drops superseded entries and checks what
 * remains, in that order, before anything is written.
 */
#include "fin_app/plan/estate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/household/household.h"
#include "fin_app/household/household_checks.h"
#include "fin_app/plan/plan_input.h"
#include "fin_core/days.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_plan/mortgage.h"
#include "fin_plan/plan_run.h"
#include "fin_plan/projection/projection.h"
#include "fin_plan/tax/rounding.h"

namespace fin_app {
namespace {

constexpr std::array<std::string_view, 4> kStatuses{"na", "have", "update", "missing"};

// Counted in Unicode scalar values, so a note in any script gets the same allowance; a byte
// that is not UTF-8 counts as one character.
bool too_long(std::string_view text) {
  if (text.size() <= kMaxEstateTextChars) return false;  // never more characters than bytes
  return fin_core::text::decode_utf8(text).size() > kMaxEstateTextChars;
}

bool reads_as_review_date(std::string_view reviewed) {
  // A month is the first of that month; "exactly 7" counts characters, as the message reads.
  if (fin_core::text::decode_utf8(reviewed).size() == 7) {
    // "2021-05" is read as "2021-05-01", so an impossible month such as "2021-13" fails in the day
    // parser.
    return fin_core::parse_day(std::string(reviewed) + "-01").has_value();
  }
  return fin_core::parse_day(reviewed).has_value();
}

constexpr std::string_view kEstateDocumentsKey = "estate_documents";

// The ranges are tested as unsigned numbers, so a negative value fails like one above the top.
bool within(std::int32_t value, std::uint32_t top) {
  // As an unsigned number -1 becomes 4,294,967,295, far above any limit used here.
  return static_cast<std::uint32_t>(value) <= top;
}

// The home's debt in today's dollars, deflated at 2.5% a year.
fin_core::Cents todays_dollars(fin_core::Cents cents, std::int32_t years) {
  // A balance of 100,000 ten years out is divided by 1.025^10, about 1.28, and counts as roughly
  // 78,120 today.
  return fin_plan::tax::round_cents(static_cast<double>(cents) / std::pow(1.025, years));
}

}  // namespace

// Stops at the first problem, so the order of the checks decides which message the user sees.
// Shares are tested one by one and not as a sum, because the report uses them as weights.
std::expected<void, std::string> check_estate_settings(const EstateRow& row) {
  auto fail = [](std::string_view message) { return std::unexpected(std::string(message)); };
  if (!within(row.charity_bp, 10'000)) {
    return fail("The gift to charity should be between 0% and 100% of the estate.");
  }
  // An empty rate passes: it means the report's default applies. The same holds for the estate
  // costs below.
  if (row.heir_rate_bp && !within(*row.heir_rate_bp, 5'000)) {
    return fail("The heirs' tax rate should be between 0% and 50%.");
  }
  if (row.admin_bp && !within(*row.admin_bp, 2'000)) {
    return fail("Estate costs should be between 0% and 20%.");
  }
  if (row.heirs.size() > 50) return fail("Name at most 50 heirs.");
  for (const HeirRow& heir : row.heirs) {
    if (!within(heir.share_bp, 10'000))
      return fail("Each heir's share should be between 0% and 100%.");
    // An heir linked to a child may have an empty name, since heirs_with_child_names fills it in
    // from the household.
    if (!heir.child_id && fin_core::text::trim(heir.name).empty())
      return fail("Give each heir a name.");
    if (heir.relation != "child" && heir.relation != "grandchild" && heir.relation != "other") {
      return fail("An heir is a child, a grandchild or someone else.");
    }
  }
  return {};
}

// The household's current name replaces the stored one, so renaming a child carries over to the
// wishes. Heirs without a child id keep the name they were given, and the order stays the same.
std::vector<HeirRow> heirs_with_child_names(std::vector<HeirRow> heirs,
                                            const std::vector<ChildRow>& children) {
  std::vector<HeirRow> kept;
  kept.reserve(heirs.size());
  for (HeirRow& heir : heirs) {
    if (heir.child_id) {
      auto child = std::find_if(children.begin(), children.end(),
                                [&](const ChildRow& c) { return c.id == *heir.child_id; });
      if (child == children.end()) continue;  // the child was removed from the household
      heir.name = child->name;
    }
    kept.push_back(std::move(heir));
  }
  return kept;
}

std::vector<HeirRow> heirs_from_children(const std::vector<ChildRow>& children) {
  std::vector<HeirRow> heirs;
  // Returning here also keeps the division below from dividing by zero.
  if (children.empty()) return heirs;
  // The division rounds down: three children get 3,333 each, 9,999 in all. The shares stay equal,
  // which is what counts when they serve as weights.
  const auto share = static_cast<std::int32_t>(10'000 / children.size());
  for (const ChildRow& child : children) {
    heirs.push_back(HeirRow{.child_id = child.id,
                            .name = child.name,
                            .share_bp = share,
                            .relation = heir_relation_or_child(child.relationship.value_or(""))});
  }
  return heirs;
}

// The flag tells whether the heirs were derived from the children instead of named by the user.
// The stored list decides, before removed children are dropped: if all the named heirs were such
// children, the result is an empty list with false, not a fallback to the family.
std::pair<std::vector<HeirRow>, bool> estate_heirs(const EstateRow& wishes,
                                                   const Household& household) {
  if (!wishes.heirs.empty())
    return {heirs_with_child_names(wishes.heirs, household.children), false};
  return {heirs_from_children(household.children), true};
}

// Walks from the end so that the last entry for a kind and person wins, then reverses to restore
// the order. Will, trust, will for one person becomes trust, will. The comparison is exact, so the
// caller has to trim both fields first.
void latest_doc_per_kind_and_person(std::vector<EstateDoc>& docs) {
  std::vector<EstateDoc> kept;
  for (auto it = docs.rbegin(); it != docs.rend(); ++it) {
    const bool later_kept = std::any_of(kept.begin(), kept.end(), [&](const EstateDoc& d) {
      return d.kind == it->kind && d.person == it->person;
    });
    if (!later_kept) kept.push_back(std::move(*it));
  }
  std::reverse(kept.begin(), kept.end());
  docs = std::move(kept);
}

void latest_will_per_person(std::vector<WillPlan>& wills) {
  std::vector<WillPlan> kept;
  for (auto it = wills.rbegin(); it != wills.rend(); ++it) {
    // Names are compared trimmed but stored as typed, so "Ann " and "Ann" are one person here. The
    // view points into the entry and is not used after the entry is moved.
    const std::string_view person = fin_core::text::trim(it->person);
    const bool later_kept = std::any_of(kept.begin(), kept.end(), [&](const WillPlan& w) {
      return fin_core::text::trim(w.person) == person;
    });
    if (!later_kept) kept.push_back(std::move(*it));
  }
  std::reverse(kept.begin(), kept.end());
  wills = std::move(kept);
}

std::expected<EstateDocs, std::string> App::estate_documents() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kEstateDocumentsKey));
  if (!stored || stored->empty()) return EstateDocs{};
  auto docs = fin_json::json_from_text<EstateDocs>(*stored);
  if (!docs) return std::unexpected(fin_json::json_error_text(docs.error()));
  return std::move(*docs);
}

std::expected<EstateDocs, std::string> App::save_estate_documents(EstateDocs docs) {
  // Trimming comes before duplicates are dropped, or "Ann" and "Ann " would both survive. It also
  // lets a date with stray spaces pass the check.
  for (EstateDoc& doc : docs.docs) {
    doc.kind = std::string(fin_core::text::trim(doc.kind));
    doc.person = std::string(fin_core::text::trim(doc.person));
    doc.reviewed = std::string(fin_core::text::trim(doc.reviewed));
  }
  latest_doc_per_kind_and_person(docs.docs);
  latest_will_per_person(docs.wills);
  // The check sees just the entries that will be stored, so superseded ones neither count toward
  // the limit nor cause an error. A failure leaves the setting as it was.
  APP_TRY(check_estate_documents(docs));
  APP_TRY(fin_db::settings::set(db_, kEstateDocumentsKey, fin_json::json_to_text(docs)));
  return docs;
}

std::expected<void, std::string> App::save_estate(const EstateRow& row) {
  APP_TRY(check_estate_settings(row));
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(auto household, plan_household(plan));
  // The estate is replaced as a whole: an optional field left empty in the row clears the stored
  // one. The rest of the household is saved back as loaded.
  household.estate = row;
  APP_ASSIGN_OR_RETURN(const auto again, active_plan());
  return save_plan_household(again, household);
}

std::expected<EstateReport, std::string> App::estate_report(std::optional<std::int32_t> year,
                                                            fin_core::Day today) const {
  APP_ASSIGN_OR_RETURN(const auto household, this->household());
  APP_ASSIGN_OR_RETURN(const auto input, Household::to_plan_input(household, today));
  const fin_plan::params::Picks picks(household.picks.begin(), household.picks.end());
  auto applied = fin_plan::params::apply_picks(input, fin_plan::params::default_params(), picks);
  if (!applied) return std::unexpected(applied.error().text());
  const fin_plan::Projection projection =
      fin_plan::projection::project_at_rate(applied->input, applied->real_return);
  // Has to come before front() and back() below, which are undefined on an empty list.
  if (projection.years.empty()) {
    return std::unexpected(std::string("The plan has no years to look at yet."));
  }

  EstateReport out;
  out.first_year = projection.years.front().year;
  out.last_year = projection.years.back().year;
  out.first_age = projection.years.front().age;
  // Without a year the report looks at the end of the plan; a year outside the plan moves to the
  // nearest end. For a plan from 2025 to 2060, 2010 becomes 2025.
  const std::int32_t chosen =
      std::clamp(year.value_or(out.last_year), out.first_year, out.last_year);
  auto found = std::find_if(projection.years.begin(), projection.years.end(),
                            [&](const fin_plan::ProjectionYear& y) { return y.year == chosen; });
  // If no row carries the chosen year, the last row supplies the age and balances.
  const fin_plan::ProjectionYear& row =
      found != projection.years.end() ? *found : projection.years.back();
  out.year = chosen;
  out.age = row.age;
  // Never negative, so a year already past leaves the mortgage balance as it is today.
  const std::int32_t years_from_now = std::max(0, chosen - static_cast<int>(today.year()));

  const EstateRow wishes = household.estate.value_or(EstateRow{});
  fin_core::Cents home_value = 0;
  fin_core::Cents home_debt = 0;
  double selling_rate = 0;
  // A home sold in the chosen year or earlier no longer belongs to the estate, and its value, debt
  // and selling cost stay 0. With a sale in 2040, the report for 2039 still has the home and the
  // one for 2040 doesn't.
  if (const auto& home = household.home; home && !(home->sell_year && *home->sell_year <= chosen)) {
    home_value = home->value_cents;
    // The balance is first paid down over the years from now and then deflated over the same
    // years. The home's value is used as entered, without either step.
    home_debt = todays_dollars(fin_plan::mortgage_balance_after(
                                   home->mortgage_balance_cents, home->mortgage_rate_bp / 10'000.0,
                                   home->mortgage_years_left, years_from_now),
                               years_from_now);
    // Heirs who keep the home pay nothing to sell it.
    selling_rate = wishes.keep_home ? 0.0 : home->selling_cost_bp / 10'000.0;
  }

  std::string state = input.state;
  // The new state counts from the year of the move itself.
  if (input.move_to && chosen >= input.move_to->year) state = input.move_to->state;

  auto [heirs, from_family] = estate_heirs(wishes, household);
  fin_plan::estate_report::EstateInput calc;
  calc.state = state;
  for (const HeirRow& heir : heirs) {
    // Shares go in as plain weights, so 3,333 stays 3333.0. A negative share in stored data counts
    // as 0 and can't reduce what the others get.
    calc.heirs.push_back(fin_plan::estate_report::EstateHeir{
        .name = heir.name,
        .weight = static_cast<double>(std::max(heir.share_bp, 0)),
        .close_family = heir.relation == "child" || heir.relation == "grandchild" ||
                        heir.relation == "dependent"});
  }
  calc.cash_cents = row.cash_cents;
  calc.taxable_cents = row.taxable_cents;
  calc.taxable_gain_share = row.taxable_gain_share;
  calc.deferred_cents = row.traditional_cents;
  calc.roth_cents = row.roth_cents;
  calc.final_return_tax_cents = row.income_tax_cents;
  calc.real_estate_cents = home_value;
  calc.debts_cents = home_debt;
  calc.charity_share = wishes.charity_bp / 10'000.0;
  // 2,200 basis points become 0.22, and no entry means 24%. An entered 0 is kept as a real 0%,
  // because the test is for presence and not for a nonzero value. The estate costs work the same
  // way, with 2% as the default.
  calc.heir_income_tax_rate = wishes.heir_rate_bp ? *wishes.heir_rate_bp / 10'000.0 : 0.24;
  calc.admin_rate = wishes.admin_bp ? *wishes.admin_bp / 10'000.0 : 0.02;
  calc.selling_cost_rate = selling_rate;
  calc.year = chosen;
  calc.married = input.filing == fin_plan::FilingStatus::married_joint;
  out.report = fin_plan::estate_report::estate_report(calc);

  out.settings = wishes;
  // Returns the heirs the report was worked out with, under their current names, instead of the
  // stored list. The move empties the local list, so it has to come after the calculator's heirs
  // are built.
  out.settings.heirs = std::move(heirs);
  out.heirs_from_family = from_family;
  for (const ChildRow& child : household.children) {
    out.children.push_back(
        FamilyMember{.id = child.id,
                     .name = child.name,
                     .relation = heir_relation_or_child(child.relationship.value_or(""))});
  }
  // False also for a home sold by the chosen year, since its value was left at 0 above.
  out.has_home = home_value > 0;
  out.couple = household.people.size() >= 2;
  if (input.survivor && !household.people.empty()) {
    const std::size_t dies = input.survivor->person;
    // The index comes from the plan input, so it is checked before it is used on the list of
    // people.
    if (dies < household.people.size()) {
      for (std::size_t p = 0; p < household.people.size(); ++p) {
        // The first other person in the list is the survivor. A household of one finds nobody, and
        // first_death stays unset.
        if (p == dies) continue;
        out.first_death =
            FirstDeath{.who = std::string(fin_core::text::trim(household.people[dies].name)),
                       .year = input.survivor->death_year,
                       .survivor = std::string(fin_core::text::trim(household.people[p].name))};
        break;
      }
    }
  }
  return out;
}

// Reports the first problem found, with documents before wills. It changes nothing and relies on
// save_estate_documents having trimmed the fields, since a status or date is compared as it
// stands.
std::expected<void, std::string> check_estate_documents(const EstateDocs& docs) {
  if (docs.docs.size() > kMaxEstateEntries || docs.wills.size() > kMaxEstateEntries) {
    return std::unexpected(fmt::format("Keep at most {} entries.", kMaxEstateEntries));
  }
  for (const EstateDoc& doc : docs.docs) {
    if (fin_core::text::trim(doc.kind).empty()) {
      return std::unexpected(std::string("Each document needs a kind."));
    }
    // An empty status is accepted as not answered yet, as is an empty review date below.
    if (!doc.status.empty() &&
        std::find(kStatuses.begin(), kStatuses.end(), doc.status) == kStatuses.end()) {
      return std::unexpected(fmt::format("\"{}\" is not a status Vantry knows.", doc.status));
    }
    if (!doc.reviewed.empty() && !reads_as_review_date(doc.reviewed)) {
      return std::unexpected(fmt::format(
          "\"{}\" is not a date. Use a year and month, such as 2021-05.", doc.reviewed));
    }
    for (const std::string* text : {&doc.kind, &doc.person, &doc.kept, &doc.contact, &doc.note}) {
      if (too_long(*text)) {
        return std::unexpected(
            fmt::format("Keep each note under {} characters.", kMaxEstateTextChars));
      }
    }
  }
  // Wills have no required fields; the length of their answers is the sole limit on each one.
  for (const WillPlan& will : docs.wills) {
    for (const std::string* text :
         {&will.person, &will.executor, &will.backup_executor, &will.guardian,
          &will.backup_guardian, &will.gifts, &will.rest, &will.wishes}) {
      if (too_long(*text)) {
        return std::unexpected(
            fmt::format("Keep each answer under {} characters.", kMaxEstateTextChars));
      }
    }
  }
  return {};
}

}  // namespace fin_app
