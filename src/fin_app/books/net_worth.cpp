/*
 * Reads pasted month figures, stores them as entered balances, and produces the month-by-month net
 * worth history. Pasted text is split into lines, each giving a month and an amount or else a
 * problem message; the import then merges the usable ones into the stored list. The list is kept
 * as JSON in one settings entry, and changes to it go through the same save step, which sorts it
 * and enforces the size limit. The history carries a running ledger sum forward month by month and
 * shows an entered balance instead wherever one exists.
 */
#include "fin_app/books/net_worth.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_core/text.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace {

namespace text = fin_core::text;
using fin_core::Cents;

constexpr std::string_view kPastBalancesKey = "past_balances";
// Characters that end the first token of a line, which is where the month is looked for.
constexpr std::string_view kTokenStops = " \t\",;";
// Characters that may stand between a month name and its year, as in "Mar, 2024".
constexpr std::string_view kYearGap = "\t \",";
// Characters dropped from an amount wherever they occur, so thousands marks and currency signs
// need no parsing of their own.
constexpr std::string_view kAmountNoise = "\t \"$',;";
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2200;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Compares only the first three letters, in lower case, so "Sep", "SEPT" and "September" all give
// 9.
std::optional<unsigned> month_of_word(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kWords = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string lower = text::ascii_lowercase(word.substr(0, 3));
  for (unsigned i = 0; i < kWords.size(); ++i) {
    if (lower == kWords[i]) return i + 1;
  }
  return std::nullopt;
}

