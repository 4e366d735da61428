/*
 * Runs the document store's calls against an in-memory database: inserting, searching, finding
 * copies, changing, deleting and linking to ledger lines. The fixture's helpers write rows through
 * the same public calls and hand back plain ids and names, which the tests then compare. Several
 * results are two-layered, an outer one for whether the query ran and an inner one for whether the
 * document exists. The fallbacks given to value_or differ from the expected answer, so a database
 * error fails the check instead of passing for "none".
 */
#include "fin_db/documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/test_support.h"

namespace fin_db::documents {
namespace {

using ::testing::ElementsAre;

Blob bytes(std::string_view text) {
  return Blob(text.begin(), text.end());
}

// GoogleTest builds a new fixture for each test, so no test sees another's documents, ids or
// account.
class DocumentsTest : public ::testing::Test {
 protected:
  // Stores a document without a year or fields and returns its id. A failure is recorded with
  // EXPECT, since ASSERT can't be used in a function that returns a value; the test then goes on
  // with id 0.
  std::int64_t store(const char* name, const char* kind, const char* added, const char* body,
                     std::string_view content = "%PDF-1.7") {
    auto info =
        insert(db_, NewDocument{name, kind, std::nullopt, added, "[]", body, bytes(content)});
    EXPECT_TRUE(info.has_value()) << (info ? "" : info.error().text());
    return info ? info->id : 0;
  }

  std::vector<std::string> found(std::string_view query) {
    auto list = search(db_, query);
    EXPECT_TRUE(list.has_value());
    std::vector<std::string> names;
    for (const DocumentInfo& d : list.value_or(std::vector<DocumentInfo>{}))
      names.push_back(d.name);
    return names;
  }

  // Adds a ledger line and returns its id. The account is made at the first call and kept for the
  // later ones, 0 meaning that there is none yet; two calls give lines alike in all but their id.
  std::int64_t line() {
    if (account_ == 0) {
      account_ = ledger::insert_account(db_, "Checking", "checking", std::nullopt, std::nullopt)
                     .value_or(0);
    }
    return ledger::insert_manual_txn(
               db_, ledger::NewTxn{account_, *fin_core::parse_day("2026-03-01"), -100, "x", "",
                                   std::nullopt, std::nullopt})
        .value_or(0);
  }

  DbConnection db_ = test_support::memory_db();
  std::int64_t account_ = 0;
};

TEST_F(DocumentsTest, InsertReturnsTheSummary) {
  auto info = insert(
      db_, NewDocument{"W-2 2025.pdf", "w2", 2025, "2026-02-01",
                       R"([{"label":"Wages","value":"1"}])", "Wages 1", bytes("%PDF-1.7 body")});
  ASSERT_TRUE(info.has_value()) << info.error().text();
  // The id is taken from the result itself, so this checks the other fields: 13 is the byte count
  // of "%PDF-1.7 body" (8 + 1 + 4).
  EXPECT_EQ(*info, (DocumentInfo{info->id, "W-2 2025.pdf", "w2", 2025, "2026-02-01", 13,
                                 R"([{"label":"Wages","value":"1"}])", true}));

  auto stored = name_and_content(db_, info->id);
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->name, "W-2 2025.pdf");
  EXPECT_EQ((*stored)->content, bytes("%PDF-1.7 body"));
  EXPECT_EQ(body(db_, info->id).value_or(std::nullopt), "Wages 1");
  // Only one document is stored, so the next id is free: a missing document is a successful answer
  // without a value, not an error.
  EXPECT_EQ(name_and_content(db_, info->id + 1).value().has_value(), false);
  EXPECT_EQ(body(db_, info->id + 1).value_or("?"), std::nullopt);

  // Zero bytes, and bodies of nothing but spaces, have no text.
  struct Case {
    const char* body;
    bool has_text;
  };
  for (const Case& c : {Case{"", false}, Case{"   ", false}, Case{" x ", true}}) {
    auto empty = insert(
        db_, NewDocument{"empty.txt", "other", std::nullopt, "2026-02-02", "[]", c.body, Blob{}});
    ASSERT_TRUE(empty.has_value()) << empty.error().text();
    EXPECT_EQ(empty->size, 0);
    EXPECT_EQ(empty->year, std::nullopt);
    EXPECT_EQ(empty->has_text, c.has_text) << '"' << c.body << '"';
  }
}

TEST_F(DocumentsTest, InsertDroppedByATriggerIsAnError) {
  store("first.pdf", "bill", "2026-01-01", "");
  // RAISE(IGNORE) drops the row without an engine error, so the insert has to notice by itself
  // that nothing was written. The id of first.pdf is still the connection's last inserted one at
  // that point.
  ASSERT_TRUE(db_.execute_batch("CREATE TEMP TRIGGER drop_all BEFORE INSERT ON document "
                                "BEGIN SELECT RAISE(IGNORE); END")
                  .has_value());
  auto info = insert(
      db_, NewDocument{"second.pdf", "bill", std::nullopt, "2026-01-02", "[]", "", bytes("x")});
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().kind, DbError::Kind::Invalid);
}

