// Saved scenarios: saving a what-if's changes under a name, renaming, copying, ordering and
// deleting records of the saved list, making one the base household with one step of undo, and
// comparing records with the base in plain words and plan runs.

#include "fin_app/plan/scenarios.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "fin_app/assistant/wording.h"
#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/assistant/ai.h"
#include "fin_app/assistant/whatif.h"
#include "fin_app/household/household.h"
#include "fin_app/household/setting_diff.h"
#include "fin_app/household/setting_diff_json.h"
#include "fin_app/plan/plans.h"
#include "fin_app/stored_names.h"
#include "fin_core/days.h"
#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace {

// Holds one step. make_plan overwrites it, so after two plans are made the base in a row only the
// second can be undone.
constexpr std::string_view kUndoKey = "plan_undo";
// Deleting this key is what returns the household to unsaved, as undo_make_plan does when the
// example was the base.
constexpr std::string_view kHouseholdKey = "household";
constexpr std::string_view kNoSuchScenario = "That scenario no longer exists.";
constexpr std::string_view kNameTaken = "A scenario with that name already exists.";
constexpr std::string_view kTooMany = "You can keep up to 20 scenarios. Delete one first.";
// The number also stands in the text of kTooMany, so the two must change together.
constexpr std::size_t kMaxRecords = 20;
// Counted in code points after trimming. The message in scenario_name repeats the number.
constexpr std::size_t kMaxNameChars = 60;
constexpr std::size_t kCopyStemChars = 54;
// Counts the chosen records without the base column, so a comparison has at most four columns. The
// message in compare_scenarios repeats the number.
constexpr std::size_t kMaxCompared = 3;

// Gives the name in the form that is stored, so callers must go on with the returned text and not
// with their argument: "  Frugal " comes back as "Frugal".
[[nodiscard]] std::expected<std::string, std::string> scenario_name(std::string_view name) {
  std::string trimmed(fin_core::text::trim(name));
  // The size is taken after decoding, so sixty accented letters pass although they need more than
  // sixty bytes. A name of blanks alone trims to nothing and gets the same message.
  if (trimmed.empty() || fin_core::text::decode_utf8(trimmed).size() > kMaxNameChars) {
    return std::unexpected(std::string("Give the scenario a name of up to 60 characters."));
  }
  if (has_control_character(trimmed)) return std::unexpected(std::string(kControlCharacterMessage));
  return trimmed;
}

// Uses the same comparison as rename_scenario, which disregards letter case: "FRUGAL" is taken
// once "Frugal" exists.
[[nodiscard]] bool name_taken(const std::vector<SavedScenario>& list, std::string_view name) {
  return std::ranges::any_of(
      list, [&](const SavedScenario& record) { return same_record_name(record.name, name); });
}

// The iterator points into the caller's list, so it can be used to edit the record in place, but
// inserting into or erasing from that list invalidates it.
[[nodiscard]] std::expected<std::vector<SavedScenario>::iterator, std::string> find_record(
    std::vector<SavedScenario>& list, std::uint32_t id) {
  const auto found = std::ranges::find(list, id, &SavedScenario::id);
  if (found == list.end()) return std::unexpected(std::string(kNoSuchScenario));
  return found;
}

// The first `count` characters of the text (whole code points).
[[nodiscard]] std::string first_chars(std::string_view text, std::size_t count) {
  // Cutting decoded code points cannot split a character that takes several bytes, which would
  // leave text that is not valid UTF-8.
  const std::u32string points = fin_core::text::decode_utf8(text);
  if (points.size() <= count) return std::string(text);
  return fin_core::text::encode_utf8(std::u32string_view(points).substr(0, count));
}

// The picks are read from the household and not from the input, so both arguments must belong to
// the same household or the column would run with another plan's picks.
[[nodiscard]] ScenarioInput column_of(std::string name, std::vector<std::string> descriptions,
                                      fin_plan::PlanInput input, const Household& household) {
  return ScenarioInput{.name = std::move(name),
                       .descriptions = std::move(descriptions),
                       .input = std::move(input),
                       .picks = plan_picks(household)};
}