template <typename N>
std::optional<N> read_number(std::string_view digits) {
  // The digit test comes first because from_chars would accept a minus sign for a signed type.
  // Empty text and values too large for N also yield nothing.
  if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return std::nullopt;
  N value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// An optional sign, then digits.
std::optional<std::int32_t> read_signed_year(std::string_view part) {
  bool negative = false;
  if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
    negative = part.front() == '-';
    part.remove_prefix(1);
  }
  const auto magnitude = read_number<std::uint32_t>(part);
  if (!magnitude) return std::nullopt;
  // Widening to 64 bits before negating lets the magnitude of INT32_MIN through; the range test
  // then guards the narrowing cast.
  const std::int64_t value = negative ? -std::int64_t{*magnitude} : std::int64_t{*magnitude};
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::uint32_t> read_month_part(std::string_view part) {
  // A plus sign is tolerated, but a minus sign fails the digit test in read_number.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  return read_number<std::uint32_t>(part);
}

struct YearMonth {
  std::int64_t year = 0;
  unsigned month = 0;
};

// The year bounds also guarantee four digits, so "YYYY-MM" keys sort as text in calendar order.
bool in_range(std::int64_t year, std::int64_t month) {
  return year >= kFirstYear && year <= kLastYear && month >= 1 && month <= 12;
}

// "2024-03", "2024/3", "03/2024", "2024-03-31", "03/31/2024".
std::optional<YearMonth> numeric_month(std::string_view token) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last part is pushed without a separator after
  // it.
  for (std::size_t i = 0; i <= token.size(); ++i) {
    if (i == token.size() || token[i] == '-' || token[i] == '/' || token[i] == '.') {
      parts.push_back(token.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string_view year_part;
  std::string_view month_part;
  if (parts.size() == 2 || parts.size() == 3) {
    // The four-character part is taken as the year, and the first part is preferred. "2024-03-31"
    // gives year 2024 and month 03; "03/31/2024" takes the year from the end and the month from
    // the front. The day part is not examined.
    if (parts[0].size() == 4) {
      year_part = parts[0];
      month_part = parts[1];
    } else if (parts.back().size() == 4) {
      year_part = parts.back();
      month_part = parts[0];
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  const auto year = read_signed_year(year_part);
  const auto month = read_month_part(month_part);
  if (!year || !month || !in_range(*year, *month)) return std::nullopt;
  return YearMonth{*year, *month};
}

// Dollars with an optional sign or brackets, thousands marks and up to two decimals.
std::optional<Cents> read_amount(std::string_view raw) {
  // Works on a copy without the noise characters. "($1,234.5)" becomes "(1234.5)", the brackets
  // make it negative, the fraction "5" is padded to "50", and the result is -123450 cents.
  std::string kept;
  for (const char c : raw) {
    if (kAmountNoise.find(c) == std::string_view::npos) kept.push_back(c);
  }
  std::string_view s = kept;
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    negative = true;
    s = s.substr(1, s.size() - 2);
  }
  if (s.empty()) return std::nullopt;
  if (!std::ranges::all_of(s, [](char c) { return is_digit(c) || c == '.'; })) return std::nullopt;
  if (std::ranges::count(s, '.') > 1) return std::nullopt;
  const std::size_t dot = s.find('.');
  const std::string_view whole_text = s.substr(0, dot);
  std::string fraction_text(dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1));
  // A third decimal is refused rather than rounded. Padding matters because "5" means 50 cents,
  // not 5.
  if (fraction_text.size() > 2) return std::nullopt;
  fraction_text.resize(2, '0');
  std::int64_t whole = 0;
  // An empty whole part stays zero, so ".50" reads as 50 cents.
  if (!whole_text.empty()) {
    const auto read = read_number<std::int64_t>(whole_text);
    if (!read) return std::nullopt;
    whole = *read;
  }
  // Dereferencing is sound here: the text is exactly two characters, and the checks above leave
  // only digits.
  const std::int64_t fraction = *read_number<std::int64_t>(fraction_text);
  Cents cents = 0;
  if (__builtin_mul_overflow(whole, 100, &cents) ||
      __builtin_add_overflow(cents, fraction, &cents)) {
    return std::nullopt;
  }
  // Tested before the sign is applied, so the limit holds equally for assets and debts.
  if (cents > kPastBalanceLimitCents) return std::nullopt;
  return negative ? -cents : cents;
}

// Cuts by code point, not by byte, so a multi-byte character is not split in a message.
std::string first_chars(std::string_view line, std::size_t count) {
  std::u32string points = text::decode_utf8(line);
  if (points.size() > count) points.resize(count);
  return text::encode_utf8(points);
}

}  // namespace

ParsedPastBalances parse_past_balances(std::string_view input, fin_core::Day today) {
  ParsedPastBalances out;
  const auto today_year = static_cast<std::int64_t>(static_cast<int>(today.year()));
  const auto today_month = static_cast<std::int64_t>(static_cast<unsigned>(today.month()));
  std::size_t number = 0;
  std::size_t start = 0;
  // The last line needs no newline: find then returns npos, min clamps it to the size, and start
  // moves one past the end, which stops the loop. A trailing newline only adds an empty line,
  // which is skipped.
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    const std::string_view trimmed = text::trim(input.substr(start, end - start));
    start = end + 1;
    // Counted before the empty-line test, so message numbers match the lines of the pasted text.
    ++number;
    if (trimmed.empty()) continue;

    // Removes opening quotes, as found in quoted CSV fields, so they do not end the token at once.
    std::string_view line = trimmed;
    while (!line.empty() && line.front() == '"') line.remove_prefix(1);
    const std::size_t stop = std::min(line.find_first_of(kTokenStops), line.size());
    const std::string_view token = line.substr(0, stop);
    const std::string_view rest = line.substr(stop);

    // Lets abbreviations such as "Jan." match; the numeric reader gets the untouched token.
    std::string_view word = token;
    while (!word.empty() && word.back() == '.') word.remove_suffix(1);

    std::optional<YearMonth> found;
    std::string_view amount_text;
    const auto named = word.size() >= 3 ? month_of_word(word) : std::nullopt;
    if (named) {
      // After a month name the year is the next run of digits and the rest is the amount. For "Mar
      // 2024, 1,250" the year is 2024, the amount text is ", 1,250", and the noise filter turns
      // that into 1250 dollars.
      std::string_view after = rest;
      while (!after.empty() && kYearGap.find(after.front()) != std::string_view::npos) {
        after.remove_prefix(1);
      }
      std::size_t digits = 0;
      while (digits < after.size() && is_digit(after[digits])) ++digits;
      const auto year = read_number<std::uint32_t>(after.substr(0, digits));
      if (year && in_range(*year, *named)) found = YearMonth{*year, *named};
      amount_text = after.substr(digits);
    } else {
      found = numeric_month(token);
      amount_text = rest;
    }

    if (!found) {
      // A first line without digits is taken for a column heading and skipped silently; elsewhere
      // such a line is reported.
      if (number == 1 && std::ranges::none_of(trimmed, is_digit)) continue;
      out.problems.push_back(
          fmt::format("Line {}: no month found in \"{}\".", number, first_chars(trimmed, 40)));
      continue;
    }
    // The current month itself is accepted, since only later months are refused.
    if (found->year > today_year || (found->year == today_year && found->month > today_month)) {
      out.problems.push_back(
          fmt::format("Line {}: {}-{:02} is in the future.", number, found->year, found->month));
      continue;
    }
    const auto cents = read_amount(amount_text);
    if (!cents) {
      out.problems.push_back(fmt::format("Line {}: no amount found after the month.", number));
      continue;
    }
    std::string month = fmt::format("{}-{:02}", found->year, found->month);
    // Runs only once a line has proved usable, so a bad later line for a month leaves the earlier
    // figure in place.
    drop_month_entries(out.entries, month);
    out.entries.emplace_back(std::move(month), *cents);
  }
  std::ranges::stable_sort(out.entries, {}, &std::pair<std::string, Cents>::first);
  return out;
}

void drop_month_entries(std::vector<std::pair<std::string, Cents>>& entries,
                        std::string_view month_key) {
  std::erase_if(entries, [&](const auto& entry) { return entry.first == month_key; });
}

void order_past_balances(std::vector<PastBalance>& list) {
  std::ranges::stable_sort(list, {}, &PastBalance::month);
}

void drop_past_balance(std::vector<PastBalance>& list, std::string_view month) {
  std::erase_if(list, [&](const PastBalance& p) { return p.month == month; });
}

std::string serialize_past_balance_list(const std::vector<PastBalance>& list) {
  return fin_json::json_to_text(list);
}

// --- App ----------------------------------------------------------------------------------------

std::expected<std::vector<PastBalance>, std::string> App::past_balances() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kPastBalancesKey));
  if (!stored) return std::vector<PastBalance>{};
  auto list = fin_json::json_from_text<std::vector<PastBalance>>(*stored);
  // Unreadable text is an error here, not an empty list. Import and removal load the list first,
  // so they stop before overwriting it.
  if (!list) return std::unexpected(fin_json::json_error_text(list.error()));
  return std::move(*list);
}