TEST_F(DocumentsTest, Search) {
  store("older.pdf", "receipt", "2026-01-05", "Total 50off today");
  // "W-2" finds this one by its kind alone, as the name has no hyphen; scan.pdf is found by its
  // body.
  store("W2 employer.pdf", "w-2 form", "2026-02-01", "");
  store("scan.pdf", "other", "2026-02-01", "copy of w-2 for 2025");
  store("bill.pdf", "bill", "2026-03-01", "electricity");
  // Stored last but with the earliest day, so it shows that the day outranks the order of storing.
  // The query "a_b" loses its underscore and looks for "ab", which this name doesn't hold.
  store("a_b.pdf", "other", "2026-01-01", "");

  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      // The wildcards are dropped, so "50%_off" looks for "50off".
      {"50%_off", {"older.pdf"}},
      // Blank, or wildcards only: everything, newest day first, then the later stored.
      {"   ", {"bill.pdf", "scan.pdf", "W2 employer.pdf", "older.pdf", "a_b.pdf"}},
      {"%_%", {"bill.pdf", "scan.pdf", "W2 employer.pdf", "older.pdf", "a_b.pdf"}},
      // Kind and body are searched as well as the name, ASCII case ignored.
      {"W-2", {"scan.pdf", "W2 employer.pdf"}},
      {"  ELECTRIC ", {"bill.pdf"}},
      {"a_b", {}},
      {"nothing like it", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.query), c.names) << '"' << c.query << '"';
}

TEST_F(DocumentsTest, IdenticalAndSameContent) {
  const std::int64_t first = store("stmt.pdf", "statement", "2026-01-01", "", "bytes-1");
  const std::int64_t copy = store("renamed.pdf", "statement", "2026-01-02", "", "bytes-1");
  store("stmt.pdf", "statement", "2026-01-03", "", "bytes-2");
  store("stmt.pdf", "statement", "2026-01-04", "", "bytes-1");  // a later identical copy
  // Two failed stores would both give 0, and the checks below could no longer tell the copies
  // apart.
  ASSERT_NE(first, copy);

  // Name and bytes must both agree. Two documents fit here, and the one stored first is the
  // answer.
  EXPECT_EQ(find_identical(db_, "stmt.pdf", bytes("bytes-1")).value_or(std::nullopt), first);
  EXPECT_EQ(find_identical(db_, "renamed.pdf", bytes("bytes-1")).value_or(std::nullopt), copy);
  EXPECT_EQ(find_identical(db_, "other.pdf", bytes("bytes-1")).value_or(42), std::nullopt);
  // The name plays no part here: three documents hold these bytes, under two names, and the first
  // stored is given.
  EXPECT_EQ(find_by_content(db_, bytes("bytes-1")).value_or(std::nullopt), first);
  EXPECT_EQ(find_by_content(db_, bytes("bytes-3")).value_or(42), std::nullopt);
}

TEST_F(DocumentsTest, WritesToMissingDocumentsAnswerNo) {
  const std::int64_t id = store("bill.pdf", "bill", "2026-01-01", "");
  EXPECT_EQ(rename(db_, id, "power bill.pdf").value_or(false), true);
  EXPECT_EQ(found("power"), std::vector<std::string>{"power bill.pdf"});

  auto updated = update_fields(db_, id, "utility", 2025, R"(["a"])", "kWh");
  ASSERT_TRUE(updated.has_value());
  ASSERT_TRUE(updated->has_value());
  EXPECT_EQ((*updated)->kind, "utility");
  EXPECT_EQ((*updated)->year, 2025);
  EXPECT_EQ((*updated)->fields, R"(["a"])");
  // The document was stored with an empty body, so the text can only come from the update's "kWh".
  EXPECT_TRUE((*updated)->has_text);

  EXPECT_EQ(delete_document(db_, id).value_or(false), true);
  EXPECT_EQ(delete_document(db_, id).value_or(true), false);
  EXPECT_EQ(rename(db_, id, "x").value_or(true), false);
  EXPECT_EQ(update_fields(db_, id, "bill", std::nullopt, "[]", "").value_or(DocumentInfo{}),
            std::nullopt);
  // The refused update must not have created a row either.
  EXPECT_EQ(
      db_.query_row("SELECT count(*) FROM document", {}, [](const Row& r) { return r.int64(0); })
          .value_or(-1),
      0);
}

TEST_F(DocumentsTest, ReceiptLinks) {
  const std::int64_t receipt = store("receipt.jpg", "receipt", "2026-01-01", "");
  const std::int64_t bill = store("bill.pdf", "bill", "2026-01-01", "");
  const std::int64_t lunch = line();
  const std::int64_t dinner = line();

  ASSERT_TRUE(link_receipt(db_, receipt, lunch).has_value());
  ASSERT_TRUE(link_receipt(db_, receipt, dinner).has_value());  // moves the link
  ASSERT_TRUE(link_receipt(db_, bill, dinner).has_value());
  // A document has one link at most, but a line can have several documents.
  EXPECT_THAT(receipt_links(db_).value_or(std::vector<ReceiptLink>{}),
              ElementsAre(ReceiptLink{receipt, dinner}, ReceiptLink{bill, dinner}));

  // An id that no line has is refused with the engine's kind of error, not with NotFound.
  auto missing_line = link_receipt(db_, receipt, dinner + 100);
  ASSERT_FALSE(missing_line.has_value());
  EXPECT_EQ(missing_line.error().kind, DbError::Kind::Sqlite);
  EXPECT_FALSE(link_receipt(db_, bill + 100, lunch).has_value());

  EXPECT_EQ(unlink_receipt(db_, bill).value_or(false), true);
  EXPECT_EQ(unlink_receipt(db_, bill).value_or(true), false);

  // The link goes with its line, and with its document.
  ASSERT_TRUE(db_.execute("DELETE FROM txn WHERE id = ?1", {dinner}).has_value());
  // By now only the receipt is linked to this line, the bill having been unlinked above.
  EXPECT_THAT(receipt_links(db_).value_or(std::vector<ReceiptLink>{{0, 0}}), ElementsAre());
  ASSERT_TRUE(link_receipt(db_, bill, lunch).has_value());
  EXPECT_EQ(delete_document(db_, bill).value_or(false), true);
  EXPECT_THAT(receipt_links(db_).value_or(std::vector<ReceiptLink>{{0, 0}}), ElementsAre());
}

}  // namespace
}  // namespace fin_db::documents
