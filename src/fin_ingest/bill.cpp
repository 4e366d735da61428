/*
 * Reads a bill by looking for fixed lower-case phrases in the text and taking the date, amount or
 * digits that follow them. read_bill splits the text into lines, finds the biller in the table or
 * else in the heading, then fills the other facts; one that is not found stays empty and does not
 * stop the rest. The label helpers match in a lower-cased copy of a line but cut their result from
 * the line as written. The order of the phrase lists decides which match wins, and no state is
 * kept between calls.
 */
#include "fin_ingest/bill.h"

#include <algorithm>
#include <array>

#include "fin_core/text.h"
#include "fin_ingest/dates.h"

namespace fin_ingest::bill {
namespace {

namespace text = fin_core::text;
using fin_core::Cents;
using fin_core::Day;

struct ServiceWords {
  std::string_view service;
  std::initializer_list<std::string_view> words;
};

// The first service one of whose words the text holds; "Credit card" first, so a bill that
// mentions a minimum payment is a card bill.
const std::array<ServiceWords, 9> kServices = {{
    {"Credit card", {"minimum payment", "credit limit"}},
    {"Mortgage", {"mortgage", "escrow"}},
    {"Electric", {"kwh", "electric service", "electricity"}},
    {"Gas", {"therms", "natural gas", "gas service"}},
    {"Water", {"water service", "water district", "water usage", "sewer", "gallons"}},
    {"Internet", {"internet", "broadband"}},
    {"Phone", {"wireless", "mobile", "talk & text", "data plan"}},
    {"Insurance", {"premium", "policy number", "policy period"}},
    {"Trash", {"garbage", "trash", "recycling"}},
}};

// Earlier labels win wherever they stand in the text, because the search goes through all lines
// for one label before it tries the next. Labels must be lower case, as they are compared with
// lower-cased lines.
constexpr std::array<std::string_view, 10> kStatementDateLabels = {
    "statement date", "statement closing date", "closing date", "bill date",   "billing date",
    "invoice date",   "date of bill",           "date billed",  "date issued", "issue date"};
constexpr std::array<std::string_view, 4> kBillingPeriodLabels = {
    "billing period", "statement period", "service period", "service from"};
constexpr std::array<std::string_view, 7> kDueDateLabels = {
    "payment due date", "due date",      "please pay by", "pay by",
    "due by",           "amount due by", "payment due"};
constexpr std::array<std::string_view, 8> kAmountDueLabels = {
    "total amount due", "amount due", "total due",      "new balance",
    "balance due",      "please pay", "amount you owe", "total balance"};
constexpr std::array<std::string_view, 3> kMinimumLabels = {
    "minimum payment due", "minimum amount due", "minimum payment"};
constexpr std::array<std::string_view, 7> kAccountLabels = {
    "account number", "account no",        "account #", "acct #",
    "acct no",        "account ending in", "ending in"};
// Matched anywhere in the line, also inside a word: "bill" rules out "Billings Energy" as well.
constexpr std::array<std::string_view, 20> kHeadingStopWords = {
    "statement", "invoice", "bill",    "page",     "account",         "amount",   "due",
    "date",      "total",   "balance", "customer", "service address", "p.o. box", "po box",
    "www.",      "http",    "@",       "pay",      "summary",         "dear"};
// Compared with whole tokens that keep their dots, so "co." needs its own entry and "Acme Corp."
// does not match "corp". "credit union" holds a space and can never equal a token; names_company
// looks for it separately.
constexpr std::array<std::string_view, 22> kCompanyWords = {
    "inc",     "llc",         "company",  "co.",
    "corp",    "corporation", "energy",   "electric",
    "power",   "gas",         "water",    "utilities",
    "utility", "district",    "wireless", "communications",
    "telecom", "insurance",   "bank",     "credit union",
    "mutual",  "services"};
constexpr std::array<std::string_view, 8> kCompanySuffixes = {"co",   "inc",  "llc",   "co.",
                                                              "inc.", "corp", "corp.", "l.l.c."};
constexpr std::array<std::string_view, 4> kSmallWords = {"and", "the", "for", "of"};

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <class List>
bool contains_any(std::string_view haystack, const List& needles) {
  return std::any_of(std::begin(needles), std::end(needles),
                     [&](std::string_view n) { return contains(haystack, n); });
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The written line after the byte position that follows the label in its lower-cased copy.
std::string_view rest_after(std::string_view line, std::size_t cut) {
  while (cut < line.size() && is_continuation(line[cut])) ++cut;
  // Lower-casing can change a character's byte length, so the cut may fall inside a character or
  // past the end of the written line; past the end there is nothing left.
  return cut >= line.size() ? std::string_view{} : line.substr(cut);
}

// The first piece with a date decides, so a label whose own line has none falls to the line below
// it, then to later matches.
std::optional<Day> labelled_date(std::span<const std::string_view> labels,
                                 std::span<const std::string_view> lines) {
  for (const std::string& piece : labelled_texts(labels, lines)) {
    const auto found = dates::find_date(piece);
    if (!found.empty()) return found.front();
  }
  return std::nullopt;
}

// Unlike labelled_texts, this skips a match by what stands before it and looks at the next line
// only if the label's own line gave no amount.
std::optional<Cents> labelled_amount(std::span<const std::string_view> labels,
                                     std::span<const std::string_view> lines) {
  for (std::string_view label : labels) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string lowered = text::to_lower(lines[i]);
      const auto at = lowered.find(label);
      if (at == std::string::npos) continue;
      const std::string_view before = std::string_view(lowered).substr(0, at);
      // Keeps "Minimum Amount Due $25.00" from matching "amount due". Only the text before the
      // label counts, so the label "minimum payment" does not block itself.
      if (contains(before, "minimum") || contains(before, "past")) continue;
      if (auto own = amount_words(rest_after(lines[i], at + label.size())); !own.empty()) {
        return own.front();
      }
      if (i + 1 < lines.size()) {
        if (auto next = amount_words(lines[i + 1]); !next.empty()) return next.front();
      }
    }
  }
  return std::nullopt;
}

bool is_heading_candidate(std::string_view line) {
  const std::u32string chars = text::decode_utf8(line);
  if (chars.size() > 48) return false;
  if (std::any_of(chars.begin(), chars.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; })) {
    return false;
  }
  if (std::count_if(chars.begin(), chars.end(), text::is_alphabetic) < 3) return false;
  return !contains_any(text::to_lower(line), kHeadingStopWords);
}

