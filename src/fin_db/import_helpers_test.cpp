// The import's key and duplicate-choice steps on their own, without a database.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_db/import.h"

namespace fin_db::ledger {
namespace {

// The text must name a real day, since the parse result is dereferenced without a check.
fin_core::Day day(const char* text) {
  return *fin_core::parse_day(text);
}

ImportTxnRow row(const char* on, fin_core::Cents cents, std::string payee, std::string memo = "") {
  ImportTxnRow line;
  // Fixed at 7, so the expected keys below begin with 7 and the spans of the second test are
  // stored under 7.
  line.account_id = 7;
  line.day = day(on);
  line.cents = cents;
  line.payee = std::move(payee);
  line.memo = std::move(memo);
  return line;
}

TEST(ImportDedupeKeys, CountIdenticalLinesWithinOneBatch) {
  const std::vector<ImportTxnRow> batch = {
      row("2026-03-05", -1250, "CITY PARKING"),
      row("2026-03-05", -1250, "CITY PARKING"),
      row("2026-03-05", -1250, "CITY PARKING", "level 2"),
      row("2026-03-06", 150000, "PAY|ROLL", "a|b"),
      row("2026-03-06", -5, "FEE"),
  };
  // A key is account, day, cents, payee and memo joined by bars, then # and the number of
  // identical lines before it in the batch. The third line differs in its memo, so its count
  // starts at 0 again. Bars inside a payee or memo go in unescaped.
  const std::vector<std::string> expected = {
      "7|2026-03-05|-1250|CITY PARKING|#0",
      "7|2026-03-05|-1250|CITY PARKING|#1",
      "7|2026-03-05|-1250|CITY PARKING|level 2#0",
      "7|2026-03-06|150000|PAY|ROLL|a|b#0",
      "7|2026-03-06|-5|FEE|#0",
  };
  EXPECT_EQ(import_dedupe_keys(batch), expected);
  // The count starts afresh with every batch.
  EXPECT_EQ(import_dedupe_keys(batch), expected);
  // The line that got #1 as the second of its kind gets #0 when it comes alone.
  EXPECT_EQ(import_dedupe_keys({batch[1]}), std::vector<std::string>{expected[0]});
}

struct NearestCase {
  const char* what;
  std::vector<ImportCandidate> candidates;
  DuplicatePass pass;
  std::vector<DaySpan> earlier;  // of account 7
  std::optional<DaySpan> batch;  // account 7's range in the batch
  // An index into candidates, not an id: 1 means the second candidate, and nullopt that none fits.
  std::optional<std::size_t> expected;
};

TEST(NearestImportDuplicate, Cases) {
  // The line: account 7, 1 April, -12.50, CITY PARKING.
  const ImportTxnRow line = row("2026-04-01", -1250, "CITY PARKING");
  // Account and amount equal those of the line, so that day, payee, pass and spans alone decide
  // each case.
  const auto candidate = [](std::int64_t id, const char* on, const char* payee = "CITY PARKING") {
    return ImportCandidate{id, 7, day(on), -1250, payee};
  };
  // april starts on the line's own day and leaves out 31 March, while around reaches a week back,
  // so a case can choose whether a March candidate is covered.
  const DaySpan april{day("2026-04-01"), day("2026-04-10")};
  const DaySpan around{day("2026-03-25"), day("2026-04-05")};
  // For a near match one span has to hold both days. 31 March and 1 April each lie in the span of
  // their own month, yet nothing joins them until the batch range itself begins on 31 March.
  const std::vector<NearestCase> cases = {
      {"none given", {}, DuplicatePass::Exact, {}, april, std::nullopt},
      {"same day pass: a day away, and a payee that differs",
       {candidate(1, "2026-03-31"), candidate(2, "2026-04-01", "GROCER")},
       DuplicatePass::Exact,
       {},
       around,
       std::nullopt},
      {"same day pass: the lower id of one day",
       {candidate(1, "2026-03-31"), candidate(5, "2026-04-01"), candidate(6, "2026-04-01")},
       DuplicatePass::Exact,
       {},
       around,
       1},
      {"two days away inside one span",
       {candidate(1, "2026-03-30")},
       DuplicatePass::Near,
       {around},
       april,
       0},
      {"three days away never",
       {candidate(1, "2026-03-29")},
       DuplicatePass::Near,
       {around},
       around,
       std::nullopt},
      {"a day before and a day after: the earlier",
       {candidate(1, "2026-03-31"), candidate(2, "2026-04-02")},
       DuplicatePass::Near,
       {around},
       around,
       0},
      {"a nearer one later in the list replaces",
       {candidate(1, "2026-03-30"), candidate(2, "2026-04-02")},
       DuplicatePass::Near,
       {around},
       around,
       1},
      {"spans of March and April, batch from 1 April",
       {candidate(1, "2026-03-31")},
       DuplicatePass::Near,
       {{day("2026-03-01"), day("2026-03-31")}, {day("2026-04-01"), day("2026-04-30")}},
       april,
       std::nullopt},
      {"spans of March and April, batch back to 31 March",
       {candidate(1, "2026-03-31")},
       DuplicatePass::Near,
       {{day("2026-03-01"), day("2026-03-31")}, {day("2026-04-01"), day("2026-04-30")}},
       DaySpan{day("2026-03-31"), day("2026-04-10")},
       0},
      {"no span: the batch range decides",
       {candidate(1, "2026-03-31")},
       DuplicatePass::Near,
       {},
       DaySpan{day("2026-03-31"), day("2026-04-01")},
       0},
      {"no span and no batch range",
       {candidate(1, "2026-03-31")},
       DuplicatePass::Near,
       {},
       std::nullopt,
       std::nullopt},
  };
  for (const NearestCase& c : cases) {
    SCOPED_TRACE(c.what);
    ImportSpans spans;
    for (const DaySpan& span : c.earlier) spans.earlier.emplace(7, span);
    // Without a range the map has no entry for account 7 at all, which is what the last case
    // relies on.
    if (c.batch) spans.batch.emplace(7, *c.batch);
    EXPECT_EQ(nearest_import_duplicate(line, c.candidates, c.pass, spans), c.expected);
  }
}

}  // namespace
}  // namespace fin_db::ledger
