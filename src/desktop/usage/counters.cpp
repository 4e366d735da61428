/*
 * Turns the names of the program's commands into per-feature usage counts and builds the JSON
 * report from them. A command is looked up with feature_for_command, its feature and event go to
 * State::count, State::report reads the totals, and State::mark_sent then starts a new period. The
 * report has to be built before mark_sent, which empties the counts. Days are handled as text and
 * compared as text, which works because the year comes first and the parts are zero-padded.
 * Nothing here takes a lock, so a State shared between threads needs one from its caller.
 */
#include "desktop/usage/counters.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "fin_core/days.h"

namespace usage {
namespace {

// The views point at string literals in the tables below, which live as long as the program.
struct Row {
  std::string_view command;
  std::string_view feature;
  Event event;
};

// The counted features, in the order of the feature table.
constexpr std::array<std::string_view, 82> kFeatures = {
    "vantry.transactions.view",
    "vantry.transactions.categorize",
    "vantry.transactions.split",
    "vantry.transactions.notes",
    "vantry.accounts.view",
    "vantry.accounts.edit",
    "vantry.import.statement",
    "vantry.import.watch_folder",
    "vantry.import.paystub",
    "vantry.import.ssa",
    "vantry.export.transactions",
    "vantry.export.workbook",
    "vantry.export.plan_file",
    "vantry.backup.export",
    "vantry.backup.restore",
    "vantry.report.save",
    "vantry.budgets.view",
    "vantry.budgets.set",
    "vantry.cash_flow.view",
    "vantry.recurring.view",
    "vantry.recurring.cancel_mark",
    "vantry.forecast.view",
    "vantry.balance_sheet.view",
    "vantry.net_worth.view",
    "vantry.goals.view",
    "vantry.goals.set",
    "vantry.journal.add",
    "vantry.insights.view",
    "vantry.month.close",
    "vantry.debts.view",
    "vantry.debts.edit",
    "vantry.household.view",
    "vantry.household.edit",
    "vantry.plan.view",
    "vantry.plan.run",
    "vantry.plan.make",
    "vantry.plan.quick",
    "vantry.plan.assumptions",
    "vantry.scenarios.view",
    "vantry.scenarios.edit",
    "vantry.scenarios.compare",
    "vantry.tools.whatif",
    "vantry.tools.retire_when",
    "vantry.tools.safe_spend",
    "vantry.tools.roth",
    "vantry.tools.sepp",
    "vantry.tools.social_security",
    "vantry.tools.backtest",
    "vantry.tools.rent_vs_buy",
    "vantry.tools.daf",
    "vantry.tools.mortgage",
    "vantry.tools.care_cost",
    "vantry.tools.withholding",
    "vantry.tools.rsu",
    "vantry.tools.espp",
    "vantry.tax.estimate",
    "vantry.tax.prior_year",
    "vantry.investments.view",
    "vantry.investments.edit",
    "vantry.investments.checkup",
    "vantry.investments.allocate",
    "vantry.investments.harvest",
    "vantry.watch_lists.view",
    "vantry.watch_lists.edit",
    "vantry.vault.view",
    "vantry.vault.add",
    "vantry.vault.match",
    "vantry.business.enable",
    "vantry.business.schedule_c",
    "vantry.business.quarterly",
    "vantry.business.estimated_payments",
    "vantry.chat.ask",
    "vantry.ai.settings",
    "vantry.ai.suggest",
    "vantry.model.download",
    "vantry.bank.connect",
    "vantry.bank.sync",
    "vantry.bank.unlink",
    "vantry.bank.pause",
    "vantry.feedback.send",
    "vantry.data.erase",
    "vantry.help.log",
};

// Each counted command (exact name) with its feature and event.
constexpr std::array<Row, 121> kCommands = {{
    {"all_transactions", "vantry.transactions.view", Event::opened},
    {"transactions", "vantry.transactions.view", Event::opened},
    {"set_category", "vantry.transactions.categorize", Event::used},
    {"set_txn_owner", "vantry.transactions.categorize", Event::used},
    {"set_txn_side", "vantry.transactions.categorize", Event::used},
    {"set_split_owners", "vantry.transactions.split", Event::used},
    {"set_splits", "vantry.transactions.split", Event::used},
    {"set_note_tags", "vantry.transactions.notes", Event::used},
    {"accounts", "vantry.accounts.view", Event::opened},
    {"set_account_owner", "vantry.accounts.edit", Event::used},
    {"set_account_side", "vantry.accounts.edit", Event::used},
    {"set_amounts_reversed", "vantry.accounts.edit", Event::used},
    {"set_opening_balance", "vantry.accounts.edit", Event::used},
    {"import_file", "vantry.import.statement", Event::used},
    {"import_folder", "vantry.import.statement", Event::used},
    {"import_statement", "vantry.import.statement", Event::used},
    {"add_watched_folder", "vantry.import.watch_folder", Event::used},
    {"watch_folder", "vantry.import.watch_folder", Event::used},
    {"remove_watched_folder", "vantry.import.watch_folder", Event::abandoned},
    {"stop_watching", "vantry.import.watch_folder", Event::abandoned},
    {"read_paystub", "vantry.import.paystub", Event::opened},
    {"apply_paystub", "vantry.import.paystub", Event::used},
    {"read_ssa_statement", "vantry.import.ssa", Event::opened},
    {"apply_ssa_statement", "vantry.import.ssa", Event::used},
    {"export_transactions", "vantry.export.transactions", Event::used},
    {"export_transactions_xlsx", "vantry.export.transactions", Event::used},
    {"export_household_workbook", "vantry.export.workbook", Event::used},
    {"export_plan_file", "vantry.export.plan_file", Event::used},
    {"import_plan_file", "vantry.export.plan_file", Event::used},
    {"export_backup", "vantry.backup.export", Event::used},
    {"restore_backup", "vantry.backup.restore", Event::used},
    {"save_report", "vantry.report.save", Event::used},
    {"budget_status", "vantry.budgets.view", Event::opened},
    {"set_budget", "vantry.budgets.set", Event::used},
    {"set_budget_rollover", "vantry.budgets.set", Event::used},
    {"cash_flow", "vantry.cash_flow.view", Event::opened},
    {"recurring", "vantry.recurring.view", Event::opened},
    {"set_cancel_mark", "vantry.recurring.cancel_mark", Event::used},
    {"forecast", "vantry.forecast.view", Event::opened},
    {"balance_sheet", "vantry.balance_sheet.view", Event::opened},
    {"net_worth_history", "vantry.net_worth.view", Event::opened},
    {"goals", "vantry.goals.view", Event::opened},
    {"progress", "vantry.goals.view", Event::opened},
    {"remove_goal", "vantry.goals.set", Event::used},
    {"set_goal", "vantry.goals.set", Event::used},
    {"add_journal_entry", "vantry.journal.add", Event::used},
    {"insights", "vantry.insights.view", Event::opened},
    {"close_month", "vantry.month.close", Event::used},
    {"reopen_month", "vantry.month.close", Event::abandoned},
    {"debt_plan", "vantry.debts.view", Event::opened},
    {"add_debt", "vantry.debts.edit", Event::used},
    {"set_debt_terms", "vantry.debts.edit", Event::used},
    {"household", "vantry.household.view", Event::opened},
    {"save_household", "vantry.household.edit", Event::used},
    {"set_pick", "vantry.household.edit", Event::used},
    {"assumptions", "vantry.plan.view", Event::opened},
    {"run_plan", "vantry.plan.run", Event::used},
    {"make_plan", "vantry.plan.make", Event::used},
    {"undo_make_plan", "vantry.plan.make", Event::abandoned},
    {"quick_plan", "vantry.plan.quick", Event::used},
    {"suggest_assumptions", "vantry.plan.assumptions", Event::used},
    {"list_scenarios", "vantry.scenarios.view", Event::opened},
    {"delete_scenario", "vantry.scenarios.edit", Event::used},
    {"duplicate_scenario", "vantry.scenarios.edit", Event::used},
    {"move_scenario", "vantry.scenarios.edit", Event::used},
    {"rename_scenario", "vantry.scenarios.edit", Event::used},
    {"save_scenario", "vantry.scenarios.edit", Event::used},
    {"compare_scenarios", "vantry.scenarios.compare", Event::used},
    {"keep_whatif", "vantry.tools.whatif", Event::used},
    {"whatif", "vantry.tools.whatif", Event::used},
    {"retire_when", "vantry.tools.retire_when", Event::used},
    {"safe_spend", "vantry.tools.safe_spend", Event::used},
    {"roth_explore", "vantry.tools.roth", Event::used},
    {"sepp", "vantry.tools.sepp", Event::used},
    {"ss_explore", "vantry.tools.social_security", Event::used},
    {"backtest", "vantry.tools.backtest", Event::used},
    {"backtest_compare", "vantry.tools.backtest", Event::used},
    {"bootstrap", "vantry.tools.backtest", Event::used},
    {"rent_vs_buy", "vantry.tools.rent_vs_buy", Event::used},
    {"daf_bunching", "vantry.tools.daf", Event::used},
    {"mortgage_offset", "vantry.tools.mortgage", Event::used},
    {"care_cost", "vantry.tools.care_cost", Event::used},
    {"withholding_check", "vantry.tools.withholding", Event::used},
    {"rsu_vest", "vantry.tools.rsu", Event::used},
    {"espp_purchase", "vantry.tools.espp", Event::used},
    {"estimate_tax", "vantry.tax.estimate", Event::used},
    {"set_prior_year_tax", "vantry.tax.prior_year", Event::used},
    {"holdings", "vantry.investments.view", Event::opened},
    {"add_holding", "vantry.investments.edit", Event::used},
    {"add_manual_account", "vantry.investments.edit", Event::used},
    {"estimate_value", "vantry.investments.edit", Event::used},
    {"parse_holdings", "vantry.investments.edit", Event::used},
    {"save_holdings", "vantry.investments.edit", Event::used},
    {"investment_checkup", "vantry.investments.checkup", Event::used},
    {"suggest_allocation", "vantry.investments.allocate", Event::used},
    {"harvest_plan", "vantry.investments.harvest", Event::used},
    {"watch_lists", "vantry.watch_lists.view", Event::opened},
    {"save_watch_lists", "vantry.watch_lists.edit", Event::used},
    {"vault_list", "vantry.vault.view", Event::opened},
    {"vault_add", "vantry.vault.add", Event::used},
    {"link_receipt", "vantry.vault.match", Event::used},
    {"match_receipts", "vantry.vault.match", Event::used},
    {"set_business_enabled", "vantry.business.enable", Event::used},
    {"schedule_c", "vantry.business.schedule_c", Event::opened},
    {"quarterly_estimate", "vantry.business.quarterly", Event::opened},
    {"add_estimated_payment", "vantry.business.estimated_payments", Event::used},
    {"ask", "vantry.chat.ask", Event::used},
    {"set_ai_settings", "vantry.ai.settings", Event::used},
    {"set_model", "vantry.ai.settings", Event::used},
    {"explain_result", "vantry.ai.suggest", Event::used},
    {"suggest_categories", "vantry.ai.suggest", Event::used},
    {"start_model_download", "vantry.model.download", Event::used},
    {"cancel_model_download", "vantry.model.download", Event::abandoned},
    {"bank_connect", "vantry.bank.connect", Event::used},
    {"bank_finish_link", "vantry.bank.connect", Event::used},
    {"bank_sync_all", "vantry.bank.sync", Event::used},
    {"bank_unlink", "vantry.bank.unlink", Event::used},
    {"bank_set_paused", "vantry.bank.pause", Event::used},
    {"send_feedback", "vantry.feedback.send", Event::used},
    {"erase_all_data", "vantry.data.erase", Event::used},
    {"log_folder", "vantry.help.log", Event::used},
}};

// Compares the two tables with each other at compile time. It also catches an array size set too
// high: the rows left over are empty, and an empty feature or command name does not pass. A size
// set too low does not compile in the first place.
constexpr bool table_is_whole() {
  for (const Row& row : kCommands) {
    // Catches a misspelt feature, which State::count would otherwise drop without a word.
    if (std::find(kFeatures.begin(), kFeatures.end(), row.feature) == kFeatures.end()) return false;
    // The row matches itself, so a count of 1 means unique. With a duplicate, the lookup would
    // stop at the first row and the second would have no effect.
    if (std::count_if(kCommands.begin(), kCommands.end(),
                      [&](const Row& other) { return other.command == row.command; }) != 1) {
      return false;
    }
    // These limits have to stay equal to those in feature_for_command, which refuses other lengths
    // before it searches. The present names touch both ends: "ask" has 3 characters and
    // "export_household_workbook" has 25.
    if (row.command.size() < 3 || row.command.size() > 25) return false;
  }
  // The other direction: a feature that no command leads to stops the build, so an entry left
  // behind after its command was removed is noticed.
  for (std::string_view feature : kFeatures) {
    if (std::none_of(kCommands.begin(), kCommands.end(),
                     [&](const Row& row) { return row.feature == feature; })) {
      return false;
    }
  }
  return true;
}
// Adding a command therefore means adding its row, raising the array size and, for a new feature,
// doing the same in the feature table.
static_assert(table_is_whole(), "every command once, every feature with a command");

constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// Stops at 4,294,967,295 instead of wrapping. After a wrap the counter would be 0, and the report
// leaves out zeros, so a heavily used feature would seem unused.
void add_one(std::uint32_t& counter) {
  if (counter < kMaxCount) ++counter;
}

// Gives the ids of the features used after the cutoff day, without the days themselves. The cutoff
// is excluded: for 2026-03-31 and 7 days it is 2026-03-24, so a use on the 24th is left out and
// one on the 25th is kept, which makes seven days with today. The map's order makes the list
// sorted.
fin_json::Value id_list(const std::map<std::string, std::string>& last_used,
                        const std::optional<std::string>& cutoff) {
  fin_json::Value::Array ids;
  for (const auto& [feature, day] : last_used) {
    // A cutoff that can't be computed keeps every id.
    if (!cutoff || day > *cutoff) ids.emplace_back(feature);
  }
  return fin_json::Value(std::move(ids));
}

// "YYYY-Www": the ISO week-numbering year and week of the day, read from that week's Thursday.
std::optional<std::string> iso_week(std::string_view day_text) {
  const auto day = fin_core::parse_day(day_text);
  // Text that is no day gives no week, and the report then goes without that field.
  if (!day) return std::nullopt;
  // An ISO week belongs to the year its Thursday falls in. Friday 2027-01-01 is 4 days after
  // Monday, so the step is 3 - 4 = -1 and the Thursday is 2026-12-31. The cast keeps the
  // subtraction signed, as the step is negative from Friday to Sunday.
  const fin_core::Day thursday =
      fin_core::add_days(*day, 3 - static_cast<std::int64_t>(fin_core::days_since_monday(*day)));
  const fin_core::Day new_year{thursday.year(), std::chrono::January, std::chrono::day{1}};
  // Whole weeks since 1 January of the Thursday's year, counted from 1. In the example 364 days /
  // 7 + 1 = 53, which gives "2026-W53" for a day in 2027.
  const auto week = fin_core::days_between(new_year, thursday) / 7 + 1;
  return fmt::format("{:04}-W{:02}", static_cast<int>(thursday.year()), week);
}

}  // namespace

std::optional<FeatureEvent> feature_for_command(std::string_view command) {
  // Refuses by length before the table is searched. No counted command is lost by this, since
  // table_is_whole holds the names to the same limits.
  if (command.size() < 3 || command.size() > 25) return std::nullopt;
  // Names are matched exactly, case included, and table_is_whole makes them unique, so the first
  // match is the only one. A command outside the table gives null and is not counted.
  for (const Row& row : kCommands) {
    if (row.command == command) return FeatureEvent{row.feature, row.event};
  }
  return std::nullopt;
}

// Searches the feature table and not the commands, so it also serves callers that have a feature
// id without a command.
bool is_known_feature(std::string_view feature) {
  return std::find(kFeatures.begin(), kFeatures.end(), feature) != kFeatures.end();
}

void State::count(std::string_view feature, Event event, std::string_view day) {
  // Has to come before the lookup below, because operator[] on the map would create an entry for
  // whatever text was passed in. With it, counting adds no ids but those of the feature table.
  if (!is_known_feature(feature)) return;
  Counts& counters = counts[std::string(feature)];
  switch (event) {
    case Event::opened:
      add_one(counters.opened);
      break;
    case Event::abandoned:
      add_one(counters.abandoned);
      break;
    case Event::used:
      add_one(counters.used);
      // Use alone sets the day; opening or abandoning a feature leaves it as it was. A later use
      // overwrites the day, so one day is kept per feature. The text is stored as given and must
      // have the form that today() returns, or the comparisons with a cutoff go wrong.
      last_used[std::string(feature)] = std::string(day);
      break;
  }
}

// Starts a new period: the counts and errors begin again from nothing, while last_used stays,
// because the 7-day and 30-day lists of the next report reach back past this one.
void State::mark_sent(std::string_view day) {
  last_sent = std::string(day);
  counts.clear();
  errors.clear();
  const auto cutoff = days_before(day, 30);
  // A day that can't be read skips the clearing out of old uses; by then last_sent is set and the
  // counts are already gone.
  if (!cutoff) return;
  // The exact opposite of the test in id_list, so what goes is what the 30-day list would leave
  // out anyway. For 2026-03-31 the cutoff is 2026-03-01: a use on that day is erased and one on
  // 2026-03-02 stays. Erasing keeps last_used from holding uses that no list needs.
  std::erase_if(last_used, [&](const auto& entry) { return entry.second <= *cutoff; });
}

// Builds the report without changing the state, so it can be made again if sending did not work
// out. The parameter hides the function today() of this namespace, so the day is the one the
// caller chose.
fin_json::Value State::report(const ReportInput& input, std::string_view today) const {
  fin_json::Value::Object body;
  body.emplace("app", "vantry");
  if (input.arch) body.emplace("arch", *input.arch);
  // "errors" is left out when there are none, unlike "features" and "settings", which are present
  // even when empty.
  if (!errors.empty()) {
    fin_json::Value::Object named;
    for (const auto& [name, count] : errors) named.emplace(name, count);
    body.emplace("errors", std::move(named));
  }
  fin_json::Value::Object features;
  for (const auto& [feature, counters] : counts) {
    fin_json::Value::Object shown;
    // Counters at zero are left out, so a feature opened twice and never used is shown as
    // {"opened":2}.
    if (counters.abandoned > 0) shown.emplace("abandoned", counters.abandoned);
    if (counters.opened > 0) shown.emplace("opened", counters.opened);
    if (counters.used > 0) shown.emplace("used", counters.used);
    // An entry whose counters are all zero would give an empty object, so the feature is left out
    // altogether.
    if (!shown.empty()) features.emplace(feature, std::move(shown));
  }
  body.emplace("features", std::move(features));
  // The first day is reduced to its week before it goes into the report; the exact day is not
  // sent.
  if (first_day) {
    if (auto week = iso_week(*first_day)) body.emplace("install_week", std::move(*week));
  }
  body.emplace("os", input.os);
  fin_json::Value::Object settings;
  for (const auto& [name, state] : input.settings) settings.emplace(name, state);
  body.emplace("settings", std::move(settings));
  // Both lists come from last_used and not from the counts, so a feature can be listed here
  // without standing under "features". If today can't be read, neither cutoff exists and both
  // lists hold each id in last_used.
  body.emplace("used_30d", id_list(last_used, days_before(today, 30)));
  body.emplace("used_7d", id_list(last_used, days_before(today, 7)));
  body.emplace("version", input.version);
  return fin_json::Value(std::move(body));
}

// The day in the machine's local time zone, so it changes at local midnight. If the clock or the
// zone is set back, it can be earlier than a day already stored.
std::string today() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // localtime_r fills the caller's own struct, where localtime would use one shared by all
  // threads.
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 126, 2 and 5 give "2026-03-05". The padding
  // keeps text order equal to date order; without it "2026-3-5" would sort after "2026-10-01".
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Steps back over real calendar days, so 7 days before 2026-03-05 is 2026-02-26. On null, that is
// for text that is no day, id_list keeps each id and mark_sent erases none.
std::optional<std::string> days_before(std::string_view day, int days) {
  const auto parsed = fin_core::parse_day(day);
  if (!parsed) return std::nullopt;
  return fin_core::format_day(fin_core::add_days(*parsed, -days));
}

bool internal_marker_present() {
  // getenv gives null for a variable that is not set, and a string_view must not be built from
  // null, so an unset variable is turned into an empty one. The view points into the environment
  // itself and is used up before the function returns.
  const auto folder = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
  };
  std::string_view home = folder("HOME");
  // USERPROFILE is the home folder's variable on Windows. It is also tried when HOME is set but
  // empty; with neither, the marker counts as absent.
  if (home.empty()) home = folder("USERPROFILE");
  if (home.empty()) return false;
  std::error_code error;
  // The form with an error code returns false instead of throwing, so a home folder that can't be
  // read also counts as having no marker. A folder of that name counts as much as a file.
  return std::filesystem::exists(std::filesystem::path(home) / ".hollowmere-internal", error);
}

}  // namespace usage