// A what-if saved and never edited says what it does in its own words; otherwise the lines say
// how its household differs from the base.
[[nodiscard]] std::vector<std::string> column_descriptions(const SavedScenario& record,
                                                           const Household& base,
                                                           const Household& household) {
  // Once a record has diffs, its stored words no longer cover everything it does, so they are
  // passed over. A record with no stored words also falls through to the difference lines.
  if (record.diffs.empty() && !record.descriptions.empty()) return record.descriptions;
  return difference_lines(base, household);
}

// Turns a stored key into readable text: "real_return" is shown as "real return".
std::string words(std::string_view key) {
  std::string shown(key);
  std::ranges::replace(shown, '_', ' ');
  return shown;
}

template <class Row>
[[nodiscard]] const Row* row_with_id(const std::vector<Row>& rows, const std::string& id) {
  // Without this check two rows that both lack an id would count as the same row. The returned
  // pointer refers into rows and holds only while that vector is unchanged.
  if (id.empty()) return nullptr;
  const auto found = std::ranges::find(rows, id, &Row::id);
  return found == rows.end() ? nullptr : &*found;
}

// "Changes {what} {name}" and "Adds {what} {name}" for the other side's rows, then "Leaves out
// {what} {name}" for the base rows it lacks.
template <class Row, class Same, class Name>
void row_lines(std::vector<std::string>& lines, const std::vector<Row>& base,
               const std::vector<Row>& other, std::string_view what, Same same, Name name) {
  // Lines follow the order of the other side's rows. Matching goes by id alone, so a row whose id
  // changed is reported twice: as added here and as left out by the second loop.
  for (const Row& row : other) {
    const Row* matched = row_with_id(base, row.id);
    if (matched == nullptr) {
      lines.push_back(fmt::format("Adds {} {}", what, name(row)));
    } else if (!same(*matched, row)) {
      lines.push_back(fmt::format("Changes {} {}", what, name(row)));
    }
  }
  for (const Row& row : base) {
    if (row_with_id(other, row.id) == nullptr) {
      lines.push_back(fmt::format("Leaves out {} {}", what, name(row)));
    }
  }
}

}  // namespace

// Whole dollars with the cents cut off, not rounded: 99'999 gives "$999". The sign comes from the
// cents, so -50 gives "-$0".
std::string dollars_text(std::int64_t cents) {
  // The magnitude in unsigned arithmetic, so the least amount has one too.
  const std::uint64_t magnitude = cents < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(cents)
                                            : static_cast<std::uint64_t>(cents);
  // After the division by 100 even the largest magnitude fits in a signed 64-bit number again, so
  // the cast keeps its value.
  return fmt::format("{}${}", cents < 0 ? "-" : "",
                     group_digits(static_cast<std::int64_t>(magnitude / 100)));
}

