/*
 * Checks how stored receipts are paired with ledger payments, first through the whole app over a
 * database and then on the two candidate searches alone. The table test builds a new ledger,
 * documents and links for each case, runs match_receipts and compares statuses and ids; cases name
 * lines by position, and the loop turns positions into database ids. It then matches a second time
 * to see that links hold. The test after it pins the exact JSON reply and follows one receipt
 * through linking, a refused link and unlinking.
 */
#include "fin_app/filing/receipts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/receipts_json.h"
#include "fin_db/documents.h"

namespace fin_app {
namespace {

using namespace test_support;

// One ledger line of a case. Cents carry the ledger's sign: -4217 is a spending of 42.17, and a
// positive amount is money coming in, which no receipt may match.
struct Line {
  std::string day;
  Cents cents;
  std::string payee;
};

// What one receipt should come out as; lines by their place in the case's ledger, -1 for none.
struct Outcome {
  std::string status;
  int linked = -1;
  // Compared as a sequence, so the order written here is the expected ranking and not just a set.
  std::vector<int> candidates = {};
};

// Later members have defaults, so a case that stops after its outcomes expects no automatic link,
// makes no link beforehand and removes no line.
struct Case {
  std::string name;
  std::vector<Line> lines;
  std::vector<std::string> receipts;  // texts, stored in this order
  std::vector<Outcome> outcomes;
  // Counts only links made by the matching call itself. A receipt linked beforehand comes out as
  // "linked" while this stays 0.
  std::uint64_t auto_linked = 0;
  // Links made before matching: (receipt, line); a line marked for removal is deleted after.
  std::vector<std::pair<int, int>> links = {};
  int removed_line = -1;
};

// Gives the merchant on the first line, then the day and the total. 42.17 becomes 4217 cents,
// which is why the matching lines in the cases hold -4217.
constexpr std::string_view kCafe = "Corner Cafe\n2026-03-10\nTotal 42.17\n";

class ReceiptMatchingTest : public AppTest {
 protected:
  // Writes straight to the documents table, so the kind is the one given and no classifier can
  // change it. The matching reads merchant, day and total from the body; the single content byte
  // only fills the column. A failed insert is reported and gives id 0.
  std::int64_t add_document(std::string name, std::string kind, std::string body) {
    fin_db::documents::NewDocument doc{.name = std::move(name),
                                       .kind = std::move(kind),
                                       .year = std::nullopt,
                                       .added = "2026-03-01",
                                       .fields = "[]",
                                       .body = std::move(body),
                                       .content = {'r'}};
    auto stored = fin_db::documents::insert(app.db(), doc);
    EXPECT_TRUE(stored.has_value());
    return stored ? stored->id : 0;
  }
  // Deleted behind the store's back, so the receipt's link is left pointing at nothing.
  void remove_line_leaving_links(std::int64_t id) {
    // With enforcement on, SQLite would apply the key's rule to the link instead of leaving it
    // dangling. It is switched back on so that the matching afterwards runs under the usual
    // setting. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(app.db().execute_batch("PRAGMA foreign_keys = OFF").has_value());
    ASSERT_TRUE(app.db().execute("DELETE FROM txn WHERE id = ?1", {id}).has_value());
    ASSERT_TRUE(app.db().execute_batch("PRAGMA foreign_keys = ON").has_value());
  }
};

TEST_F(ReceiptMatchingTest, MatchesReceiptsWithTheirPayments) {
  // Two cases rest on arithmetic. For a total of 40.00 the tip limit is 4000 * 1.35 = 5400, so
  // -5400 is offered and -5401 is not; the line two days off ranks before the one three days off,
  // giving {2, 1}. In the case of seven, the distances from March 10 are 5, 4, 3, 1, 2, 3 and 5
  // days, so D, E, C, F, B remain; C precedes F by ledger order, and both lines five days off fall
  // outside the limit of five.
  const Case cases[] = {
      {"exact on the day, whoever the payee",
       {{"2026-03-10", -4217, "SQ *SOMETHING"}},
       {std::string(kCafe)},
       {{"linked", 0}},
       1},
      {"three days later to another payee",
       {{"2026-03-13", -4217, "OTHER PLACE"}},
       {std::string(kCafe)},
       {{"suggested", -1, {0}}}},
      {"three days later to the merchant",
       {{"2026-03-13", -4217, "CORNER CAFE"}},
       {std::string(kCafe)},
       {{"linked", 0}},
       1},
      {"six days away is too far; money in never fits",
       {{"2026-03-16", -4217, "CORNER CAFE"}, {"2026-03-10", 4217, "CORNER CAFE"}},
       {std::string(kCafe)},
       {{"unmatched"}}},
      {"no date: exact amounts of any day, never linked, no tip search",
       {{"2024-01-01", -4217, "CORNER CAFE"}, {"2026-03-10", -5000, "CORNER CAFE"}},
       {"Corner Cafe\nTotal 42.17\n"},
       {{"suggested", -1, {0}}}},
      {"no total",
       {{"2026-03-10", -4217, "CORNER CAFE"}},
       {"Corner Cafe\n2026-03-10\nThank you\n"},
       {{"unmatched"}}},
      {"tips up to 135% to the merchant when nothing is exact, nearest first, never linked",
       {{"2026-03-11", -5401, "CORNER CAFE"},
        {"2026-03-13", -5400, "CORNER CAFE"},
        {"2026-03-12", -5000, "CORNER CAFE"},
        {"2026-03-10", -5000, "GAS STATION"}},
       {"Corner Cafe\n2026-03-10\nTotal 40.00\n"},
       {{"suggested", -1, {2, 1}}}},
      {"an exact spending to another payee takes the place of every tip",
       {{"2026-03-12", -5000, "CORNER CAFE"}, {"2026-03-11", -4000, "GAS STATION"}},
       {"Corner Cafe\n2026-03-10\nTotal 40.00\n"},
       {{"suggested", -1, {1}}}},
      {"seven candidates give the five nearest, ties in ledger order",
       {{"2026-03-05", -1000, "A"},
        {"2026-03-06", -1000, "B"},
        {"2026-03-07", -1000, "C"},
        {"2026-03-11", -1000, "D"},
        {"2026-03-12", -1000, "E"},
        {"2026-03-13", -1000, "F"},
        {"2026-03-15", -1000, "G"}},
       {"Corner Cafe\n2026-03-10\nTotal 10.00\n"},
       {{"suggested", -1, {3, 4, 2, 5, 1}}}},
      {"two copies of one receipt: the lower id linked, the other a duplicate",
       {{"2026-03-10", -4217, "CORNER CAFE"}},
       {std::string(kCafe), std::string(kCafe)},
       {{"linked", 0}, {"duplicate"}},
       1},
      {"a line taken by another receipt is never offered",
       {{"2026-03-10", -4217, "CORNER CAFE"}},
       {"Lunch Spot\n2026-03-01\nTotal 9.00\n", std::string(kCafe)},
       {{"linked", 0}, {"unmatched"}},
       0,
       {{0, 0}}},
      {"a link the user made stands",
       {{"2026-03-10", -4217, "CORNER CAFE"}, {"2026-02-01", -100, "ELSEWHERE"}},
       {std::string(kCafe)},
       {{"linked", 1}},
       0,
       {{0, 1}}},
      {"a link to a deleted line is matched again",
       {{"2026-03-10", -4217, "CORNER CAFE"}, {"2026-03-10", -4217, "CORNER CAFE"}},
       {std::string(kCafe)},
       {{"linked", 1}},
       1,
       {{0, 0}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replacing the app drops the previous case's lines, documents and links, which could
    // otherwise count as candidates or as payments already taken.
    app = app_over(prepared_db());  // a ledger of the case's own
    const std::int64_t account = add_account("Everyday");
    std::vector<std::int64_t> line_ids;
    for (const Line& line : c.lines) {
      line_ids.push_back(add_line(account, line.day, line.cents, line.payee));
    }
    // It has the same text as the cafe receipts and the lowest id. If the kind filter let it
    // through, it would add an item and could claim the payment before the real receipt.
    add_document("w2.pdf", "W-2", std::string(kCafe));  // no receipt: never matched
    std::vector<std::int64_t> receipt_ids;
    // Storing in case order gives rising ids, and the result is ordered by document id, so outcome
    // i can be compared with item i below.
    for (std::size_t i = 0; i < c.receipts.size(); ++i) {
      receipt_ids.push_back(add_document("receipt " + std::to_string(i), "Receipt", c.receipts[i]));
    }
    for (const auto& [receipt, line] : c.links) {
      ASSERT_TRUE(app.link_receipt(receipt_ids[receipt], line_ids[line]).has_value());
    }
    // Must follow the linking, since link_receipt answers "not found" for a transaction that is
    // not in the ledger.
    if (c.removed_line >= 0) remove_line_leaving_links(line_ids[c.removed_line]);

    const auto result = app.match_receipts();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->auto_linked, c.auto_linked);
    // Stops the test on a wrong count, because the loop indexes items by the outcomes' positions.
    ASSERT_EQ(result->items.size(), c.outcomes.size());
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      const ReceiptMatch& item = result->items[i];
      const Outcome& want = c.outcomes[i];
      EXPECT_EQ(item.document_id, receipt_ids[i]);
      EXPECT_EQ(item.status, want.status) << "receipt " << i;
      // Both sides fall back to -1, so one comparison covers the right line, a wrong line, a
      // missing link and an unwanted one.
      EXPECT_EQ(item.linked ? item.linked->id : -1, want.linked >= 0 ? line_ids[want.linked] : -1)
          << "receipt " << i;
      std::vector<std::int64_t> got, wanted;
      for (const TxnCandidate& candidate : item.candidates) got.push_back(candidate.id);
      for (int line : want.candidates) wanted.push_back(line_ids[line]);
      EXPECT_EQ(got, wanted) << "receipt " << i;
    }
    // What was linked stays linked and is not counted again.
    const auto again = app.match_receipts();
    // The second run sees the links the first one stored. A count above 0 would mean that they
    // were not kept or were counted as new.
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->auto_linked, 0u);
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      if (c.outcomes[i].status == "linked") {
        EXPECT_EQ(again->items[i].status, "linked");
      }
    }
  }
}