bool names_company(std::string_view line) {
  const std::string lowered = text::to_lower(line);
  if (contains(lowered, "credit union")) return true;
  std::u32string token;
  // Tests the token and empties it for the next one. An empty token, from two separators in a row,
  // matches no entry.
  const auto is_company = [&] {
    const std::string word = text::encode_utf8(token);
    token.clear();
    return std::find(kCompanyWords.begin(), kCompanyWords.end(), word) != kCompanyWords.end();
  };
  for (char32_t c : text::decode_utf8(lowered)) {
    if (text::is_alphanumeric(c) || c == U'.') {
      token.push_back(c);
    } else if (is_company()) {
      return true;
    }
  }
  // The last token has no separator after it, so it is tested here.
  return is_company();
}

std::string heading_biller(std::span<const std::string_view> lines) {
  std::vector<std::string_view> candidates;
  std::size_t kept = 0;
  for (std::string_view line : lines) {
    const std::string_view trimmed = text::trim(line);
    if (trimmed.empty()) continue;
    // Blank lines do not count, but lines that are no candidates do: after ten non-blank lines the
    // search ends.
    if (++kept > 10) break;
    if (is_heading_candidate(trimmed)) candidates.push_back(trimmed);
  }
  if (candidates.empty()) return {};
  const auto company = std::find_if(candidates.begin(), candidates.end(), names_company);
  return clean_biller_name(company != candidates.end() ? *company : candidates.front());
}

// Words in the text come before the biller's kind, so a known phone company whose bill says
// "broadband" gives "Internet". The lowered text must be in lower case already, and known may be
// null.
std::string service_of(std::string_view lowered, const billers::Biller* known) {
  for (const auto& service : kServices) {
    if (contains_any(lowered, service.words)) return std::string(service.service);
  }
  if (known == nullptr) return {};
  switch (known->kind) {
    case billers::BillerKind::Card:
      return "Credit card";
    case billers::BillerKind::Phone:
      return "Phone";
    case billers::BillerKind::Internet:
      return "Internet";
    case billers::BillerKind::Insurance:
      return "Insurance";
    // A kind such as Utility does not tell which service is billed, so the field stays empty.
    default:
      return {};
  }
}

}  // namespace

// The lines are views into text, which must outlive them. Blank lines are kept, but a final line
// feed adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Uses the first match of a label in a line; a line can return under several labels. An empty rest
// is still added, so callers skip pieces that hold nothing of use.
std::vector<std::string> labelled_texts(std::span<const std::string_view> labels,
                                        std::span<const std::string_view> lines) {
  std::vector<std::string> out;
  for (std::string_view label : labels) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto at = text::to_lower(lines[i]).find(label);
      if (at == std::string::npos) continue;
      out.emplace_back(text::trim(rest_after(lines[i], at + label.size())));
      if (i + 1 < lines.size()) out.emplace_back(text::trim(lines[i + 1]));
    }
  }
  return out;
}

std::vector<Cents> amount_words(std::string_view piece) {
  std::vector<Cents> amounts;
  for (std::string_view word : text::collect_words(piece)) {
    constexpr std::string_view kEdge = "$(),:;";
    const auto first = word.find_first_not_of(kEdge);
    if (first == std::string_view::npos) continue;
    word = word.substr(first, word.find_last_not_of(kEdge) - first + 1);
    std::string bare;
    for (char c : word) {
      if (c != ',') bare.push_back(c);
    }
    while (bare.ends_with('.')) bare.pop_back();
    // Trailing dots are gone by now, so "12.50." counts as 1250 cents while "120." has no dot left
    // and is skipped.
    if (bare.empty() || bare.find('.') == std::string::npos) continue;
    if (bare.find_first_not_of("0123456789.") != std::string::npos) continue;
    if (auto cents = fin_core::money::parse_cents(bare)) amounts.push_back(*cents);
  }
  return amounts;
}