std::expected<void, std::string> App::save_past_balances(std::vector<PastBalance> list) {
  order_past_balances(list);
  // Exceeding the limit refuses the whole save, and the stored list stays as it was.
  if (list.size() > kMaxPastBalances) {
    return std::unexpected(fmt::format("Keep at most {} months.", kMaxPastBalances));
  }
  APP_TRY(fin_db::settings::set(db_, kPastBalancesKey, serialize_past_balance_list(list)));
  return {};
}

std::expected<std::vector<PastBalance>, std::string> App::remove_past_balance(
    std::string_view month) {
  APP_ASSIGN_OR_RETURN(auto list, past_balances());
  drop_past_balance(list, month);
  APP_TRY(save_past_balances(std::move(list)));
  return past_balances();
}

std::expected<PastBalanceImport, std::string> App::import_past_balances(std::string_view text) {
  // Bad lines do not stop the import; their messages are returned beside the counts, and the
  // usable months are still saved.
  ParsedPastBalances parsed = parse_past_balances_text(text, today());
  APP_ASSIGN_OR_RETURN(auto list, past_balances());
  PastBalanceImport result;
  for (auto& [month, cents] : parsed.entries) {
    const auto stored = std::ranges::find(list, month, &PastBalance::month);
    if (stored != list.end()) {
      stored->net_worth_cents = cents;
      ++result.replaced;
    } else {
      // Moving the month is fine here because the lookup is finished and the parsed entry is not
      // read again.
      list.push_back(PastBalance{std::move(month), cents});
      ++result.added;
    }
  }
  APP_TRY(save_past_balances(std::move(list)));
  result.problems = std::move(parsed.problems);
  APP_ASSIGN_OR_RETURN(result.entries, past_balances());
  return result;
}

std::expected<std::vector<NetWorthPoint>, std::string> App::net_worth_history(
    std::uint32_t months) const {
  if (months < 1 || months > kMaxHistoryMonths) {
    return std::unexpected(std::string("Choose between 1 and 120 months."));
  }
  const fin_core::Day day = today();
  const fin_core::Month current{day.year(), day.month()};
  APP_ASSIGN_OR_RETURN(const auto openings, fin_db::ledger::opening_balances(db_));
  using std::chrono::January;
  using std::chrono::year;
  // The store adds up each month; the walk below only carries the months on. A line after today
  // never counts, so nothing past today is read.
  const fin_core::Day stop = std::min(day, fin_core::Day{year{2200} / January / 1});
  // Starts at the earliest date the range allows, not at the first month shown, because the
  // running balance needs the whole past.
  APP_ASSIGN_OR_RETURN(const auto sums,
                       fin_db::ledger::month_sums_between(db_, year{1900} / January / 1, stop));
  APP_ASSIGN_OR_RETURN(const auto entered_list, past_balances());
  std::unordered_map<std::string, Cents> entered;
  // If the stored list repeats a month, the later entry wins.
  for (const PastBalance& p : entered_list) entered[p.month] = p.net_worth_cents;

  // Carried on exactly: the accounts together, or a month's lines, can pass the range of Cents,
  // and a month's figure past it reads as the end of it that it passes.
  __int128 running = 0;
  for (const auto& o : openings) running += o.opening_cents;
  std::vector<NetWorthPoint> points;
  points.reserve(months);
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < months; ++i) {
    // Steps from the oldest month to the current one: with months = 3 in March, i = 0, 1, 2 gives
    // January, February, March.
    const fin_core::Month month = current - std::chrono::months(months - 1 - i);
    // The key also drives the catch-up below. On the first pass it takes in every sum up to the
    // oldest month shown, later passes add only what is new, and this relies on sums being in
    // ascending month order.
    std::string key = fin_core::format_month(month);
    while (next < sums.size() && sums[next].month <= key) running += sums[next++].cents;
    const auto found = entered.find(key);
    if (found != entered.end()) {
      // An entered figure replaces this one point and leaves running alone. With openings of 1000,
      // ledger sums of 200 in January and 300 in February, and 5000 entered for February, the
      // points are 1200, 5000 and, for an empty March, 1500.
      points.push_back(NetWorthPoint{std::move(key), found->second, true});
    } else {
      points.push_back(NetWorthPoint{std::move(key), fin_core::money::saturate(running), false});
    }
  }
  return points;
}

}  // namespace fin_app
