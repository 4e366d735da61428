/*
 * Recovers signed transactions and a closing balance from the text of a bank or card statement.
 * Both entry points first settle one year for the whole text, then have candidate_lines pick the
 * lines with a leading date and trailing amounts. Amounts stay unsigned at that stage, with the
 * printed mark beside them. statement_transactions then decides each sign, carrying the previous
 * balance from line to line, so candidates must stay in text order. statement_balance prefers a
 * printed closing balance to the last running one.
 */
#include "fin_ingest/pdf.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "fin_core/text.h"
#include "fin_ingest/dates.h"

namespace fin_ingest::pdf {
namespace {

using fin_core::Cents;
using fin_core::Day;
using fin_core::text::ascii_lowercase;

// Unlike std::isdigit, this does not depend on the locale and accepts a negative char.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Empty text does not count as digits; leading_date relies on this to reject "01/", whose day part
// is empty.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// A non-empty run of ASCII digits; nothing when it is longer than the type holds.
std::optional<unsigned> whole_number(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Day> make_day(int year, unsigned month, unsigned day) {
  // The range test must come before the chrono types are built: they hold a month or day in a
  // small type, and a value above 255 would be stored as something unspecified. ok() then catches
  // days the month lacks, such as February 30.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const Day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!date.ok()) return std::nullopt;
  return date;
}

// The lines of a text: split at line feeds, a carriage return before the line feed dropped.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Letting start equal the size gives one empty line for empty text and a last empty line after a
  // final line feed. The views point into the text, which must outlive them.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

struct MonthName {
  std::string_view name;
  unsigned number;
};
// Names are compared whole, so their order has no effect, and "market" is not taken for "mar".
constexpr std::array<MonthName, 24> kMonthNames = {{
    {"jan", 1},      {"feb", 2},       {"mar", 3},       {"apr", 4},       {"may", 5},
    {"jun", 6},      {"jul", 7},       {"aug", 8},       {"sep", 9},       {"oct", 10},
    {"nov", 11},     {"dec", 12},      {"sept", 9},      {"june", 6},      {"july", 7},
    {"march", 3},    {"april", 4},     {"august", 8},    {"january", 1},   {"october", 10},
    {"february", 2}, {"november", 11}, {"december", 12}, {"september", 9},
}};

// Accepts one trailing period, so "Sept." gives 9. The length limits are those of the shortest and
// longest names in the table; a longer name there would need a wider limit.
std::optional<unsigned> month_of_word(std::string_view word) {
  if (word.ends_with('.')) word.remove_suffix(1);
  if (word.size() < 3 || word.size() > 9) return std::nullopt;
  const std::string lower = ascii_lowercase(word);
  for (const MonthName& m : kMonthNames) {
    if (m.name == lower) return m.number;
  }
  return std::nullopt;
}

// A line's description starts like a statement's balance summary rather than a transaction.
bool is_balance_summary(std::string_view description) {
  // "Balance" must be the entire description, while the longer phrases need only start it.
  // "Balance transfer fee" therefore remains a transaction, and "Opening balance 01/01" is left
  // out.
  const std::string lower = ascii_lowercase(description);
  const std::string_view text = fin_core::text::trim(lower);
  if (text == "balance") return true;
  constexpr std::array<std::string_view, 9> kStarts = {
      "previous balance", "beginning balance",       "opening balance",
      "ending balance",   "closing balance",         "new balance",
      "balance forward",  "balance brought forward", "balance carried forward"};
  return std::any_of(kStarts.begin(), kStarts.end(),
                     [&](std::string_view start) { return text.starts_with(start); });
}

// Callers lower-case the searched text only, so the phrases must already be lower case.
bool contains_any(std::string_view lower, std::span<const std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view phrase) {
    return lower.find(phrase) != std::string_view::npos;
  });
}

// The last amount word of the first line holding one of the phrases and an amount, signed by
// its mark.
std::optional<Cents> balance_after_phrase(std::string_view text,
                                          std::span<const std::string_view> phrases) {
  for (const std::string_view line : text_lines(text)) {
    if (!contains_any(ascii_lowercase(line), phrases)) continue;
    const auto words = fin_core::text::collect_words(line);
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
      if (auto token = amount_token(*it)) {
        // The magnitude is never below zero, so its negation always fits.
        return token->mark == SignMark::minus ? -token->cents : token->cents;
      }
    }
  }
  return std::nullopt;
}

// The line must have a balance, since the optional is read unchecked; both callers test it first.
Cents signed_balance(const PdfLine& line) {
  return line.balance_mark == SignMark::minus ? -*line.balance : *line.balance;
}

