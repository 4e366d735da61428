/*
 * Turns the business side of the ledger into a Schedule C and estimates the tax due each quarter
 * on its profit. Category totals go to lines by the user's saved choice or by keywords, and the
 * lines add up to a net profit. quarterly_estimate projects that profit over the whole year, has
 * tax_on_profit price it on top of the household's wages, and fill_payments then sets withholding
 * and earlier payments against the result. The line choices and last year's tax live in settings,
 * where unreadable text counts as nothing saved. Sums run in 128 bits and are clamped back to
 * Cents.
 */
#include "fin_app/tax/schedule_c.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/tax/est_payments.h"
#include "fin_app/guarded_save.h"
#include "fin_app/household/household.h"
#include "fin_app/tax/withholding.h"
#include "fin_core/grain.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"
#include "fin_json/record.h"
#include "fin_plan/mortgage.h"
#include "fin_plan/tax/federal_extras.h"
#include "fin_plan/tax/state_data.h"
#include "fin_plan/tax/state_schedule.h"
#include "fin_plan/tax/tax_json.h"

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

// The order here is the order of the finished lines, and the last number is the percent that may
// be deducted. Every line named in kKeywords, and 27a, has to be in this table:
// schedule_c_lines_from_groups walks it, so spending grouped under another number would drop out
// of the expenses.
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

// Words are compared whole with the output of category_words, so each must be a single lowercase
// word; one with a space or a capital would never match.
struct KeywordEntry {
  std::string_view line;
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
  // The observed day is the 15th, 16th or 17th, so the month test is enough. April 16, 2028 is a
  // Sunday, which makes the 17th the holiday.
  if (day.month() != April) return false;
  const Day sixteenth{day.year(), April, std::chrono::day{16}};
  const weekday on{sys_days(sixteenth)};
  unsigned observed = 16;
  if (on == Saturday) observed = 15;
  if (on == Sunday) observed = 17;
  return static_cast<unsigned>(day.day()) == observed;
}

// Knows weekends, the third Monday of January and the April holiday, the ones that can meet the
// four due dates. Other holidays count as business days here, so it is no general calendar.
bool is_business_day(Day day) {
  const weekday on{sys_days(day)};
  if (on == Saturday || on == Sunday) return false;
  const unsigned d = static_cast<unsigned>(day.day());
  if (day.month() == January && on == Monday && d >= 15 && d <= 21) return false;
  return !is_emancipation_day_observed(day);
}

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

std::optional<LineInfo> line_by_number(std::string_view number) {
  for (const LineInfo& l : kLines) {
    if (l.line == number) return l;
  }
  return std::nullopt;
}

// Expects lowercase text. Splits at each character that is not a letter or digit, so "gas/fuel"
// gives two words. Decoding first makes it test whole characters instead of UTF-8 bytes.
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
  if (!word.empty()) words.push_back(fin_core::text::encode_utf8(word));
  return words;
}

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
    // A saved number that isn't in the table is passed over, and the keywords decide as if nothing
    // had been chosen. The returned view points at the table's static text, not at the map or the
    // local copy.
    if (const auto line = line_by_number(chosen->second)) return line->line;
  }
  return line_for_category(category);
}