// Each block appends its lines in the order written here, which is the order the reader sees.
// Every line describes `other` and quotes or implies `base` as the reference, so swapping the
// arguments changes the wording.
std::vector<std::string> difference_lines(const Household& base, const Household& other) {
  // Rows without ids match nothing, so equal households are settled first: the example
  // household's id-less income would otherwise be both added and left out.
  if (base == other) return {};
  std::vector<std::string> lines;

  if (!base.people.empty()) {
    for (const PersonRow& person : other.people) {
      const PersonRow* matched = row_with_id(base.people, person.id);
      // An added person gives no line here, and one who is missing from `other` is never visited.
      // If that is the whole difference, the closing "Other details differ" speaks for it.
      if (matched == nullptr) continue;
      // One line per person at most: a changed retirement age hides a changed Social Security
      // amount. From 62 to 60 with another benefit gives just "Ann: retire at 60 (Base 62)".
      if (person.retire_age != matched->retire_age) {
        lines.push_back(fmt::format("{}: retire at {} (Base {})", person.name, person.retire_age,
                                    matched->retire_age));
      } else if (person.ss_annual_cents != matched->ss_annual_cents) {
        lines.push_back(fmt::format("{}: Social Security {} a year (Base {})", person.name,
                                    dollars_text(person.ss_annual_cents),
                                    dollars_text(matched->ss_annual_cents)));
      }
    }
  }

  if (other.spending_cents != base.spending_cents) {
    lines.push_back(fmt::format("Spending {} a year (Base {})", dollars_text(other.spending_cents),
                                dollars_text(base.spending_cents)));
  }
  if (other.state != base.state) {
    lines.push_back(fmt::format("Lives in {} (Base {})", other.state, base.state));
  }

  // A move that is dropped, one that is new and one with another year or state are told apart
  // here. When neither side moves, both conditions are false.
  if (!other.move_to && base.move_to) {
    lines.emplace_back("No move");
  } else if (other.move_to && (!base.move_to || base.move_to->year != other.move_to->year ||
                               base.move_to->state != other.move_to->state)) {
    lines.push_back(fmt::format("Moves to {} in {}", other.move_to->state, other.move_to->year));
  }

  if (!other.home && base.home) {
    lines.emplace_back("No home");
  } else if (other.home) {
    const auto& sale = other.home->sell_year;
    // A new or changed sale year takes precedence over other home details, so a home that is both
    // altered and sold gives the sale line alone. A sale year that was removed ends in the general
    // line below, because the two homes then differ.
    if (sale && (!base.home || !base.home->sell_year || *base.home->sell_year != *sale)) {
      lines.push_back(fmt::format("Sells the home in {}", *sale));
    } else if (!base.home || *base.home != *other.home) {
      lines.emplace_back("Home details differ");
    }
  }

  // Covers picks that are new or have another label. The loop after it covers those the base has
  // and `other` lacks, so with claim_age added and real_return removed the added one comes first.
  for (const auto& [key, label] : other.picks) {
    const auto found = base.picks.find(key);
    if (found == base.picks.end() || found->second != label) {
      lines.push_back(fmt::format("{}: {}", words(key), label));
    }
  }
  // No pick for a key means the likeliest option applies, so a removed pick is described by what
  // takes its place.
  for (const auto& [key, label] : base.picks) {
    if (!other.picks.contains(key)) lines.push_back(fmt::format("{}: the likeliest", words(key)));
  }

  if (other.spending_rule != base.spending_rule) {
    lines.push_back(fmt::format("Spending rule: {}", words(other.spending_rule)));
  }
  if (other.withdrawal_order != base.withdrawal_order) {
    lines.push_back(fmt::format("Withdrawal order: {}", words(other.withdrawal_order)));
  }

  row_lines(
      lines, base.streams, other.streams, "income",
      [](const StreamRow& a, const StreamRow& b) { return a == b; },
      [](const StreamRow& row) { return row.label; });
  row_lines(
      lines, base.events, other.events, "event",
      [](const EventRow& a, const EventRow& b) {
        // Only these fields decide whether an event counts as changed. A difference in anything
        // else on the row gives no line here.
        return a.label == b.label && a.year == b.year && a.cents == b.cents && a.off == b.off &&
               a.pay_from == b.pay_from;
      },
      [](const EventRow& row) { return fmt::format("{} ({})", row.label, row.year); });
  row_lines(
      lines, base.children, other.children, "child",
      [](const ChildRow& a, const ChildRow& b) { return a == b; },
      [](const ChildRow& row) { return row.name; });

  // The households are known to differ by now, so an empty list would wrongly say that they are
  // equal.
  if (lines.empty()) lines.emplace_back("Other details differ");
  return lines;
}

// --- Saving and editing records ---------------------------------------------------------------

