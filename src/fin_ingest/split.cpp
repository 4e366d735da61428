/*
 * Splits a PDF that holds several documents, and copies a run of its pages into a new PDF.
 * find_documents reads facts from each page's text and compares them with those gathered for the
 * current document: a page mark decides first, then conflicts in biller, account digits or
 * statement date. extract_pages hands the copying to pdf_helper and unpacks the reply, while
 * copy_pages does the work with qpdf. Page ranges are 0-based and exclude their end throughout.
 */
#include "fin_ingest/split.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include "fin_core/text.h"
#include "fin_ingest/bill.h"
#include "fin_ingest/pdf_helper.h"
#include "fin_ingest/pdf_objects.h"
#include "fin_ingest/pdf_text.h"

namespace fin_ingest::split {
namespace {

constexpr std::size_t kHeadLines = 25;

// Serves both for a single page and for the document gathered so far. An empty biller or optional
// means unknown, which never counts as a difference.
struct Facts {
  std::optional<std::uint32_t> mark;
  std::string biller;  // a known biller only
  std::optional<std::string> last4;
  std::optional<fin_core::Day> statement_date;
  bool bill = false;
};

// The text up to its 25th line.
std::string_view head(std::string_view text) {
  // Skips up to 24 line feeds, then cuts before the 25th. A text with fewer lines comes back
  // whole. The result is a view, so the caller's text has to outlive it.
  std::size_t at = 0;
  for (std::size_t line = 1; line < kHeadLines; ++line) {
    const std::size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) return text;
    at = feed + 1;
  }
  const std::size_t feed = text.find('\n', at);
  return feed == std::string_view::npos ? text : text.substr(0, feed);
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// The number of a mark whose digits start at `at`, when the rest qualifies.
std::optional<std::uint32_t> mark_at(std::string_view text, std::size_t at) {
  std::uint64_t number = 0;
  bool too_big = false;
  std::size_t i = at;
  while (i < text.size() && is_ascii_digit(text[i])) {
    // Once the number passes 32 bits it is no longer added to, so the 64-bit value can't overflow
    // however many digits follow. The digits are still consumed, to leave `i` behind them.
    if (!too_big) {
      number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
      too_big = number > 0xFFFFFFFFull;
    }
    ++i;
  }
  if (i == at) return std::nullopt;
  // Unicode white space, decoded one character at a time.
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    // The lead byte gives the length of the UTF-8 sequence: C2 A0, a no-break space, is taken as
    // two bytes. A sequence cut off by the end of the text stops the loop.
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(rest[0]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    if (length > rest.size()) break;
    const std::u32string decoded = fin_core::text::decode_utf8(rest.substr(0, length));
    if (decoded.size() != 1 || !fin_core::text::is_white_space(decoded[0])) break;
    i += length;
  }
  const std::string_view rest = text.substr(i);
  // "of" needs a space after it, so "1 of2" and a text ending in "1 of" don't qualify. The slash
  // needs nothing. The comparison is in lower case, which relies on page_mark having lowered the
  // text.
  if (!rest.starts_with("of ") && !rest.starts_with("/")) return std::nullopt;
  if (too_big) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

Facts facts_of(const std::string& text) {
  Facts facts;
  facts.mark = page_mark(text);
  // Biller, digits and date come from the head alone, so a name further down the page can't start
  // a new document. The mark and the bill test look at the whole page.
  const bill::BillFacts bill_facts = bill::read_bill(head(text));
  if (bill_facts.known_biller) facts.biller = bill_facts.biller;
  facts.last4 = bill_facts.last4;
  facts.statement_date = bill_facts.statement_date;
  facts.bill = bill::is_bill(text);
  return facts;
}

template <typename T>
bool differ(const std::optional<T>& a, const std::optional<T>& b) {
  // Differs only when both sides are known, so a page that lacks a fact goes along with the
  // document.
  return a && b && *a != *b;
}

// A mark of 1 starts a document and one of 2 or more continues it, whatever the other facts say. A
// mark of 0 decides nothing and falls through to them.
bool starts_new(const Facts& page, const Facts& document) {
  if (page.mark && *page.mark == 1) return true;
  if (page.mark && *page.mark >= 2) return false;
  const bool conflict =
      (!page.biller.empty() && !document.biller.empty() && page.biller != document.biller) ||
      differ(page.last4, document.last4) || differ(page.statement_date, document.statement_date);
  if (page.bill && document.bill && page.biller.size() == document.biller.size()) {
    // A bill page with its own statement date starts a new document even if the date is the same,
    // as with two March 1 bills in a row. Without a date it takes a conflict.
    return conflict || page.statement_date.has_value();
  }
  return conflict;
}

// The first known value wins and later pages fill gaps. The mark isn't carried over, since
// starts_new looks at the page's own.
void merge(Facts& document, const Facts& page) {
  if (document.biller.empty()) document.biller = page.biller;
  if (!document.last4) document.last4 = page.last4;
  if (!document.statement_date) document.statement_date = page.statement_date;
  document.bill = document.bill || page.bill;
}

}  // namespace

std::vector<std::string> page_texts(std::span<const std::uint8_t> bytes) {
  auto texts = pdf::page_texts(bytes);
  if (!texts) return {};
  return std::move(*texts);
}

std::optional<std::uint32_t> page_mark(std::string_view text) {
  const std::string lower = fin_core::text::to_lower(text);
  // The whole text is searched for one marker before the next is tried, so in "pg. 1 of 2, page 3
  // of 4" the answer is 3. The match is a plain substring, which lets "homepage 1 of 2" count as
  // well.
  for (const std::string_view marker : {"page ", "pg. ", "pg "}) {
    for (std::size_t at = lower.find(marker); at != std::string::npos;
         at = lower.find(marker, at + 1)) {
      if (const auto mark = mark_at(lower, at + marker.size())) return mark;
    }
  }
  return std::nullopt;
}

std::vector<PageRange> find_documents(const std::vector<std::string>& texts) {
  std::vector<PageRange> ranges;
  Facts document;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Facts page = facts_of(texts[i]);
    // The first page always opens a range, so ranges.back() is valid in the other branch. Each
    // page either opens a range or extends the last one, which keeps the ranges gapless and in
    // order.
    if (i == 0 || starts_new(page, document)) {
      ranges.push_back({i, i + 1});
      document = std::move(page);
    } else {
      ranges.back().end = i + 1;
      merge(document, page);
    }
  }
  return ranges;
}

std::expected<std::vector<std::uint8_t>, std::string> copy_pages(
    std::span<const std::uint8_t> bytes, PageRange range) {
  auto source = pdf_objects::load(bytes);
  if (!source) return std::unexpected(std::move(source).error());
  std::vector<QPDFPageObjectHelper> pages = pdf_objects::pages(**source);
  // The range must hold at least one page. start < end also rules out a reversed range, so
  // checking end against the page count is enough.
  if (!(range.start < range.end && range.end <= pages.size())) {
    return std::unexpected(std::string("Those pages aren't in the file."));
  }
  // A fresh document holds only what the kept pages reach: the source's outlines, named
  // destinations, forms and structure tree stay behind, and a reference from a kept page to a
  // page left out becomes null instead of pulling that page's content along.
  pdf_objects::Document part = pdf_objects::empty_document();
  QPDFPageDocumentHelper part_pages(*part);
  for (std::size_t p = range.start; p < range.end; ++p) part_pages.addPage(pages[p], false);
  // The source has to stay alive up to here, because qpdf may still read the copied pages' streams
  // from it while saving. The part keeps the source's PDF version.
  return pdf_objects::save(*part, (*source)->getPDFVersion());
}

std::expected<std::vector<std::uint8_t>, std::string> extract_pages(
    std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end) {
  const auto reply = pdf_helper::run("pages", {std::to_string(start), std::to_string(end)}, bytes);
  // A timeout has its own message. Other helper failures share the general one.
  if (!reply && reply.error() == pdf_helper::Failure::out_of_time) {
    return std::unexpected(pdf::out_of_time_message());
  }
  const std::string damaged = "That PDF couldn't be read.";
  if (!reply) return std::unexpected(damaged);
  pdf_helper::Reader in(*reply);
  // The reply holds a flag and then one block of bytes, which is the new PDF if the flag is
  // nonzero and otherwise the message for the user. They must be read in that order.
  const bool ok = in.number() != 0;
  std::string part = in.bytes();
  if (!in.done()) return std::unexpected(damaged);
  if (!ok) return std::unexpected(std::move(part));
  return std::vector<std::uint8_t>(part.begin(), part.end());
}

}  // namespace fin_ingest::split
