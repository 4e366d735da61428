#pragma once

// Small pure helpers that many features share: reading days and months typed by the user,
// month steps and names, date windows, pay cadences, money texts for sentences, the short key of
// a payee's words and the transaction summary that matching offers. Nothing here touches the
// store or the App.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"

namespace fin_db::ledger {
struct Txn;
}
namespace fin_json {
class Value;
}
namespace fin_ingest::docclass {
enum class DocKind : std::uint8_t;
}

namespace fin_app {

using fin_core::Cents;
using fin_core::Day;

// --- Days and months typed by the user -----------------------------------------------------

// "%Y-%m-%d", or "not a date: {}" with the text as given (nothing is trimmed).
[[nodiscard]] std::expected<Day, std::string> parse_day(std::string_view text);
// As parse_day after trimming white space; the message still quotes the text as given.
[[nodiscard]] std::expected<Day, std::string> parse_trimmed_day(std::string_view text);
using fin_core::format_day;

// A month typed as "2026-10" (blanks around it allowed): its first day, or
// "Use a month like 2026-10.".
[[nodiscard]] std::expected<Day, std::string> parse_month(std::string_view text);
// A trimmed "%Y-%m-%d", or "Start date: use a date like 2025-01-01 (got \"{}\")." quoting the
// text as given.
[[nodiscard]] std::expected<Day, std::string> parse_start_date(std::string_view text);
// Year, "-", month, each a plain decimal number (the year may carry a sign, the month a "+"):
// the month's first day, or "Not a month: {}" with the trimmed text.
[[nodiscard]] std::expected<Day, std::string> parse_year_month(std::string_view text);

// --- Month steps and texts -----------------------------------------------------------------

// The first day of the month holding the day before: the previous month's first day for a 1st,
// else the first of the same month.
[[nodiscard]] Day previous_month_start(Day day);
[[nodiscard]] Day month_start(Day day);
// "%Y-%m" of the day's month.
[[nodiscard]] std::string format_month(Day day);
// "January" to "December", never in the user's locale.
[[nodiscard]] std::string_view month_name(Day day);
// 28 to 31.
[[nodiscard]] unsigned days_in_month(Day day);
[[nodiscard]] Day month_end(Day day);

namespace plan_link {
// The twelve whole months before the day's month: (first day, last day).
[[nodiscard]] std::pair<Day, Day> prior_twelve_months(Day day);
}  // namespace plan_link
// The same window under the name the books-into-the-plan feature knows it by.
[[nodiscard]] inline std::pair<Day, Day> twelve_month_window(Day day) {
  return plan_link::prior_twelve_months(day);
}

namespace paystub {

struct PayFrequency {
  std::string frequency;  // "weekly", "biweekly", "semimonthly", "monthly", or empty
  std::uint32_t periods_per_year = 0;

  bool operator==(const PayFrequency&) const = default;
};

// The frequency a pay period's first and last day point to; empty and 0 when either is
// missing or the length fits no cadence.
[[nodiscard]] PayFrequency pay_frequency(std::optional<Day> start, std::optional<Day> end);

}  // namespace paystub

// --- Money texts for sentences -------------------------------------------------------------

// "$" and the whole dollars of the magnitude, cents cut off: -123456 gives "$1,234".
[[nodiscard]] std::string whole_dollars(Cents cents);
// The magnitude's money text without a trailing ".00": 120000 gives "$1,200".
[[nodiscard]] std::string money_magnitude_text(Cents cents);
// The same text under the name the recap's sentences use: 1250 gives "$12.50".
[[nodiscard]] inline std::string short_money(Cents cents) {
  return money_magnitude_text(cents);
}
// Rounded to whole dollars (halves up, then toward zero), sign kept: -12345 gives "-$122".
[[nodiscard]] std::string rounded_dollars_text(Cents cents);

// The number under key when it is finite, above 0 and below 1,000,000,000; else none.
[[nodiscard]] std::optional<double> positive_number_field(const fin_json::Value& object,
                                                          std::string_view key);

// --- Payee words ----------------------------------------------------------------------------

// The first three words of an already lower-cased payee, a word being a run of Unicode letters
// and digits without any ASCII digit in it.
[[nodiscard]] std::vector<std::string> recurring_key_words(std::string_view lowered);
// Those words of the lower-cased payee joined by single spaces: "SQ *BLUE BOTTLE #1234 OAK"
// gives "sq blue bottle". Lines of one shop with changing store numbers share it.
[[nodiscard]] std::string payee_words(std::string_view payee);
// The same words into `key` (its room kept from call to call) when the payee is ASCII up to its
// third word, the common case, without the Unicode round trip; false, with `key` unspecified,
// when it is not and only payee_words can tell.
[[nodiscard]] bool ascii_payee_words(std::string_view payee, std::string& key);
[[nodiscard]] inline std::string recurring_key(std::string_view payee) {
  return payee_words(payee);
}

// --- Tax forms ---------------------------------------------------------------------------------

// "W-2", "1099-INT" ... "1040" for the nine tax-form kinds of the vault; none for every other.
[[nodiscard]] std::optional<std::string_view> tax_form_name(fin_ingest::docclass::DocKind kind);

// --- The transaction summary that matching offers --------------------------------------------

struct TxnCandidate {
  std::int64_t id = 0;
  std::string day;  // "%Y-%m-%d"
  std::string payee;
  Cents cents = 0;

  [[nodiscard]] static TxnCandidate from_row(const fin_db::ledger::Txn& row);

  bool operator==(const TxnCandidate&) const = default;
};

// The known day when there is one; else the trimmed text read as "%Y-%m-%d"; none when the text
// is absent or no such day.
[[nodiscard]] std::optional<Day> parse_optional_day(std::optional<Day> known,
                                                    const std::optional<std::string>& text);

}  // namespace fin_app