std::expected<SavedScenario, std::string> App::save_scenario(std::string_view name,
                                                             const std::vector<Change>& changes,
                                                             fin_core::Day day) {
  // The checks run from the name to the trial plan, and the first failure is the one reported: a
  // 61-character name with no changes gets the message about the name. Nothing is stored before
  // write_scenarios, so a refusal leaves the saved list as it was.
  APP_ASSIGN_OR_RETURN(auto trimmed, scenario_name(name));
  if (changes.empty()) {
    return std::unexpected(std::string("There is nothing to save: this what-if changes nothing."));
  }
  APP_ASSIGN_OR_RETURN(auto list, list_scenarios());
  // Checked before the name comparison, so a full list is reported even when the name is also
  // taken.
  if (list.size() >= kMaxRecords) return std::unexpected(std::string(kTooMany));
  if (name_taken(list, trimmed)) return std::unexpected(std::string(kNameTaken));

  APP_ASSIGN_OR_RETURN(const auto base, load_household());
  SavedScenario record;
  record.name = std::move(trimmed);
  record.changes = changes;
  // Builds the household through the same function that later reads the record, so a change that
  // does not fit the base is refused now and not when the scenario is opened.
  APP_ASSIGN_OR_RETURN(const auto changed, scenario_household(base, record));
  // The input serves as a trial and is then dropped. It catches changes that apply but make no
  // plan, such as a retirement age of 10 for someone older.
  if (auto input = Household::to_plan_input(changed, day); !input) {
    return std::unexpected(fmt::format("That change doesn't work: {}", input.error()));
  }
  // People are named as the base household names them.
  for (const Change& change : changes) {
    // The words are fixed at saving time: a later edit of the base does not reword them. Without
    // an applier the general describe_change supplies them.
    record.descriptions.push_back(change_applier_ != nullptr
                                      ? change_applier_->describe(change, base)
                                      : describe_change(change, base));
  }
  // Taken from the list before the record joins it, so the record's own unset id plays no part.
  record.id = next_plan_id(list);
  record.updated = fin_core::format_day(day);
  list.push_back(record);
  APP_TRY(write_scenarios(list));
  return record;
}

// Changes the name alone and leaves the record's date as it is. The name is judged before the id
// is looked up, so an unknown id with a name already in use reports the name.
std::expected<SavedScenario, std::string> App::rename_scenario(std::uint32_t id,
                                                               std::string_view name) {
  APP_ASSIGN_OR_RETURN(auto trimmed, scenario_name(name));
  APP_ASSIGN_OR_RETURN(auto list, list_scenarios());
  if (std::ranges::any_of(list, [&](const SavedScenario& record) {
        // The record itself is left out of the comparison, so "A" can be renamed to "a".
        return record.id != id && same_record_name(record.name, trimmed);
      })) {
    return std::unexpected(std::string(kNameTaken));
  }
  APP_ASSIGN_OR_RETURN(const auto found, find_record(list, id));
  found->name = std::move(trimmed);
  SavedScenario renamed = *found;
  APP_TRY(write_scenarios(list));
  return renamed;
}

std::expected<SavedScenario, std::string> App::duplicate_scenario(std::uint32_t id) {
  APP_ASSIGN_OR_RETURN(auto list, list_scenarios());
  if (list.size() >= kMaxRecords) return std::unexpected(std::string(kTooMany));
  APP_ASSIGN_OR_RETURN(const auto found, find_record(list, id));
  // Shortened first to make room for the suffix.
  const std::string stem = first_chars(found->name, kCopyStemChars);
  std::string name = fmt::format("{} copy", stem);
  // The plain " copy" is tried first and counts as number one, so with "A COPY" in the list a copy
  // of "a" becomes "a copy 2".
  for (std::uint64_t counter = 2; name_taken(list, name); ++counter) {
    name = fmt::format("{} copy {}", stem, counter);
  }
  // Everything except the id and the name carries over, including the edits, the descriptions and
  // the date of the source.
  SavedScenario copy = *found;
  copy.id = next_plan_id(list);
  copy.name = std::move(name);
  // Puts the copy right after its source. The insertion may move the list's storage, so `found`
  // must not be used after this line.
  list.insert(found + 1, copy);
  APP_TRY(write_scenarios(list));
  return copy;
}

// A negative step moves the record toward the front and a positive one toward the back. The whole
// list is returned in its new order.
std::expected<std::vector<SavedScenario>, std::string> App::move_scenario(std::uint32_t id,
                                                                          std::int32_t by) {
  APP_ASSIGN_OR_RETURN(auto list, list_scenarios());
  APP_ASSIGN_OR_RETURN(const auto found, find_record(list, id));
  const auto from = static_cast<std::int64_t>(found - list.begin());
  // The position is computed and the record moved out first, because erasing makes `found`
  // unusable.
  SavedScenario record = std::move(*found);
  list.erase(found);
  // The step is added in 64 bits, so the largest steps move to an end instead of wrapping.
  const std::int64_t to =
      std::clamp<std::int64_t>(from + by, 0, static_cast<std::int64_t>(list.size()));
  // With the record taken out, the list's size is the position after the last remaining record.
  // For three records, moving the first by 10 clamps to 2, which puts it last.
  list.insert(list.begin() + to, std::move(record));
  APP_TRY(write_scenarios(list));
  return list;
}

