/*
 * Turns typed text into days and months, and days, cents and payees into the short texts and keys
 * that other features show or compare. The typed-date readers trim where they allow it, pass the
 * text to a strict parser and put their own message on a refusal. The month helpers all work from
 * a day's year and month. Payee words have two routes, a quick one for ASCII and a Unicode one,
 * which must give the same key for the same payee. No state is kept between calls.
 */
#include "fin_app/dates.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "fin_core/text.h"
#include "fin_db/ledger.h"
#include "fin_ingest/doc_kind.h"
#include "fin_json/value.h"

namespace fin_app {
namespace {

using namespace std::chrono;

// An optional "+" and decimal digits, the whole text, within N's range.
template <class N>
std::optional<N> read_number(std::string_view text) {
  // A leading minus is refused here because from_chars would accept it for a signed N.
  if (text.empty() || text.front() == '-') return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  // from_chars takes no "+", so one is removed by hand. This second look refuses a lone "+" as
  // well as "++5" and "+-5", the last of which would otherwise read as -5 for a signed N.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  N value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: `ec` catches overflow and text without digits, while `end` catches
  // leftovers such as the "-15" in "03-15".
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void drop_suffix(std::string& text, std::string_view suffix) {
  if (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
}

}  // namespace

std::expected<Day, std::string> parse_day(std::string_view text) {
  if (auto day = fin_core::parse_day(text)) return *day;
  return std::unexpected(fmt::format("not a date: {}", text));
}

std::expected<Day, std::string> parse_trimmed_day(std::string_view text) {
  if (auto day = fin_core::parse_day(fin_core::text::trim(text))) return *day;
  return std::unexpected(fmt::format("not a date: {}", text));
}

std::expected<Day, std::string> parse_month(std::string_view text) {
  // Adding a day lets the full date parser judge the month. "2026-3" becomes "2026-3-01" and is
  // read, while "2026-03-15" becomes "2026-03-15-01" and is refused.
  const std::string whole = std::string(fin_core::text::trim(text)) + "-01";
  if (auto day = fin_core::parse_day(whole)) return *day;
  return std::unexpected(std::string("Use a month like 2026-10."));
}

std::expected<Day, std::string> parse_start_date(std::string_view text) {
  if (auto day = fin_core::parse_day(fin_core::text::trim(text))) return *day;
  return std::unexpected(fmt::format("Start date: use a date like 2025-01-01 (got \"{}\").", text));
}

std::expected<Day, std::string> parse_year_month(std::string_view text) {
  const std::string_view trimmed = fin_core::text::trim(text);
  const auto refuse = [&] { return std::unexpected(fmt::format("Not a month: {}", trimmed)); };
  const auto dash = trimmed.find('-');
  if (dash == std::string_view::npos) return refuse();
  // The split is at the first "-", so a year written with a minus leaves an empty year part.
  const auto y = read_number<std::int32_t>(trimmed.substr(0, dash));
  const auto m = read_number<std::uint32_t>(trimmed.substr(dash + 1));
  if (!y || !m || *m < 1 || *m > 12) return refuse();
  // The year is compared as a plain integer first, because std::chrono::year holds only -32767 to
  // 32767 and would not keep a value such as 99999.
  if (*y < static_cast<int>(year::min()) || *y > static_cast<int>(year::max())) return refuse();
  return Day{year{*y}, month{*m}, day{1}};
}

Day month_start(Day d) {
  return Day{d.year(), d.month(), day{1}};
}

Day previous_month_start(Day d) {
  // Stepping back one day leaves the change of month and year to the calendar: 2026-01-01 goes to
  // 2025-12-31 and then to 2025-12-01.
  return month_start(fin_core::add_days(d, -1));
}

std::string format_month(Day d) {
  return fin_core::format_month(fin_core::Month{d.year(), d.month()});
}

std::string_view month_name(Day d) {
  return fin_core::month_name(static_cast<unsigned>(d.month()));
}

unsigned days_in_month(Day d) {
  return static_cast<unsigned>(month_end(d).day());
}

Day month_end(Day d) {
  return fin_core::last_day_of_month(fin_core::Month{d.year(), d.month()});
}

namespace plan_link {

std::pair<Day, Day> prior_twelve_months(Day d) {
  // The day is set to 1 along with the year change, so February 29 never lands in a year without
  // one. For 2024-02-10 the window is 2023-02-01 to 2024-01-31.
  const Day first{d.year() - years{1}, d.month(), day{1}};
  return {first, fin_core::add_days(month_start(d), -1)};
}

}  // namespace plan_link

namespace paystub {

PayFrequency pay_frequency(std::optional<Day> start, std::optional<Day> end) {
  if (!start || !end) return {};
  // This is the difference between the two dates, one less than the days worked through: the 1st
  // to the 15th gives 14. Dates in reverse order give a negative number, which fits no range
  // below.
  const std::int64_t d = fin_core::days_between(*start, *end);
  if (d >= 4 && d <= 7) return {"weekly", 52};
  if (d >= 11 && d <= 15) {
    const unsigned first = static_cast<unsigned>(start->day());
    const unsigned last = static_cast<unsigned>(end->day());
    // Half-month periods overlap in length with two-week ones, so the calendar days decide. March
    // 16 to 31 is semimonthly, but March 16 to 30 is biweekly because the 30th does not end the
    // month.
    if ((first == 1 && last == 15) || (first == 16 && *end == month_end(*end))) {
      return {"semimonthly", 24};
    }
    return {"biweekly", 26};
  }
  if (d >= 26 && d <= 30) return {"monthly", 12};
  return {};
}

}  // namespace paystub

std::string money_magnitude_text(Cents cents) {
  // format_cents writes INT64_MIN's magnitude correctly; only its sign is dropped here.
  std::string text = fin_core::money::format_cents(cents);
  if (text.starts_with('-')) text.erase(0, 1);
  drop_suffix(text, ".00");
  return text;
}

std::string whole_dollars(Cents cents) {
  // Integer division cuts toward zero, so both signs lose their cents alike, and multiplying back
  // cannot overflow because the result is no further from zero than `cents`.
  return money_magnitude_text(cents / 100 * 100);
}

// The sum is made in 128 bits because adding 50 to a value near the top of the range would
// overflow 64. For 150 it is 200 and gives "$2"; for -12345 it is -12295, which is cut to -122
// dollars.
std::string rounded_dollars_text(Cents cents) {
  // Never leaves the range: adding 50 and dropping the remainder stays within 100 of cents.
  const auto rounded = static_cast<Cents>((static_cast<__int128>(cents) + 50) / 100 * 100);
  std::string text = fin_core::money::format_cents(rounded);
  drop_suffix(text, ".00");
  return text;
}

std::optional<double> positive_number_field(const fin_json::Value& object, std::string_view key) {
  const fin_json::Value* value = object.find(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->to_double();
  // NaN needs the isfinite test, since it would pass both comparisons.
  if (!std::isfinite(number) || number <= 0 || number >= 1'000'000'000.0) return std::nullopt;
  return number;
}

std::vector<std::string> recurring_key_words(std::string_view lowered) {
  std::vector<std::string> words;
  std::u32string word;
  bool has_ascii_digit = false;
  // Ends the current run of characters. A run with an ASCII digit is dropped and does not count
  // toward the three words, so "A1 B2 gym" gives only "gym".
  const auto finish = [&] {
    if (!word.empty() && !has_ascii_digit) words.push_back(fin_core::text::encode_utf8(word));
    word.clear();
    has_ascii_digit = false;
  };
  for (const char32_t c : fin_core::text::decode_utf8(lowered)) {
    if (words.size() == 3) break;
    if (!fin_core::text::is_alphanumeric(c)) {
      finish();
      continue;
    }
    word.push_back(c);
    if (c >= U'0' && c <= U'9') has_ascii_digit = true;
  }
  // Text that ends inside a word has no separator after it to close that word, so it is closed
  // here.
  if (words.size() < 3) finish();
  return words;
}

bool ascii_payee_words(std::string_view payee, std::string& key) {
  // Among ASCII characters only letters and digits make words, and lower-casing them is the
  // ASCII map whatever follows; anything else up to the third word takes the long road.
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  key.clear();
  int words = 0;
  std::size_t i = 0;
  while (i < payee.size() && words < 3) {
    const char c = payee[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (!is_letter(c) && !is_digit(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool digit = false;
    while (i < payee.size() && (is_letter(payee[i]) || is_digit(payee[i]))) {
      digit = digit || is_digit(payee[i]);
      ++i;
    }
    // A non-ASCII character right after the run may be a letter of the same word, as in "Café", so
    // the run cannot be taken as finished. This holds for the third word too.
    if (i < payee.size() && static_cast<unsigned char>(payee[i]) >= 0x80) return false;
    // `i` already stands past the run, so skipping it cannot loop forever, and `words` stays as it
    // was.
    if (digit) continue;
    if (!key.empty()) key.push_back(' ');
    for (std::size_t k = start; k < i; ++k) {
      const char letter = payee[k];
      key.push_back(letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a')
                                                   : letter);
    }
    ++words;
  }
  return true;
}

std::string payee_words(std::string_view payee) {
  std::string key;
  if (ascii_payee_words(payee, key)) return key;
  // The quick route may have added words before it gave up, so the key starts empty again.
  key.clear();
  for (const std::string& word : recurring_key_words(fin_core::text::to_lower(payee))) {
    if (!key.empty()) key.push_back(' ');
    key += word;
  }
  return key;
}

std::optional<std::string_view> tax_form_name(fin_ingest::docclass::DocKind kind) {
  if (!fin_ingest::docclass::is_tax_form(kind)) return std::nullopt;
  return fin_ingest::docclass::label(kind);
}

TxnCandidate TxnCandidate::from_row(const fin_db::ledger::Txn& row) {
  return {row.id, fin_core::format_day(row.day), row.payee, row.cents};
}

// A known day wins without the text being looked at. A refusal from the parser is turned into no
// day, so its message is lost to the caller.
std::optional<Day> parse_optional_day(std::optional<Day> known,
                                      const std::optional<std::string>& text) {
  if (known) return known;
  if (!text) return std::nullopt;
  auto day = parse_trimmed_day(*text);
  if (!day) return std::nullopt;
  return *day;
}

}  // namespace fin_app