// One phrase anywhere in the text is enough. The answer only affects lines without a running
// balance.
bool is_card_statement(std::string_view text) {
  constexpr std::array<std::string_view, 4> kCardPhrases = {"minimum payment", "new balance",
                                                            "credit limit", "payment due"};
  return contains_any(ascii_lowercase(text), kCardPhrases);
}

std::string quoted(std::string_view description) {
  return "\"" + std::string(description) + "\"";
}

// A December-to-January statement printed without years: the assumed years are put on both
// sides of the year end.
void wrap_year_end(std::vector<PdfLine>& lines, std::string_view text, int statement_year) {
  bool late = false;
  bool early = false;
  for (const PdfLine& line : lines) {
    if (!line.year_assumed) continue;
    const unsigned month = static_cast<unsigned>(line.date.month());
    // A single assumed date from May to August means the lines do not simply straddle a year end,
    // so all dates are left as they are.
    if (month >= 5 && month <= 8) return;
    late = late || month == 11 || month == 12;
    early = early || month == 1 || month == 2;
  }
  if (!late || !early) return;
  int year = statement_year;
  // The year found for the text may be either side of the turn. If it is 2024 and the text also
  // holds 2025, the later year becomes 2025; otherwise the found year is itself taken as the later
  // one.
  if (year_counts(text).contains(year + 1)) year += 1;
  for (PdfLine& line : lines) {
    if (!line.year_assumed) continue;
    const unsigned month = static_cast<unsigned>(line.date.month());
    // With a later year of 2025, January becomes 2025 and December 2024. Dates printed with their
    // own year were skipped above.
    const int wrapped = month <= 6 ? year : year - 1;
    if (auto date = make_day(wrapped, month, static_cast<unsigned>(line.date.day()))) {
      line.date = *date;
    }
  }
}

}  // namespace

// Peels the word from the outside in: CR or DR, parentheses, trailing minus, leading sign, dollar
// sign. The order matters, as "-$45.00" loses its sign before the "$" can be seen at the front.
// When several marks are present, the one peeled last wins.
std::optional<AmountToken> amount_token(std::string_view word) {
  SignMark mark = SignMark::none;
  if (word.size() > 1 && (word.ends_with("CR") || word.ends_with("cr"))) {
    word.remove_suffix(2);
    mark = SignMark::plus;
  } else if (word.size() > 1 && (word.ends_with("DR") || word.ends_with("dr"))) {
    word.remove_suffix(2);
    mark = SignMark::minus;
  }
  if (word.size() > 2 && word.front() == '(' && word.back() == ')') {
    word = word.substr(1, word.size() - 2);
    mark = SignMark::minus;
  }
  if (word.ends_with('-')) {
    word.remove_suffix(1);
    mark = SignMark::minus;
  }
  if (word.starts_with('+') || word.starts_with('-')) {
    mark = word.front() == '+' ? SignMark::plus : SignMark::minus;
    word.remove_prefix(1);
  }
  if (word.starts_with('$')) word.remove_prefix(1);

  const auto point = word.rfind('.');
  // The last point must have something before it and exactly two characters after it: "45.00" has
  // its point at 2 and size 5, while "1.2.3" and ".50" are refused.
  if (point == std::string_view::npos || point == 0 || point + 3 != word.size()) {
    return std::nullopt;
  }
  const std::string_view decimals = word.substr(point + 1);
  if (!all_digits(decimals)) return std::nullopt;
  const std::string_view whole = word.substr(0, point);
  std::string digits;
  if (whole.find(',') == std::string_view::npos) {
    if (!all_digits(whole)) return std::nullopt;
    digits = whole;
  } else {
    std::size_t start = 0;
    for (bool first = true;; first = false) {
      const std::size_t comma = whole.find(',', start);
      const std::string_view group = whole.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      // With commas present, the first group has one to three digits and the others exactly three,
      // so "1,234.56" is read and "12,34.56" is not.
      const bool size_ok = first ? group.size() >= 1 && group.size() <= 3 : group.size() == 3;
      if (!size_ok || !all_digits(group)) return std::nullopt;
      digits += group;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  Cents value = 0;
  // Each step is checked for overflow, so a number too large for the cents type is refused, not
  // wrapped. For "1,234.56" the loop builds 1,234, and the step after it makes 123,456.
  for (const char c : digits) {
    if (__builtin_mul_overflow(value, Cents{10}, &value) ||
        __builtin_add_overflow(value, Cents{c - '0'}, &value)) {
      return std::nullopt;
    }
  }
  const Cents hundredths = (decimals[0] - '0') * 10 + (decimals[1] - '0');
  if (__builtin_mul_overflow(value, Cents{100}, &value) ||
      __builtin_add_overflow(value, hundredths, &value)) {
    return std::nullopt;
  }
  return AmountToken{value, mark};
}

std::map<int, std::size_t> year_counts(std::string_view text) {
  std::map<int, std::size_t> counts;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end])) ++end;
    // The whole run is measured first, so "20240115" counts no year, while "2024-01-15" counts
    // 2024 once.
    if (end - i == 4) {
      const int year = (text[i] - '0') * 1000 + (text[i + 1] - '0') * 100 +
                       (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
      if (year >= 1990 && year <= 2100) ++counts[year];
    }
    i = end;
  }
  return counts;
}

