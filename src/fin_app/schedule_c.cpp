/*
 * Puts a year's business spending onto the lines of Schedule C and works out receipts, deductible
 * expenses and net profit; it also gives the four estimated tax due dates. App::schedule_c reads
 * the ledger's category totals, finds a line for each spending category through line_in_use (the
 * stored choice first, then keywords, then 27a) and has schedule_c_lines_from_groups sum the
 * groups. The choices are one JSON map in one setting, read by schedule_c_map and changed by
 * set_schedule_c_line. Sums run in 128 bits and are saturated to Cents only once complete.
 */
#include "fin_app/schedule_c.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/est_payments.h"
#include "fin_app/guarded_save.h"
#include "fin_core/grain.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"
#include "fin_json/record.h"

namespace fin_app {
namespace schedule_c {

using fin_core::Day;
using std::chrono::April;
using std::chrono::days;
using std::chrono::January;
using std::chrono::June;
using std::chrono::Monday;
using std::chrono::Saturday;
using std::chrono::September;
using std::chrono::Sunday;
using std::chrono::sys_days;
using std::chrono::weekday;
using std::chrono::years;

namespace {

constexpr std::string_view kMapKey = "schedule_c_map";
constexpr std::string_view kOtherExpenses = "27a";

// The last value is the deductible percent. Report lines come out in this order. A line named in
// kKeywords needs a row here: a group whose line has none is passed over, and its spending would
// be missing from the expenses.
constexpr LineInfo kLines[] = {
    {"8", "Advertising", 100},
    {"9", "Car and truck expenses", 100},
    {"10", "Commissions and fees", 100},
    {"11", "Contract labor", 100},
    {"15", "Insurance (other than health)", 100},
    {"16b", "Interest (other)", 100},
    {"17", "Legal and professional services", 100},
    {"18", "Office expense", 100},
    {"20b", "Rent or lease (other business property)", 100},
    {"21", "Repairs and maintenance", 100},
    {"22", "Supplies", 100},
    {"23", "Taxes and licenses", 100},
    {"24a", "Travel", 100},
    {"24b", "Deductible meals", 50},
    {"25", "Utilities", 100},
    {"26", "Wages", 100},
    {"27a", "Other expenses", 100},
};

struct KeywordEntry {
  // Must be one of the line numbers in kLines.
  std::string_view line;
  // Lower case, one word each: they are compared whole with the words of the lowered category, so
  // an entry with a space or hyphen would never match.
  std::initializer_list<std::string_view> words;
};

// Meals come first, so that "Business meals" lands on its line before another word can match.
const KeywordEntry kKeywords[] = {
    {"24b", {"meal", "meals", "dining", "restaurant", "restaurants"}},
    {"8", {"advertising", "marketing", "ads"}},
    {"9", {"car", "truck", "vehicle", "auto", "gas", "fuel", "mileage", "parking", "tolls"}},
    {"10", {"commission", "commissions", "merchant", "processing"}},
    {"11", {"contractor", "contractors", "contract", "freelancer", "freelancers"}},
    {"15", {"insurance"}},
    {"16b", {"interest"}},
    {"17", {"legal", "professional", "accounting", "accountant", "bookkeeping", "lawyer"}},
    {"18", {"office", "software", "postage", "shipping", "hosting", "subscriptions", "saas"}},
    {"20b", {"rent", "lease", "coworking"}},
    {"21", {"repair", "repairs", "maintenance"}},
    {"22", {"supplies", "materials", "equipment"}},
    {"23", {"taxes", "licenses", "license", "permits", "fees"}},
    {"24a", {"travel", "airfare", "flights", "hotel", "hotels", "lodging"}},
    {"25", {"utilities", "phone", "internet", "electric", "electricity", "mobile"}},
    {"26", {"wages", "payroll", "salaries"}},
};

Day next_day(Day day) {
  return Day{sys_days(day) + days{1}};
}

// April 16, or the Friday or Monday it is observed on when it falls on a weekend.
bool is_emancipation_day_observed(Day day) {
  if (day.month() != April) return false;
  const Day sixteenth{day.year(), April, std::chrono::day{16}};
  const weekday on{sys_days(sixteenth)};
  // In 2022 the 16th was a Saturday, so Friday the 15th was the holiday and the April due date
  // moved to Monday the 18th.
  unsigned observed = 16;
  if (on == Saturday) observed = 15;
  if (on == Sunday) observed = 17;
  return static_cast<unsigned>(day.day()) == observed;
}

bool is_business_day(Day day) {
  const weekday on{sys_days(day)};
  if (on == Saturday || on == Sunday) return false;
  const unsigned d = static_cast<unsigned>(day.day());
  // The third Monday of a month falls on the 15th to the 21st, so this is Martin Luther King Jr.
  // Day, which can land on the January due date. Other holidays, the April one aside, count as
  // business days here.
  if (day.month() == January && on == Monday && d >= 15 && d <= 21) return false;
  return !is_emancipation_day_observed(day);
}

// Parses into the same type as schedule_c_map, so that the guarded save and the reader agree on
// what is readable.
bool map_readable(std::string_view text) {
  return fin_json::json_from_text<std::map<std::string, std::string>>(text).has_value();
}

}  // namespace

std::span<const LineInfo> line_table() {
  return kLines;
}

std::vector<ScheduleCLineName> schedule_c_lines() {
  std::vector<ScheduleCLineName> names;
  names.reserve(std::size(kLines));
  for (const LineInfo& l : kLines) names.push_back({std::string(l.line), std::string(l.label)});
  return names;
}

// The match is exact, so callers trim first. The result's text views point at literals and stay
// valid after the optional is gone, which line_in_use relies on.
std::optional<LineInfo> line_by_number(std::string_view number) {
  for (const LineInfo& l : kLines) {
    if (l.line == number) return l;
  }
  return std::nullopt;
}

// Splits at whatever is not alphanumeric, by code point rather than by byte: "car & truck" gives
// "car" and "truck". The caller lowers the text first.
std::vector<std::string> category_words(std::string_view lowered) {
  std::vector<std::string> words;
  std::u32string word;
  for (const char32_t c : fin_core::text::decode_utf8(lowered)) {
    if (fin_core::text::is_alphanumeric(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(fin_core::text::encode_utf8(word));
      word.clear();
    }
  }
  // Text that ends inside a word has no separator to close it.
  if (!word.empty()) words.push_back(fin_core::text::encode_utf8(word));
  return words;
}

// The order of kKeywords decides, not the order of words in the category: "Office rent" goes to
// 18, because that entry stands before 20b. Only whole words count, so "Carpet" does not match
// "car".
std::string_view line_for_category(std::string_view category) {
  const auto words = category_words(fin_core::text::to_lower(category));
  for (const KeywordEntry& entry : kKeywords) {
    for (const std::string_view keyword : entry.words) {
      if (std::find(words.begin(), words.end(), keyword) != words.end()) return entry.line;
    }
  }
  return kOtherExpenses;
}

std::string_view line_in_use(const std::map<std::string, std::string>& map,
                             std::string_view category) {
  if (const auto chosen = map.find(std::string(category)); chosen != map.end()) {
    // A stored number that is not in the table is passed over and the keywords decide. The view
    // returned is the table's own text, not the map's, so it outlives the map.
    if (const auto line = line_by_number(chosen->second)) return line->line;
  }
  return line_for_category(category);
}

std::optional<Day> first_day_of_year(std::int64_t year) {
  // Checked on the 64-bit value, before the cast to int could change it into some other year that
  // looks valid.
  if (year < static_cast<int>(std::chrono::year::min()) ||
      year > static_cast<int>(std::chrono::year::max())) {
    return std::nullopt;
  }
  const Day day{std::chrono::year{static_cast<int>(year)}, January, std::chrono::day{1}};
  if (!day.ok()) return std::nullopt;
  return day;
}

Day next_business_day(Day day) {
  while (!is_business_day(day)) day = next_day(day);
  return day;
}

// The fourth date falls in January of the following year. For 2023 they are April 18 (the 15th and
// 16th were a weekend, the 17th the observed holiday), June 15, September 15 and January 16, 2024.
std::array<Day, 4> estimated_tax_due_dates(std::int32_t year) {
  const std::chrono::year y{year};
  return {next_business_day(Day{y, April, std::chrono::day{15}}),
          next_business_day(Day{y, June, std::chrono::day{15}}),
          next_business_day(Day{y, September, std::chrono::day{15}}),
          next_business_day(Day{y + years{1}, January, std::chrono::day{15}})};
}

std::vector<CategoryAmount> nonzero_category_totals(std::vector<CategoryAmount> totals) {
  // Negative totals stay and lower the sum.
  std::erase_if(totals, [](const CategoryAmount& row) { return row.cents == 0; });
  return totals;
}

// Uses up the groups: the rows of each line found are moved into the result and its entry is
// erased. Lines without a group are left out.
std::vector<ScheduleCLine> schedule_c_lines_from_groups(
    std::map<std::string, std::vector<CategoryAmount>, std::less<>>& groups) {
  std::vector<ScheduleCLine> lines;
  for (const LineInfo& info : kLines) {
    auto group = groups.find(info.line);
    if (group == groups.end()) continue;
    __int128 sum = 0;
    for (const CategoryAmount& row : group->second) sum += row.cents;
    // With 1,001 cents on 24b the deductible part below is 1,001 * 50 / 100 = 500.
    const fin_core::Cents cents = fin_core::money::saturate(sum);
    // Truncated toward zero, as C++ division does.
    const fin_core::Cents deductible =
        static_cast<fin_core::Cents>(static_cast<__int128>(cents) * info.percent / 100);
    lines.push_back({std::string(info.line), std::string(info.label), cents, deductible,
                     std::move(group->second)});
    groups.erase(group);
  }
  return lines;
}

}  // namespace schedule_c

// --- The App's Schedule C -----------------------------------------------------------------

std::map<std::string, std::string> App::schedule_c_map() const {
  auto stored = fin_db::settings::get(db_, schedule_c::kMapKey);
  // A failed read, a missing setting and, below, unreadable text all give an empty map, so that
  // the report falls back to the keywords instead of failing.
  if (!stored || !*stored) return {};
  auto map = fin_json::json_from_text<std::map<std::string, std::string>>(**stored);
  if (!map) return {};
  return std::move(*map);
}

std::expected<void, std::string> App::set_schedule_c_line(std::string_view category,
                                                          std::optional<std::string_view> line) {
  const std::string_view name = fin_core::text::trim(category);
  if (name.empty()) return std::unexpected(std::string("Choose a category."));
  auto map = schedule_c_map();
  // No line and a blank one mean the same: the choice is erased and the keywords decide again.
  const std::string_view number = line ? fin_core::text::trim(*line) : std::string_view();
  if (!number.empty()) {
    if (!schedule_c::line_by_number(number)) {
      return std::unexpected(fmt::format("There is no Schedule C line {}.", number));
    }
    map[std::string(name)] = std::string(number);
  } else {
    map.erase(std::string(name));
  }
  return save_guarded_setting(db_, schedule_c::kMapKey, fin_json::json_to_text(map),
                              &schedule_c::map_readable);
}

std::expected<ScheduleC, std::string> App::schedule_c(std::int32_t year) const {
  const auto january_first = schedule_c::first_day_of_year(year);
  if (!january_first) return std::unexpected(std::string("Choose a year."));
  const auto period = fin_core::Period::start_of(fin_core::Grain::Year, *january_first);
  using fin_db::ledger::Flow;

  ScheduleC summary;
  summary.year = year;
  APP_ASSIGN_OR_RETURN(auto income, fin_db::ledger::category_totals(db_, period, Flow::MoneyIn,
                                                                    fin_db::Side::Business));
  summary.income = schedule_c::nonzero_category_totals(std::move(income));
  __int128 receipts = 0;
  for (const CategoryAmount& row : summary.income) receipts += row.cents;
  summary.gross_receipts_cents = fin_core::money::saturate(receipts);

  const auto map = schedule_c_map();
  APP_ASSIGN_OR_RETURN(auto spending, fin_db::ledger::category_totals(db_, period, Flow::MoneyOut,
                                                                      fin_db::Side::Business));
  std::map<std::string, std::vector<CategoryAmount>, std::less<>> groups;
  for (CategoryAmount& row : spending) {
    // Income taxes paid from the business are no business cost.
    if (row.cents == 0 || est_payments::is_tax_category(row.category)) continue;
    // std::move is only a cast here; the row is emptied inside push_back, after its category has
    // been read for the key.
    groups[std::string(schedule_c::line_in_use(map, row.category))].push_back(std::move(row));
  }
  summary.lines = schedule_c::schedule_c_lines_from_groups(groups);
  __int128 expenses = 0;
  // Adds the deductible part, not the amount spent: 1,001 on meals and 20,000 on supplies make 500
  // + 20,000 = 20,500.
  for (const ScheduleCLine& line : summary.lines) expenses += line.deductible_cents;
  summary.expenses_cents = fin_core::money::saturate(expenses);
  // Takes off the unsaturated expenses; a negative result is a loss.
  summary.net_profit_cents =
      fin_core::money::saturate(static_cast<__int128>(summary.gross_receipts_cents) - expenses);
  return summary;
}

}  // namespace fin_app