// Doubles as the check of a year. The 64-bit parameter lets callers pass a year plus or minus one
// without overflow, and the range is tested before the cast because std::chrono::year can't hold
// more than -32767 to 32767.
std::optional<Day> first_day_of_year(std::int64_t year) {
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

// The January date belongs to the following calendar year and sits at index 3, which
// quarterly_estimate relies on. Both years must be within the range of std::chrono::year; nothing
// is checked here, so the caller has to do it first.
std::array<Day, 4> estimated_tax_due_dates(std::int32_t year) {
  const std::chrono::year y{year};
  return {next_business_day(Day{y, April, std::chrono::day{15}}),
          next_business_day(Day{y, June, std::chrono::day{15}}),
          next_business_day(Day{y, September, std::chrono::day{15}}),
          next_business_day(Day{y + years{1}, January, std::chrono::day{15}})};
}

std::vector<CategoryAmount> nonzero_category_totals(std::vector<CategoryAmount> totals) {
  std::erase_if(totals, [](const CategoryAmount& row) { return row.cents == 0; });
  return totals;
}

std::vector<ScheduleCLine> schedule_c_lines_from_groups(
    std::map<std::string, std::vector<CategoryAmount>, std::less<>>& groups) {
  std::vector<ScheduleCLine> lines;
  for (const LineInfo& info : kLines) {
    auto group = groups.find(info.line);
    if (group == groups.end()) continue;
    __int128 sum = 0;
    for (const CategoryAmount& row : group->second) sum += row.cents;
    // Clamped before the percentage is taken, so the deductible is a share of the very amount
    // shown. At 50 percent, 1,001 cents of meals give 500.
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
  // A failed read, a missing setting and text that doesn't parse all give an empty map, so each
  // category then goes by its keywords.
  auto stored = fin_db::settings::get(db_, schedule_c::kMapKey);
  if (!stored || !*stored) return {};
  auto map = fin_json::json_from_text<std::map<std::string, std::string>>(**stored);
  if (!map) return {};
  return std::move(*map);
}

// An absent or blank line removes the choice and hands the category back to the keywords. The
// whole map is read, changed and written again, so other categories keep their lines.
std::expected<void, std::string> App::set_schedule_c_line(std::string_view category,
                                                          std::optional<std::string_view> line) {
  const std::string_view name = fin_core::text::trim(category);
  if (name.empty()) return std::unexpected(std::string("Choose a category."));
  auto map = schedule_c_map();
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
    groups[std::string(schedule_c::line_in_use(map, row.category))].push_back(std::move(row));
  }
  summary.lines = schedule_c::schedule_c_lines_from_groups(groups);
  // Adds the deductible amounts, not the sums spent. With receipts of 500,000 cents, meals of
  // 10,000 and supplies of 20,000, expenses are 5,000 + 20,000 and the net profit is 475,000; a
  // loss comes out negative.
  __int128 expenses = 0;
  for (const ScheduleCLine& line : summary.lines) expenses += line.deductible_cents;
  summary.expenses_cents = fin_core::money::saturate(expenses);
  summary.net_profit_cents =
      fin_core::money::saturate(static_cast<__int128>(summary.gross_receipts_cents) - expenses);
  return summary;
}

}  // namespace fin_app

// --- Wages, the tax on a profit and the quarterly estimate ------------------------------------

namespace fin_app::schedule_c {
namespace {

using fin_core::Cents;

Cents positive_or_zero(__int128 value) {
  return value >= 1 ? fin_core::money::saturate(value) : 0;
}

// The federal tax of ordinary income with an adjustment and an extra deduction.
fin_plan::tax::FederalTax federal_of(const fin_plan::tax::FederalTaxYear& data,
                                     fin_plan::FilingStatus filing, Cents ordinary,
                                     Cents adjustments, Cents extra_deduction) {
  fin_plan::tax::FederalIncome income;
  income.ordinary = ordinary;
  income.adjustments = adjustments;
  income.extra_deduction = extra_deduction;
  return fin_plan::tax::federal::federal_tax(data, filing, income);
}

}  // namespace

// A stream with no kind, or a blank one, counts as wages; the self-employed flag wins over
// whatever the kind says.
bool is_wage_stream(const StreamRow& stream) {
  if (stream.self_employed) return false;
  if (!stream.kind) return true;
  const std::string kind = fin_core::text::ascii_lowercase(fin_core::text::trim(*stream.kind));
  return kind.empty() || kind == "wages";
}

bool is_active_in(const StreamRow& stream, std::int32_t year) {
  return (!stream.start_year || *stream.start_year <= year) &&
         (!stream.end_year || *stream.end_year >= year);
}

// Builds three wage bases from the same streams. A salary of 100,000 dollars with 4,000 of HSA
// money and 10,000 of contributions adds 86,000 to the taxable wages but 96,000 to Medicare;
// Social Security gets that 96,000 only when the earner is also the person taken as self-employed.
WageFigures household_wages(const Household& household, std::int32_t year) {
  __int128 taxable = 0;
  __int128 medicare = 0;
  std::optional<std::uint64_t> self_employed_person;
  for (const StreamRow& s : household.streams) {
    if (!self_employed_person && s.self_employed && s.annual_cents >= 1 && is_active_in(s, year)) {
      self_employed_person = s.person;
    }
  }
  // With one person in the household there is no doubt whose wages they are. In a larger one
  // without self-employed income, the Social Security figure stays zero.
  if (!self_employed_person && household.people.size() == 1) self_employed_person = 0;
  __int128 social_security = 0;
  for (const StreamRow& s : household.streams) {
    if (s.annual_cents <= 0 || !is_active_in(s, year) || !is_wage_stream(s)) continue;
    const __int128 less_hsa = static_cast<__int128>(s.annual_cents) - s.hsa_cents;
    taxable += positive_or_zero(less_hsa - s.contribution_cents);
    medicare += positive_or_zero(less_hsa);
    if (self_employed_person && s.person == *self_employed_person) {
      social_security += positive_or_zero(less_hsa);
    }
  }
  return {fin_core::money::saturate(taxable), fin_core::money::saturate(social_security),
          fin_core::money::saturate(medicare)};
}

std::optional<fin_plan::FilingStatus> filing_status_of(std::string_view filing) {
  // The position in the list becomes the enum value, so the texts must stand in the same order as
  // the enumerators, counted from zero.
  const auto texts = fin_plan::json_enum(fin_json::Tag<fin_plan::FilingStatus>{});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == filing) return static_cast<fin_plan::FilingStatus>(i);
  }
  return std::nullopt;
}

