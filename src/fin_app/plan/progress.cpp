// Savings progress: the baseline frozen when tracking starts and the hand-kept savings journal.

#include "fin_app/plan/progress.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/net_worth.h"
#include "fin_app/dates.h"
#include "fin_app/household/household.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/plan_run.h"
#include "fin_plan/tax/rounding.h"

namespace fin_app {

namespace {

// The whole journal is one JSON text under this key, so each change reads the full list and writes
// it back.
constexpr std::string_view kJournalKey = "progress.journal";
// Few runs: the baseline keeps only the average path's yearly balances.
constexpr std::uint64_t kBaselineRuns = 10;

using fin_plan::tax::add_cents;
using fin_plan::tax::round_cents;
using fin_plan::tax::sub_cents;

// Numbers months without a break across years, so they can be subtracted: December 2025 is 24312
// and January 2026 is 24313. The day of the month plays no part.
[[nodiscard]] std::int64_t month_number(Day day) {
  return static_cast<std::int64_t>(static_cast<int>(day.year())) * 12 +
         static_cast<std::int64_t>(static_cast<unsigned>(day.month()));
}

}  // namespace

// Counts month boundaries, not full months: 31 January to 1 February is 1, and 1 to 31 January is
// 0. The result is negative when the days are given in reverse.
std::int64_t months_between(Day earlier, Day later) {
  return month_number(later) - month_number(earlier);
}

// Separates three cases: absent or empty text means tracking is off and gives an empty optional,
// text that does not parse is an error, and the rest is the baseline.
std::expected<std::optional<Baseline>, std::string> read_baseline(
    const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::optional<Baseline>{};
  auto read = fin_json::json_from_text<Baseline>(*text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::optional<Baseline>(std::move(*read));
}

// Walks a straight line through the calendar year, from the previous row's balance to this year's.
// With 100'000 cents at the start and a first row of 136'500 for 2026, 14 March is day 73 of 365,
// so the result is 100'000 + 0.2 * 36'500 = 107'300.
Cents projected_savings(const Baseline& baseline, Day day) {
  const Cents start = baseline.start_savings_cents;
  const auto& years = baseline.years;
  const std::int32_t year = static_cast<int>(day.year());
  if (years.empty() || year < years.front().first) return start;
  Cents previous = start;
  // The first row has no row before it, so its line starts from the savings at the start.
  if (year != years.front().first) {
    const auto before = std::ranges::find(years, year - 1, &std::pair<std::int32_t, Cents>::first);
    if (before != years.end()) previous = before->second;
  }
  const auto found = std::ranges::find(years, year, &std::pair<std::int32_t, Cents>::first);
  // Past the last row the path stays flat at its final balance.
  if (found == years.end()) return years.back().second;
  const Day new_year{day.year(), std::chrono::January, std::chrono::day{1}};
  // Counting 1 January as day 1 makes 31 December day 365, or 366 in a leap year, so the fraction
  // is exactly 1 at year's end and the result meets the row's balance.
  const double ordinal = static_cast<double>(fin_core::days_between(new_year, day) + 1);
  const double length = day.year().is_leap() ? 366.0 : 365.0;
  // Converted before subtracting, so the difference cannot overflow an integer. It is negative in
  // years when savings shrink.
  const double step = static_cast<double>(found->second) - static_cast<double>(previous);
  return add_cents(previous, round_cents(ordinal / length * step));
}

// Trims first, so outer blanks do not use up the limit, which counts UTF-8 characters and not
// bytes.
std::string journal_note(std::string_view note) {
  const std::string_view trimmed = fin_core::text::trim(note);
  // Cut before the first byte of the 201st character, so no sequence is split.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const auto byte = static_cast<unsigned char>(trimmed[i]);
    // Bytes of the form 10xxxxxx continue a character already counted: "é" is two bytes but counts
    // once.
    if ((byte & 0xC0U) == 0x80U) continue;
    // Reached only at the first byte of one character too many, so a note of exactly the limit is
    // kept whole, including the trailing bytes of its last character.
    if (characters == kJournalNoteChars) return std::string(trimmed.substr(0, i));
    ++characters;
  }
  return std::string(trimmed);
}

void remove_journal_entries_on(std::vector<JournalEntry>& journal, std::string_view date) {
  std::erase_if(journal, [&](const JournalEntry& entry) { return entry.date == date; });
}

// Zero-padded year-month-day text sorts in calendar order, so the dates need no parsing here.
void order_journal_entries(std::vector<JournalEntry>& journal) {
  std::ranges::stable_sort(journal, {}, &JournalEntry::date);
}

std::expected<std::vector<JournalEntry>, std::string> App::load_journal() const {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kJournalKey));
  if (!text || text->empty()) return std::vector<JournalEntry>{};
  auto read = fin_json::json_from_text<std::vector<JournalEntry>>(*text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

// Sorting on every save is what keeps the list in date order; progress() shows entries as stored
// and does not sort.
std::expected<void, std::string> App::save_journal(std::vector<JournalEntry> journal) {
  order_journal_entries(journal);
  APP_TRY(fin_db::settings::set(db_, kJournalKey, fin_json::json_to_text(journal)));
  return {};
}

// Keeps one entry per date: a second entry for a day replaces the first, amount and note alike.
// Savings of zero are allowed.
std::expected<void, std::string> App::add_journal_entry(std::string_view date, Cents savings_cents,
                                                        std::string_view note) {
  if (!fin_core::parse_day(date)) {
    return std::unexpected(std::string("Enter the date as year-month-day."));
  }
  if (savings_cents < 0) return std::unexpected(std::string("Savings cannot be negative."));
  APP_ASSIGN_OR_RETURN(auto journal, load_journal());
  remove_journal_entries_on(journal, date);
  journal.push_back({std::string(date), savings_cents, journal_note(note)});
  return save_journal(std::move(journal));
}

std::expected<void, std::string> App::remove_journal_entry(std::string_view date) {
  // A day that does not read would match no entry and pass for a removal.
  if (!fin_core::parse_day(date)) {
    return std::unexpected(std::string("Enter the date as year-month-day."));
  }
  // Removing a valid day that has no entry still succeeds and writes the same list back.
  APP_ASSIGN_OR_RETURN(auto journal, load_journal());
  remove_journal_entries_on(journal, date);
  return save_journal(std::move(journal));
}

std::expected<void, std::string> App::start_progress() {
  // Read once, so the plan input and the recorded start date use the same day even if midnight
  // passes during the run.
  const Day day = today();
  // The savings of the base household; the path of the plan as the planner reads it today.
  APP_ASSIGN_OR_RETURN(const auto household, load_household());
  APP_ASSIGN_OR_RETURN(const auto input, plan_input(day));
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(const auto planned, plan_household(plan));
  const fin_plan::params::Picks picks(planned.picks.begin(), planned.picks.end());
  APP_ASSIGN_OR_RETURN(const auto run, fin_plan::run_plan(input, picks, kBaselineRuns));

  Baseline baseline;
  baseline.started = format_day(day);
  baseline.start_savings_cents =
      add_cents(add_cents(household.cash_cents, household.taxable_cents),
                add_cents(household.traditional_cents, household.roth_cents));
  baseline.years.reserve(run.years.size());
  // Only the year and balance are kept, the pair projected_savings looks up. Later edits to the
  // household or plan therefore do not move the baseline.
  for (const auto& year : run.years) baseline.years.emplace_back(year.year, year.balance_cents);
  // The write comes after every step that can fail, so a failed start leaves an earlier baseline
  // in place, while a successful one replaces it.
  APP_TRY(fin_db::settings::set(db_, kBaselineKey, fin_json::json_to_text(baseline)));
  return {};
}

// Touches the baseline alone. The journal has its own key, so its entries survive and are measured
// against the new baseline after a later start.
std::expected<void, std::string> App::stop_progress() {
  APP_TRY(fin_db::settings::set(db_, kBaselineKey, ""));
  return {};
}

// Returns an empty optional, not an error, when nothing is tracked. Otherwise it pairs each
// month's net worth change with the projected change, then compares each journal entry with the
// projection for its own day.
std::expected<std::optional<SavingsProgress>, std::string> App::progress() const {
  const Day day = today();
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kBaselineKey));
  APP_ASSIGN_OR_RETURN(const auto read, read_baseline(text));
  if (!read) return std::optional<SavingsProgress>{};
  const Baseline& baseline = *read;
  APP_ASSIGN_OR_RETURN(const Day started, parse_day(baseline.started));

  // Counts both end months: started in January and now March is 2 + 1 = 3. The clamp gives one
  // month if the start lies in a later month than today, and leaves room for the + 1 under the
  // history limit.
  const std::int64_t months =
      std::clamp<std::int64_t>(months_between(started, day), 0,
                               static_cast<std::int64_t>(kMaxHistoryMonths) - 1) +
      1;
  APP_ASSIGN_OR_RETURN(const auto history, net_worth_history(static_cast<std::uint32_t>(months)));
  // Net worth and projected savings are different totals, so each series is reduced to its change
  // from a starting value before the two are compared.
  const Cents base = history.empty() ? 0 : history.front().net_worth_cents;
  const Cents reference = projected_savings(baseline, std::min(day, month_end(started)));

  SavingsProgress out;
  out.started = baseline.started;
  out.points.reserve(history.size());
  for (const NetWorthPoint& point : history) {
    APP_ASSIGN_OR_RETURN(const Day first, parse_day(point.month + "-01"));
    // The running month is projected only to today, not to its end: on 15 March the March point
    // uses 15 March. Otherwise the projection would include growth for days still to come.
    const Cents projected = projected_savings(baseline, std::min(day, month_end(first)));
    out.points.push_back(
        {point.month, sub_cents(point.net_worth_cents, base), sub_cents(projected, reference)});
  }
  // The lead is that of the latest month; with no points it keeps its default.
  if (!out.points.empty()) {
    out.ahead_cents =
        sub_cents(out.points.back().actual_change_cents, out.points.back().projected_change_cents);
  }

  APP_ASSIGN_OR_RETURN(auto journal, load_journal());
  out.journal.reserve(journal.size());
  for (JournalEntry& entry : journal) {
    APP_ASSIGN_OR_RETURN(const Day on, parse_day(entry.date));
    // Journal amounts are savings themselves, so they are set against the projected balance
    // directly, with no starting value taken off. The last field is positive when the entry is
    // ahead of the plan.
    const Cents projected = projected_savings(baseline, on);
    out.journal.push_back({std::move(entry.date), std::move(entry.note), entry.savings_cents,
                           projected, sub_cents(entry.savings_cents, projected)});
  }
  return out;
}

}  // namespace fin_app