std::expected<void, std::string> App::delete_scenario(std::uint32_t id) {
  APP_ASSIGN_OR_RETURN(auto list, list_scenarios());
  // The number of erased records tells an unknown id apart, so nothing is written for it. The
  // setting that names the active plan is not touched here.
  if (std::erase_if(list, [&](const SavedScenario& record) { return record.id == id; }) == 0) {
    return std::unexpected(std::string(kNoSuchScenario));
  }
  return write_scenarios(list);
}

// --- Making a record the base, and its undo ----------------------------------------------------

std::expected<Household, std::string> App::make_plan(std::uint32_t id) {
  // The record is only read: it stays in the list, and its changes from then on apply to the new
  // base.
  APP_ASSIGN_OR_RETURN(auto list, list_scenarios());
  APP_ASSIGN_OR_RETURN(const auto found, find_record(list, id));
  APP_ASSIGN_OR_RETURN(const auto base, load_household());
  // load_household also answers with the example when nothing is saved, so the household alone
  // cannot tell whether there is something to restore.
  APP_ASSIGN_OR_RETURN(const bool saved, household_is_saved());
  // An empty household text stands for the unsaved example: its undo leaves none saved.
  const std::string before = saved ? base.to_text() : std::string();
  // Has to be worked out while the present base is still in place, since the record stores changes
  // against it and not a full household.
  APP_ASSIGN_OR_RETURN(const auto household, scenario_household(base, *found));
  Undo undo{.name = found->name, .household = before};
  std::string undo_text;
  undo.write_stored(undo_text);
  // The new base and the way back are stored together or not at all: a base replaced without
  // its undo record could not be restored.
  APP_ASSIGN_OR_RETURN(auto transaction, fin_db::Transaction::begin_joinable_write(db_));
  // The lambda gives APP_TRY a function of its own to return from. A failure in any of the three
  // steps then reaches the rollback below instead of leaving make_plan at once.
  const auto both = [&]() -> std::expected<void, std::string> {
    APP_TRY(write_household(household));
    APP_TRY(fin_db::settings::set(db_, kUndoKey, undo_text));
    APP_TRY(transaction.commit());
    return {};
  }();
  if (!both) {
    (void)transaction.rollback();
    refresh_caches();  // the names of the base that stays
    return std::unexpected(both.error());
  }
  // Reads the household back from storage, so the caller gets what was stored and not the value
  // built above.
  return load_household();
}

// Tells whether an undo can be offered and under which name. A record that cannot be read counts
// as no step, so a damaged one does not keep a page from showing; a failed read of the setting is
// still an error.
std::expected<std::optional<std::string>, std::string> App::undoable_plan() const {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kUndoKey));
  if (!text) return std::optional<std::string>{};
  auto undo = Undo::read_json(*text);
  if (!undo) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(undo->name));
}

std::expected<Household, std::string> App::undo_make_plan() {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kUndoKey));
  if (!text || text->empty()) return std::unexpected(std::string("There is nothing to undo."));
  // Unlike undoable_plan, this passes the reader's message on, since here the user has asked for
  // the step and needs to know why it fails.
  APP_ASSIGN_OR_RETURN(const auto undo, Undo::read_json(*text));
  if (undo.household.empty()) {
    // The base was the example: the household goes back to unsaved and the step is spent, both
    // or neither.
    APP_ASSIGN_OR_RETURN(auto transaction, fin_db::Transaction::begin_joinable_write(db_));
    const auto both = [&]() -> std::expected<void, std::string> {
      APP_TRY(fin_db::settings::delete_key(db_, kHouseholdKey));
      APP_TRY(fin_db::settings::set(db_, kUndoKey, ""));
      APP_TRY(transaction.commit());
      return {};
    }();
    if (!both) {
      (void)transaction.rollback();
      return std::unexpected(both.error());
    }
    // The household key was deleted directly and not through write_household, so whatever the
    // caches took from that household has to be renewed here.
    refresh_caches();
    return load_household();
  }
  // Reads stored text, which may have an earlier form: a one-person household is accepted and
  // comes back with one row in people.
  APP_ASSIGN_OR_RETURN(const auto household, Household::parse_stored(undo.household));
  APP_TRY(write_household(household));
  APP_TRY(fin_db::settings::set(db_, kUndoKey, ""));
  return load_household();
}