// The only line has the exact amount but lies two days after the receipt and names another payee,
// so the cafe receipt is suggested and not linked by itself.
TEST_F(ReceiptMatchingTest, ReplyFormAndLinkingByHand) {
  const std::int64_t account = add_account("Everyday");
  const std::int64_t line = add_line(account, "2026-03-12", -4217, "OTHER PLACE");
  const std::int64_t undated = add_document("a.jpg", "Receipt", "Thank you\n");
  const std::int64_t cafe = add_document("b.jpg", "Receipt", std::string(kCafe));
  const std::string id = std::to_string(line);
  // The id is spliced in because the database assigns it; everything else in the candidate is
  // fixed text.
  const std::string suggested =
      R"({"id":)" + id + R"(,"day":"2026-03-12","payee":"OTHER PLACE","cents":-4217})";
  // The undated receipt was stored first and so comes first. Its only line is taken as the
  // merchant, while total and day are written as null and not left out.
  EXPECT_EQ(fin_json::json_to_text(app.match_receipts().value()),
            R"({"autoLinked":0,"items":[{"documentId":)" + std::to_string(undated) +
                R"(,"name":"a.jpg","merchant":"Thank you","totalCents":null,"day":null,)"
                R"("status":"unmatched","linked":null,"candidates":[]},{"documentId":)" +
                std::to_string(cafe) +
                R"(,"name":"b.jpg","merchant":"Corner Cafe","totalCents":4217,)"
                R"("day":"2026-03-10","status":"suggested","linked":null,"candidates":[)" +
                suggested + "]}]}");

  ASSERT_TRUE(app.link_receipt(cafe, line).has_value());
  const auto linked = app.match_receipts().value();
  EXPECT_EQ(linked.items[1].status, "linked");
  EXPECT_EQ(linked.items[1].linked, (TxnCandidate{line, "2026-03-12", "OTHER PLACE", -4217}));
  EXPECT_TRUE(linked.items[1].candidates.empty());

  // The ledger holds a single line, so this id cannot exist. The refusal must leave the earlier
  // link in place, which the next match confirms.
  const auto missing = app.link_receipt(cafe, line + 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "not found: transaction " + std::to_string(line + 100));
  EXPECT_EQ(app.match_receipts().value().items[1].linked->id, line);  // the link is unchanged

  ASSERT_TRUE(app.unlink_receipt(cafe).has_value());
  ASSERT_TRUE(app.unlink_receipt(cafe).has_value());  // nothing to unlink is no error
  // After unlinking, the line is free again and the receipt returns to its first state, with no
  // trace of the manual link.
  EXPECT_EQ(app.match_receipts().value().items[1].status, "suggested");
}