std::string account_digits(std::string_view piece) {
  const auto starts = [](char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == 'X' || c == 'x';
  };
  // Spaces and hyphens continue a run but do not start one; mask characters do both and are left
  // out of the result: "XXXX-XXXX-1234" gives "1234".
  const auto continues = [&](char c) { return starts(c) || c == ' ' || c == '-'; };
  std::string digits;
  std::size_t i = 0;
  while (i < piece.size() && !starts(piece[i])) ++i;
  for (; i < piece.size() && continues(piece[i]); ++i) {
    if (piece[i] >= '0' && piece[i] <= '9') digits.push_back(piece[i]);
  }
  return digits;
}

BillFacts read_bill(std::string_view whole) {
  const std::vector<std::string_view> lines = split_lines(whole);
  const std::string lowered = text::to_lower(whole);
  BillFacts facts;

  const billers::Biller* known = billers::find_biller(whole);
  if (known != nullptr) {
    facts.biller = std::string(known->name);
    facts.known_biller = true;
    facts.biller_kind = known->kind;
  } else {
    facts.biller = heading_biller(lines);
  }

  facts.statement_date = labelled_date(kStatementDateLabels, lines);
  if (!facts.statement_date) {
    // The end of the billing period stands in for the statement date.
    for (const std::string& piece : labelled_texts(kBillingPeriodLabels, lines)) {
      const auto found = dates::find_date(piece);
      if (!found.empty()) {
        // Of "01/05/2025 - 02/04/2025" the last date is taken, February 4.
        facts.statement_date = found.back();
        break;
      }
    }
  }
  facts.service = service_of(lowered, known);
  facts.due_date = labelled_date(kDueDateLabels, lines);
  facts.amount_due_cents = labelled_amount(kAmountDueLabels, lines);
  facts.minimum_due_cents = labelled_amount(kMinimumLabels, lines);
  for (const std::string& piece : labelled_texts(kAccountLabels, lines)) {
    const std::string digits = account_digits(piece);
    // With "Acct #: 12" above "Account ending in 9876", the first piece gives two digits and is
    // passed over; the next line's piece gives "9876".
    if (digits.size() >= 4) {
      facts.last4 = digits.substr(digits.size() - 4);
      break;
    }
  }
  return facts;
}

// Looks for the phrases alone: one from each list is enough, and no date or amount needs to be
// readable.
bool is_bill(std::string_view whole) {
  const std::string lowered = text::to_lower(whole);
  return contains_any(lowered, kDueDateLabels) && contains_any(lowered, kAmountDueLabels);
}

std::string clean_biller_name(std::string_view name) {
  std::vector<std::string> words;
  for (std::string_view word : text::collect_words(name)) {
    const auto first = word.find_first_not_of(",;");
    if (first == std::string_view::npos) continue;
    words.emplace_back(word.substr(first, word.find_last_not_of(",;") - first + 1));
  }
  // At least one word stays: "ACME CORP. INC" is cut to "ACME", while a lone "INC" is kept.
  while (words.size() > 1 && std::find(kCompanySuffixes.begin(), kCompanySuffixes.end(),
                                       text::to_lower(words.back())) != kCompanySuffixes.end()) {
    words.pop_back();
  }
  // The whole name is tested, dropped suffixes included: "ACME Inc." has lower-case letters, so
  // "ACME" stays in capitals.
  const std::u32string chars = text::decode_utf8(name);
  const bool in_capitals = std::any_of(chars.begin(), chars.end(), text::is_alphabetic) &&
                           std::none_of(chars.begin(), chars.end(), text::is_lowercase);
  if (in_capitals) words = title_case_name(words);
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  return joined;
}

}  // namespace fin_ingest::bill

namespace fin_ingest {

std::vector<std::string> title_case_name(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const std::string& word : words) {
    const std::string lowered = fin_core::text::to_lower(word);
    // Tested before the length, because these words have at most three letters and would otherwise
    // stay as written. It applies to a first word too: "THE" becomes "the".
    if (std::find(bill::kSmallWords.begin(), bill::kSmallWords.end(), lowered) !=
        bill::kSmallWords.end()) {
      out.push_back(lowered);
      continue;
    }
    if (fin_core::text::decode_utf8(word).size() <= 3) {
      out.push_back(word);
      continue;
    }
    // Split by character, not byte, so that a first letter such as "É" is not cut in two.
    const std::u32string chars = fin_core::text::decode_utf8(lowered);
    std::string title = fin_core::text::to_upper(fin_core::text::encode_utf8(chars.substr(0, 1)));
    title += fin_core::text::encode_utf8(chars.substr(1));
    out.push_back(std::move(title));
  }
  return out;
}

}  // namespace fin_ingest