// --- Comparison --------------------------------------------------------------------------------

std::expected<std::vector<ScenarioInput>, std::string> App::compare_scenarios(
    const std::vector<std::uint32_t>& ids, fin_core::Day day) const {
  // Both limits on the choice are checked before anything is loaded. Repeated ids are allowed and
  // each counts: {1, 1} gives the base and two equal columns.
  if (ids.empty()) return std::unexpected(std::string("Choose at least one scenario to compare."));
  if (ids.size() > kMaxCompared) {
    return std::unexpected(std::string("You can compare up to 3 scenarios at once."));
  }
  APP_ASSIGN_OR_RETURN(const auto list, list_scenarios());
  APP_ASSIGN_OR_RETURN(const auto base, load_household());
  APP_ASSIGN_OR_RETURN(auto base_input, Household::to_plan_input(base, day));
  std::vector<ScenarioInput> columns;
  // The base comes first and has no descriptions, because the other columns are described by how
  // they differ from it.
  columns.push_back(column_of("Base plan", {}, std::move(base_input), base));
  for (const std::uint32_t id : ids) {
    const auto found = std::ranges::find(list, id, &SavedScenario::id);
    // One unknown id ends the whole comparison; no partial set of columns is returned.
    if (found == list.end()) return std::unexpected(std::string(kNoSuchScenario));
    APP_ASSIGN_OR_RETURN(const auto household, scenario_household(base, *found));
    auto input = Household::to_plan_input(household, day);
    if (!input) {
      // Naming the record matters because several may be compared at once: "Broken no longer
      // works: Choose a filing status."
      return std::unexpected(fmt::format("{} no longer works: {}", found->name, input.error()));
    }
    columns.push_back(column_of(found->name, column_descriptions(*found, base, household),
                                std::move(*input), household));
  }
  return columns;
}

std::expected<WorkbookScenarios, std::string> App::workbook_scenario_columns(
    fin_core::Day day) const {
  // Takes all the saved records where compare_scenarios takes a choice, and goes on past those
  // that fail. A base that makes no plan still fails the whole call, since there would be nothing
  // to compare with.
  APP_ASSIGN_OR_RETURN(const auto list, list_scenarios());
  APP_ASSIGN_OR_RETURN(const auto base, load_household());
  APP_ASSIGN_OR_RETURN(auto base_input, Household::to_plan_input(base, day));
  WorkbookScenarios sheet;
  sheet.columns.push_back(column_of("Base plan", {}, std::move(base_input), base));
  for (const SavedScenario& record : list) {
    auto household = scenario_household(base, record);
    // A record can fail in two places, when its changes are applied and when the result is turned
    // into a plan. Both add a line to problems and leave the remaining records in their order.
    if (!household) {
      sheet.problems.push_back(fmt::format("{}: {}", record.name, household.error()));
      continue;
    }
    auto input = Household::to_plan_input(*household, day);
    if (!input) {
      sheet.problems.push_back(fmt::format("{}: {}", record.name, input.error()));
      continue;
    }
    sheet.columns.push_back(column_of(record.name, column_descriptions(record, base, *household),
                                      std::move(*input), *household));
  }
  return sheet;
}

std::expected<WorkbookScenarios, std::string> App::scenario_plans(fin_core::Day day) const {
  // The same columns and problems under a second name, so a change to workbook_scenario_columns
  // reaches the callers of both.
  return workbook_scenario_columns(day);
}

}  // namespace fin_app