// One year serves the whole text, so a stray mention of 2023 loses to several of 2024. The
// fallback is used only when no year was counted at all.
int statement_year(std::string_view text, int fallback_year) {
  const auto counts = year_counts(text);
  if (counts.empty()) return fallback_year;
  int best = 0;
  std::size_t best_count = 0;
  for (const auto& [year, count] : counts) {  // ascending: a later year wins a tie
    if (count >= best_count) {
      best = year;
      best_count = count;
    }
  }
  return best;
}

// Tries a month name first, then the date reader on the first word, then month/day. Once the first
// word is a month name, a failure is final and the other forms are not tried.
std::optional<LeadingDate> leading_date(std::span<const std::string_view> words,
                                        int statement_year) {
  if (words.empty()) return std::nullopt;
  const std::string_view first = words[0];
  if (const auto month = month_of_word(first)) {
    if (words.size() < 2) return std::nullopt;
    std::string_view day_word = words[1];
    while (day_word.ends_with(',')) day_word.remove_suffix(1);
    const auto day = whole_number(day_word);
    if (!day) return std::nullopt;
    if (words.size() >= 3) {
      const auto year = whole_number(words[2]);
      // A third word outside this range is not a year and stays with the description: "Mar 3 1234
      // ..." takes two words and the statement year, while "Jan 15, 2024" takes three.
      if (year && *year >= 1990 && *year <= 2100) {
        const auto date = make_day(static_cast<int>(*year), *month, *day);
        if (!date) return std::nullopt;
        return LeadingDate{3, *date, false};
      }
    }
    const auto date = make_day(statement_year, *month, *day);
    if (!date) return std::nullopt;
    return LeadingDate{2, *date, true};
  }
  if (const auto date = dates::parse_date(first)) return LeadingDate{1, *date, false};
  const auto slash = first.find('/');
  // Exactly one slash is accepted here, month first: "01/15" takes the statement year, and "13/01"
  // fails in make_day.
  if (slash == std::string_view::npos || slash == 0 ||
      first.find('/', slash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto month = whole_number(first.substr(0, slash));
  const auto day = whole_number(first.substr(slash + 1));
  if (!month || !day) return std::nullopt;
  const auto date = make_day(statement_year, *month, *day);
  if (!date) return std::nullopt;
  return LeadingDate{1, *date, true};
}

// Keeps a line only if it has a leading date, an amount as its last word and some description
// between them. Other lines are skipped silently, since headings and addresses are expected in the
// text.
std::vector<PdfLine> candidate_lines(std::string_view text, int statement_year) {
  std::vector<PdfLine> lines;
  for (const std::string_view line : text_lines(text)) {
    const std::vector<std::string_view> words = fin_core::text::collect_words(line);
    const auto date = leading_date(words, statement_year);
    if (!date) continue;
    std::span<const std::string_view> rest(words.begin() + static_cast<std::ptrdiff_t>(date->words),
                                           words.end());
    if (rest.empty()) continue;
    const auto last = amount_token(rest.back());
    if (!last) continue;
    PdfLine out;
    out.date = date->date;
    out.year_assumed = date->year_assumed;
    std::optional<AmountToken> before;
    // Two amounts at the end are the transaction and then the running balance: "01/15 Coffee 4.50
    // 95.50" gives amount 450 and balance 9,550. With one amount, the balance stays empty.
    if (rest.size() >= 2) before = amount_token(rest[rest.size() - 2]);
    if (before) {
      out.amount = before->cents;
      out.amount_mark = before->mark;
      out.balance = last->cents;
      out.balance_mark = last->mark;
      rest = rest.first(rest.size() - 2);
    } else {
      out.amount = last->cents;
      out.amount_mark = last->mark;
      rest = rest.first(rest.size() - 1);
    }
    // A statement that prints the posting date after the transaction date.
    if (const auto second = leading_date(rest, statement_year)) rest = rest.subspan(second->words);
    for (const std::string_view word : rest) {
      if (!out.description.empty()) out.description += ' ';
      out.description += word;
    }
    // This test needs the finished description, with dates and amounts already removed; otherwise
    // a summary phrase would not stand at its start.
    if (out.description.empty() || is_balance_summary(out.description)) continue;
    lines.push_back(std::move(out));
  }
  // Runs last because it must see the months of all kept lines before it can recognise a year end.
  wrap_year_end(lines, text, statement_year);
  return lines;
}

// Either all candidates get a sign or the reading stops with an error; no partial list is
// returned.
std::expected<std::vector<StatementLine>, ImportError> statement_transactions(std::string_view text,
                                                                              int fallback_year) {
  const std::vector<PdfLine> candidates =
      candidate_lines(text, statement_year(text, fallback_year));
  if (candidates.empty()) {
    return std::unexpected(ImportError::with_message(
        "Found no dated transaction lines in this PDF. Download a CSV or OFX file from your bank "
        "instead."));
  }
  const bool card = is_card_statement(text);
  constexpr std::array<std::string_view, 3> kOpening = {"beginning balance", "previous balance",
                                                        "opening balance"};
  // An opening balance lets even the first line be checked against its running balance. Without
  // one, the first line with a balance needs a printed mark.
  std::optional<Cents> previous = balance_after_phrase(text, kOpening);

  std::vector<StatementLine> out;
  out.reserve(candidates.size());
  std::uint64_t row = 0;
  for (const PdfLine& line : candidates) {
    // Counts candidate lines from 1, so the row in an error is not the line number in the text.
    ++row;
    bool money_in = false;
    if (!line.balance) {
      // Without a balance the mark decides, and its meaning depends on the statement: an unmarked
      // 20.00 is money out on a card and money in elsewhere, and a minus is the reverse. A plus is
      // money in on both.
      switch (line.amount_mark) {
        case SignMark::none:
          money_in = !card;
          break;
        case SignMark::minus:
          money_in = card;
          break;
        case SignMark::plus:
          money_in = true;
          break;
      }
    } else {
      const Cents balance = signed_balance(line);
      if (previous) {
        // In 128 bits: two balances near the ends of the range are more than 64 bits apart.
        const __int128 change = static_cast<__int128>(balance) - *previous;
        // From 100.00 to 75.00 with an amount of 25.00 the change is -2,500, so the money went
        // out. Any difference that is not exactly the amount, either way, stops the reading. The
        // printed mark is not consulted here.
        if (change == line.amount) {
          money_in = true;
        } else if (-change == line.amount) {
          money_in = false;
        } else {
          return std::unexpected(ImportError::at_row(
              row, "the balance after " + quoted(line.description) +
                       " doesn't match the amount, so the lines can't be read reliably"));
        }
      } else if (line.amount_mark == SignMark::none) {
        return std::unexpected(ImportError::at_row(
            row, "can't tell whether " + quoted(line.description) +
                     " is money in or out. Download a CSV or OFX file instead."));
      } else {
        money_in = line.amount_mark == SignMark::plus;
      }
      // Becomes the base for the next line that has a balance.
      previous = balance;
    }
    out.push_back(
        StatementLine{line.description, {}, money_in ? line.amount : -line.amount, line.date});
  }
  return out;
}

// Needs at least one transaction line, even when a closing balance is printed, because the date
// comes from the transactions.
std::optional<ClosingBalance> statement_balance(std::string_view text, int fallback_year) {
  const std::vector<PdfLine> candidates =
      candidate_lines(text, statement_year(text, fallback_year));
  if (candidates.empty()) return std::nullopt;
  Day latest = candidates.front().date;
  // Taking the maximum keeps the date independent of whether the statement lists its oldest or
  // newest lines first.
  for (const PdfLine& line : candidates) latest = std::max(latest, line.date);
  constexpr std::array<std::string_view, 2> kClosing = {"ending balance", "closing balance"};
  if (const auto balance = balance_after_phrase(text, kClosing)) {
    return ClosingBalance{latest, *balance};
  }
  // Without a printed closing balance, only the last candidate's running balance is used; earlier
  // lines are not searched for one.
  if (!candidates.back().balance) return std::nullopt;
  return ClosingBalance{latest, signed_balance(candidates.back())};
}

}  // namespace fin_ingest::pdf