TEST(ReceiptSteps, CandidateBoundaries) {
  const Day day = fin_core::parse_day("2026-03-10").value();
  // Rows differ only in id, day and amount; the payee is the same everywhere, so the merchant
  // never decides the result.
  const auto row = [](std::int64_t id, Day on, Cents cents) {
    return fin_db::ledger::Txn{id, 1, on, cents, "CAFE", "", std::nullopt, std::nullopt};
  };
  // Rows 4 and 5 stand on either side of the five-day window. Row 6 holds INT64_MIN, whose
  // negation does not fit in 64 bits, and must not pass for a spending within the limit. Row 7
  // would be a tip of 20%, but its id is handed over as taken.
  const std::vector<fin_db::ledger::Txn> rows = {
      row(1, day, -13500),
      row(2, day, -13501),
      row(3, day, -10000),
      row(4, fin_core::add_days(day, -5), -12000),
      row(5, fin_core::add_days(day, 6), -12000),
      row(6, day, INT64_MIN),
      row(7, day, -12000),
  };
  std::vector<std::int64_t> ids;
  for (const auto* row : receipt_payee_candidates(rows, {7}, 10000, "Cafe", day)) {
    ids.push_back(row->id);
  }
  // 135.00 on 100.00 is a tip, a cent more is not, the total itself is exact and no tip.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 4}));
  ids.clear();
  // Without a day there is no window, so row 5 counts although it is six days off. Row 7 returns
  // because nothing is taken this time.
  for (const auto* row : receipt_payment_candidates(rows, 12000, std::nullopt, {})) {
    ids.push_back(row->id);
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 5, 7}));
}

}  // namespace
}  // namespace fin_app