// Works out the taxes twice, on the wages alone and on wages plus profit, and charges the
// difference to the profit. Wages thus fill the lower brackets first and the profit is taxed at
// the rates above them.
std::expected<TaxOnProfit, std::string> tax_on_profit(fin_plan::FilingStatus filing,
                                                      std::string_view state,
                                                      const WageFigures& wages, Cents profit) {
  const auto data = fin_plan::tax::FederalTaxYear::built_in();
  const auto* rules = fin_plan::tax::state::StateTaxYear::built_in().get(state);
  if (rules == nullptr) return std::unexpected(fmt::format("unknown state {}", state));

  const auto wages_only = federal_of(data, filing, wages.taxable, 0, 0);
  const auto state_wages_only =
      fin_plan::tax::state::state_tax_of(*rules, filing, wages_only.agi, 0);
  // A loss is taxed as zero profit; it doesn't lower the tax on the wages.
  const Cents p = std::max<Cents>(profit, 0);
  const auto se =
      fin_plan::tax::self_employment_tax(data, filing, p, wages.social_security, wages.medicare);
  const Cents with_profit = fin_core::money::saturating_add(wages.taxable, p);
  // The QBI deduction is limited by taxable income, so that is needed before the deduction is
  // known. This first pass leaves it out, and the second below puts it in. Half of the
  // self-employment tax must come first, as it lowers both the income and the profit that
  // qualifies.
  const auto before_qbi = federal_of(data, filing, with_profit, se.deductible_half, 0);
  const Cents qbi = fin_plan::qbi_deduction(
      filing, fin_core::money::saturate(static_cast<__int128>(p) - se.deductible_half),
      before_qbi.taxable);
  const auto federal = federal_of(data, filing, with_profit, se.deductible_half, qbi);
  const auto state_with = fin_plan::tax::state::state_tax_of(*rules, filing, federal.agi, 0);

  TaxOnProfit tax;
  tax.profit_cents = p;
  tax.se_tax_cents = se.tax;
  tax.federal_cents = positive_or_zero(static_cast<__int128>(federal.total) - wages_only.total);
  tax.state_cents = positive_or_zero(static_cast<__int128>(state_with.tax) - state_wages_only.tax);
  const __int128 total =
      static_cast<__int128>(tax.se_tax_cents) + tax.federal_cents + tax.state_cents;
  tax.total_cents = fin_core::money::saturate(total);
  // Rounded up, so four equal payments never fall short: 1,001 cents give 251 each, 1,004 in all.
  tax.per_quarter_cents =
      fin_core::money::saturate((static_cast<__int128>(tax.total_cents) + 3) / 4);
  tax.left_cents = tax.total_cents;
  tax.household_federal_cents =
      fin_core::money::saturate(static_cast<__int128>(se.tax) + federal.total);
  tax.required_federal_cents =
      fin_core::money::saturate(static_cast<__int128>(se.tax) + tax.federal_cents);
  return tax;
}

std::vector<Cents> self_employed_amounts_of_year(const std::vector<StreamRow>& streams,
                                                 std::int32_t year) {
  std::vector<Cents> amounts;
  for (const StreamRow& s : streams) {
    if (s.self_employed && s.annual_cents > 0 && is_active_in(s, year)) {
      amounts.push_back(s.annual_cents);
    }
  }
  return amounts;
}

}  // namespace fin_app::schedule_c

namespace fin_app {
namespace {

constexpr std::string_view kPriorYearKey = "prior_year_tax";
using fin_core::Cents;

// Step 12: the payment fields of one block.
void fill_payments(TaxOnProfit& tax, std::optional<Cents> withheld,
                   const std::optional<std::int64_t>& rate,
                   const std::optional<PriorYearTax>& prior, std::uint8_t payment,
                   Cents paid_federal, Cents paid_state) {
  if (withheld) {
    // Ninety percent of this year's tax, rounded up: 1,001 cents need 901.
    __int128 required = (9 * static_cast<__int128>(tax.household_federal_cents) + 9) / 10;
    if (prior && rate) {
      const __int128 harbor =
          *rate * static_cast<__int128>(std::max<Cents>(prior->total_tax_cents, 0)) / 100;
      // Strictly less, so when both amounts are equal the safe harbor is not reported as the one
      // used.
      tax.safe_harbor_used = harbor < required;
      required = std::min(required, harbor);
    }
    tax.under1000 = static_cast<__int128>(tax.household_federal_cents) - *withheld < 100'000;
    // With household tax of 2,000,000 cents, 500,000 withheld and last year's tax of 1,200,000 at
    // 100 percent, the smaller requirement is 1,200,000 and 700,000 is still to be paid in
    // estimates.
    const __int128 still = required - *withheld;
    tax.required_federal_cents = tax.under1000 || still < 1 ? 0 : fin_core::money::saturate(still);
  } else {
    tax.required_federal_cents =
        fin_core::money::saturate(static_cast<__int128>(tax.se_tax_cents) + tax.federal_cents);
  }
  // The share is cumulative, so a missed payment is caught up at the next date. Of 700,000 cents,
  // 350,000 must be in by the second payment; with 100,000 paid, 250,000 is due. Paying ahead
  // gives zero, not a negative amount.
  const auto due_by = [payment](Cents amount, Cents paid) {
    const __int128 share = (static_cast<__int128>(std::max<Cents>(amount, 0)) * payment + 3) / 4;
    return fin_core::money::saturate(std::max<__int128>(share - paid, 0));
  };
  tax.next_federal_cents = due_by(tax.required_federal_cents, paid_federal);
  tax.next_state_cents = due_by(tax.state_cents, paid_state);
  // Each side is floored by itself, so too much paid to one government doesn't hide what the other
  // is owed.
  const __int128 left =
      std::max<__int128>(static_cast<__int128>(tax.required_federal_cents) - paid_federal, 0) +
      std::max<__int128>(static_cast<__int128>(tax.state_cents) - paid_state, 0);
  tax.left_cents = fin_core::money::saturate(left);
}

// Accepts the bare text null, which set_prior_year_tax writes to clear the figures.
bool prior_readable(std::string_view text) {
  return text == "null" || fin_json::json_from_text<PriorYearTax>(text).has_value();
}

}  // namespace

std::optional<PriorYearTax> App::prior_year_tax() const {
  auto stored = fin_db::settings::get(db_, kPriorYearKey);
  if (!stored || !*stored || **stored == "null") return std::nullopt;
  auto prior = fin_json::json_from_text<PriorYearTax>(**stored);
  if (!prior) return std::nullopt;
  return *prior;
}

std::expected<void, std::string> App::set_prior_year_tax(std::optional<PriorYearTax> prior) {
  if (prior && (prior->total_tax_cents < 0 || prior->agi_cents < 0)) {
    return std::unexpected(
        std::string("Enter last year's total tax and AGI as amounts of zero or more."));
  }
  const std::string text = prior ? fin_json::json_to_text(*prior) : std::string("null");
  return save_guarded_setting(db_, kPriorYearKey, text, &prior_readable);
}

std::expected<EstimatedTaxStatus, std::string> App::quarterly_estimate() const {
  using std::chrono::sys_days;
  const fin_core::Day now = today();
  const std::int32_t this_year = static_cast<int>(now.year());
  if (!schedule_c::first_day_of_year(std::int64_t{this_year} - 1) ||
      !schedule_c::first_day_of_year(std::int64_t{this_year} + 1)) {
    return std::unexpected(std::string("Choose a year."));
  }
  const fin_core::Day january_due = schedule_c::estimated_tax_due_dates(this_year - 1)[3];
  // Through the January due date, that day included, the work is still on the year before. On
  // 2029-01-10 the last payment for 2028 is due on 2029-01-16, so year is 2028 and all 366 days
  // count.
  const bool last_year = now <= january_due;
  const std::int32_t year = last_year ? this_year - 1 : this_year;

  APP_ASSIGN_OR_RETURN(const Household household, load_household());
  const auto filing = schedule_c::filing_status_of(household.filing);
  if (!filing) return std::unexpected(std::string("Choose a filing status."));
  APP_ASSIGN_OR_RETURN(const ScheduleC summary, schedule_c(year));

  EstimatedTaxStatus status;
  status.year = year;
  status.profit_so_far_cents = summary.net_profit_cents;
  const std::chrono::year y{year};
  const std::int64_t length = y.is_leap() ? 366 : 365;
  // Counts today as well, so it is at least 1 and the division below can't be by zero.
  status.days_counted =
      last_year
          ? length
          : (sys_days(now) - sys_days(fin_core::Day{y, std::chrono::January, std::chrono::day{1}}))
                    .count() +
                1;
  // Spreads the profit so far over the year: 3,000,000 cents by March 31 of a 365-day year are 90
  // days' worth and project to 12,166,666.
  const Cents projected = fin_core::money::saturate(
      static_cast<__int128>(status.profit_so_far_cents) * length / status.days_counted);

  const auto wages = schedule_c::household_wages(household, year);
  APP_ASSIGN_OR_RETURN(status.from_transactions,
                       schedule_c::tax_on_profit(*filing, household.state, wages, projected));
  const auto plan_amounts = schedule_c::self_employed_amounts_of_year(household.streams, year);
  if (!plan_amounts.empty()) {
    Cents plan_profit = 0;
    for (const Cents a : plan_amounts)
      plan_profit = fin_core::money::saturating_add(plan_profit, a);
    APP_ASSIGN_OR_RETURN(auto from_plan,
                         schedule_c::tax_on_profit(*filing, household.state, wages, plan_profit));
    status.from_plan = from_plan;
  }

  const auto due = schedule_c::estimated_tax_due_dates(year);
  std::uint8_t payment = 4;
  // A payment is still the next one on its due day. The January date can't have passed, given how
  // year was chosen, so a match is found each time.
  for (std::uint8_t i = 0; i < 4; ++i) {
    if (due[i] >= now) {
      payment = i + 1;
      break;
    }
  }
  status.next_payment = payment;
  status.next_due = fin_core::format_day(due[payment - 1]);
  std::tie(status.paid_federal_cents, status.paid_state_cents) = estimated_payment_totals(year);

  status.wages_cents = wages.taxable;
  // No taxable wages means a known zero, which differs from unknown: with missing inputs the field
  // stays unset and fill_payments takes its simpler branch.
  if (wages.taxable == 0) {
    status.withheld_federal_cents = 0;
  } else if (auto check = withholding_estimate(year); check && check->missing.empty()) {
    status.withheld_federal_cents = check->federal.withheld_cents;
  }

  status.prior_year = prior_year_tax();
  if (status.prior_year) {
    // Above 150,000 dollars of last year's AGI, or 75,000 for married filing separately, the safe
    // harbor asks for 110 percent; exactly at the limit it stays at 100.
    const Cents limit =
        *filing == fin_plan::FilingStatus::married_separate ? 7'500'000 : 15'000'000;
    status.safe_harbor_rate = status.prior_year->agi_cents > limit ? 110 : 100;
  }
  fill_payments(status.from_transactions, status.withheld_federal_cents, status.safe_harbor_rate,
                status.prior_year, payment, status.paid_federal_cents, status.paid_state_cents);
  if (status.from_plan) {
    fill_payments(*status.from_plan, status.withheld_federal_cents, status.safe_harbor_rate,
                  status.prior_year, payment, status.paid_federal_cents, status.paid_state_cents);
  }
  const auto* rules = fin_plan::tax::state::StateTaxYear::built_in().get(household.state);
  status.state_is_estimate = rules != nullptr && rules->approximate;
  return status;
}

}  // namespace fin_app
