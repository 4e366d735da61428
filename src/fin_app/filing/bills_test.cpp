/*
 * Exercises bill matching, its JSON form, the date windows, biller renaming and the library store
 * underneath it. BillsTest adds documents and ledger lines to a test app and runs the matcher over
 * them; RenameBillerTest builds on it with a library folder on disk, so records and files can be
 * checked together. Expected orders rest on document ids rising as documents are added, which
 * makes the sequence of add_document calls part of each scenario. Several tests also run the
 * matcher again to see what the previous step left stored.
 */
#include "fin_app/filing/bills.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/bills_json.h"
#include "fin_app/filing/library_files.h"
#include "fin_core/test_folder.h"
#include "fin_db/documents.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using namespace test_support;
namespace fs = std::filesystem;
using fin_core::testing::TestFolder;

class BillsTest : public AppTest {
 protected:
  std::int64_t add_document(std::string name, std::string kind, std::string body) {
    fin_db::documents::NewDocument doc;
    doc.name = std::move(name);
    doc.kind = std::move(kind);
    doc.added = "2026-03-01";
    doc.body = std::move(body);
    // Four placeholder bytes are enough, because matching and renaming read the body text and
    // never this content.
    doc.content = {'%', 'P', 'D', 'F'};
    auto stored = fin_db::documents::insert(app.db(), doc);
    EXPECT_TRUE(stored.has_value());
    // Zero stands in after a failed insert, so the test goes on with the failure already recorded.
    return stored ? stored->id : 0;
  }
  BillMatches match() {
    auto result = app.match_bills();
    // The message is evaluated only when the check fails, so error() is not called on a successful
    // result.
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(BillMatches{});
  }
  std::string name_of(std::int64_t id) {
    // Works only for a document that exists: value() throws on a failed lookup, and the result is
    // then dereferenced unchecked.
    return fin_db::documents::name_and_content(app.db(), id).value()->name;
  }
  // Keeps the candidates' order, so comparing with a list checks the ranking as well as the
  // members.
  static std::vector<std::int64_t> candidate_ids(const BillMatch& bill) {
    std::vector<std::int64_t> ids;
    for (const auto& c : bill.candidates) ids.push_back(c.id);
    return ids;
  }
};

TEST_F(BillsTest, MatchesBillsWithPayments) {
  const auto a = add_account("Checking");
  // Paid by itself: one exact payment to the biller 12 days after the statement.
  const auto water = add_document("water.pdf", "Bill",
                                  "Seattle Public Utilities\nStatement date: 2026-02-01\n"
                                  "Amount due: $84.10\n");
  // With no due day the window is 2026-02-01 to 2026-03-18. The power payments below are also
  // $84.10 but fall in January, which leaves this line as the only candidate.
  const auto water_paid = add_line(a, "2026-02-13", -8410, "SEATTLE PUBLIC UTILITIES");
  // Two exact payments: suggested, the one nearer the due day first.
  const auto power = add_document("power.pdf", "Bill",
                                  "Puget Sound Energy\nBill date: 2026-01-05\n"
                                  "Due date: 2026-01-25\nTotal amount due $84.10\n");
  const auto power_far = add_line(a, "2026-01-06", -8410, "PUGET SOUND ENERGY");
  // The power window ends on 2026-02-04, ten days after the due day, so the water payment of
  // 2026-02-13 stays out. Ranking has to reverse the ledger order here: this line is 1 day from
  // the due day, the other 19.
  const auto power_near = add_line(a, "2026-01-24", -8410, "PUGET SOUND ENERGY");
  // One exact payment to someone else: suggested, never linked.
  const auto phone =
      add_document("phone.pdf", "Bill", "Verizon\nStatement date: 2025-12-01\nAmount due $45.00\n");
  // The amount alone makes this a candidate, but the payee is not Verizon, so the match is not
  // sure enough to link.
  const auto phone_other = add_line(a, "2025-12-10", -4500, "CORNER GROCERY");
  // A card statement: payments to the issuer of any amount are candidates, never auto-linked.
  const auto card = add_document("card.pdf", "Credit card statement",
                                 "Capital One\nStatement date: 2025-11-01\n"
                                 "Payment due date: 2025-11-25\nNew balance $500.00\n");
  // $120.00 is not the $500.00 balance; the line qualifies because it went to the card issuer
  // inside the window of 2025-11-01 to 2025-12-05.
  const auto card_pay = add_line(a, "2025-11-20", -12000, "CAPITAL ONE MOBILE PMT");
  // Inside the same window, but neither the exact balance nor paid to the issuer.
  add_line(a, "2025-11-21", -40000, "SOMEONE ELSE");
  // Overdue, and one without any dates.
  const auto late = add_document("late.pdf", "Bill", "GEICO\nDue date: 2026-03-05\n");
  const auto undated = add_document("undated.pdf", "Bill", "Nameless\nAmount due $9.99\n");
  // Amount and payee both fit the undated bill, yet without a date there is no window and so no
  // search for payments.
  add_line(a, "2026-03-01", -999, "NAMELESS");
  // A payment already linked to a receipt is never a candidate.
  const auto gas =
      add_document("gas.pdf", "Bill", "Avista\nStatement date: 2026-03-01\nAmount due $30.00\n");
  const auto receipt = add_document("receipt.jpg", "Receipt", "Avista");
  // Right amount, right payee and inside the window: only the receipt's link keeps this from being
  // linked to the gas bill.
  const auto gas_line = add_line(a, "2026-03-02", -3000, "AVISTA");
  ASSERT_TRUE(app.link_receipt(receipt, gas_line).has_value());
  // Neither a bill nor a card statement.
  add_document("w2.pdf", "W-2", "Amount due $84.10");

  const BillMatches first = match();
  EXPECT_EQ(first.auto_linked, 1u);
  // Nine documents were added; the receipt and the W-2 are filtered out by kind.
  ASSERT_EQ(first.bills.size(), 7u);
  std::vector<std::int64_t> ids;
  for (const auto& b : first.bills) ids.push_back(b.document_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{water, power, phone, card, late, undated, gas}));

  EXPECT_EQ(first.bills[0].status, "paid");
  EXPECT_EQ(first.bills[0].paid,
            (TxnCandidate{water_paid, "2026-02-13", "SEATTLE PUBLIC UTILITIES", -8410}));
  EXPECT_TRUE(first.bills[0].candidates.empty());
  EXPECT_EQ(first.bills[1].status, "suggested");
  EXPECT_EQ(candidate_ids(first.bills[1]), (std::vector<std::int64_t>{power_near, power_far}));
  EXPECT_EQ(first.bills[2].status, "suggested");
  EXPECT_EQ(candidate_ids(first.bills[2]), (std::vector<std::int64_t>{phone_other}));
  EXPECT_EQ(first.bills[3].status, "suggested");
  EXPECT_EQ(first.bills[3].service, "Credit card");
  EXPECT_EQ(candidate_ids(first.bills[3]), (std::vector<std::int64_t>{card_pay}));
  EXPECT_EQ(first.bills[4].status, "overdue");
  // Without a due day a bill can never turn overdue.
  EXPECT_EQ(first.bills[5].status, "due");
  EXPECT_TRUE(first.bills[5].candidates.empty());
  EXPECT_EQ(first.bills[6].status, "due");  // its only payment belongs to the receipt

  // The link stands: the next run reports it without linking again.
  const BillMatches second = match();
  // The link written by the first run sends the water bill down the already-paid path, which does
  // not count as linking.
  EXPECT_EQ(second.auto_linked, 0u);
  EXPECT_EQ(second.bills[0].status, "paid");
  EXPECT_EQ(second.bills[0].paid->id, water_paid);

  // Unlinked by hand, it is linked again on the next run; linked by hand to another line, the
  // bill is paid by that line.
  ASSERT_TRUE(app.unlink_bill(water).has_value());
  EXPECT_EQ(match().auto_linked, 1u);
  ASSERT_TRUE(app.link_bill(phone, phone_other).has_value());
  // A link made by hand is accepted even though the payee differs from the biller.
  EXPECT_EQ(match().bills[2].paid->id, phone_other);
  EXPECT_EQ(app.link_bill(phone, 999999).error(), "not found: transaction 999999");
}

TEST_F(BillsTest, ReplyFormAndDisplayNames) {
  add_document("late.pdf", "Bill", "GEICO\nDue date: 2026-03-05\nPolicy number 12\n");
  // The key is in lower case while the bill prints GEICO, so this also checks that the lookup
  // ignores case.
  put_setting("biller_names", R"({"geico":"Car insurance co"})");
  // Compared as one whole string, which pins the key order and the nulls written for absent
  // values. The document id is 1 because it is the first one added.
  EXPECT_EQ(fin_json::json_to_text(match()),
            R"({"autoLinked":0,"bills":[{"documentId":1,"name":"late.pdf","kind":"Bill",)"
            R"("biller":"Car insurance co","service":"Insurance","statementDate":null,)"
            R"("dueDate":"2026-03-05","amountDueCents":null,"minimumDueCents":null,)"
            R"("last4":null,"status":"overdue","paid":null,"candidates":[]}]})");
  put_setting("biller_names", "[1,2]");  // not such an object: no names
  EXPECT_EQ(app.biller_names().value(), BillerNames{});
  // With no usable names the biller shows as read from the bill, and the matching run itself does
  // not fail.
  EXPECT_EQ(match().bills[0].biller, "GEICO");
}

TEST(BillSteps, WindowsAndFileNames) {
  using fin_ingest::bill::BillFacts;
  // value() throws on a day that does not parse, so a mistyped literal stops the test instead of
  // passing as an empty date.
  const auto d = [](std::string_view t) { return fin_core::parse_day(t).value(); };
  BillFacts both;
  both.statement_date = d("2026-01-05");
  both.due_date = d("2026-01-25");
  // Day arithmetic has to cross the month end: 2026-01-25 plus 10 days is 2026-02-04.
  EXPECT_EQ(bills::match_window(both), (bills::DayWindow{d("2026-01-05"), d("2026-02-04")}));
  BillFacts statement_only;
  statement_only.statement_date = d("2026-01-05");
  EXPECT_EQ(bills::match_window(statement_only),
            (bills::DayWindow{d("2026-01-05"), d("2026-02-19")}));
  BillFacts due_only;
  due_only.due_date = d("2026-03-05");
  // Counting 35 days back from 2026-03-05 takes 5 days to 02-28, 28 more to 01-31 and 2 more to
  // 01-29. The call goes through bill_date_window, so that wrapper is covered too.
  EXPECT_EQ(bill_date_window(due_only), (bills::DayWindow{d("2026-01-29"), d("2026-03-15")}));
  EXPECT_EQ(bills::match_window(BillFacts{}), std::nullopt);

  BillFacts electric;
  electric.service = "Electric";
  // Each pair is a file name and the biller expected from it, all read with the service Electric.
  // "Electric Co Electric" shows that only a service word after a space is cut, and "bill (power)"
  // that a name without a biller gives an empty string.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"2025-04-02 City Power Electric bill 5678.pdf", "City Power"},
      {"2025-04-02 bill (power).pdf", ""},
      {"2025-04-02 Electric Co Electric bill.pdf", "Electric Co"},
      {"City Power.pdf", "Power"},  // no date: the first word goes as if it were one
      {"2025-04-02  Spaced  .pdf", "Spaced"},
      {"", ""},
  };
  for (const auto& [file, biller] : names) {
    EXPECT_EQ(bills::biller_in_file_name(file, electric), biller) << file;
  }
}

// Adds a library folder on disk to the matching fixture, for tests where a rename has to move
// files along with the records.
class RenameBillerTest : public BillsTest {
 protected:
  void SetUp() override {
    // An empty path would turn the library into a relative folder in the working directory. A
    // fatal failure in SetUp also keeps the test body from running.
    ASSERT_FALSE(folder.path().empty());
    // One level below the test folder, so a test can put a file outside the library and still
    // inside its own temporary space.
    library = folder / "Vantry";
    fs::create_directories(library);
    app.with_library_folder(library);
  }
  void put_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    fin_core::testing::write_file(path, bytes);
  }

  TestFolder folder;
  fs::path library;
};

TEST_F(RenameBillerTest, RenamesTheBillersBillsAndTheirFiles) {
  const std::string body =
      "NORTHWIND POWER CO\nElectric service\nStatement date: 2025-04-02\n"
      "Account number 555-5678\nAmount due $40.00\n";
  const std::string old_name = "2025-04-02 Northwind Power Electric bill 5678.pdf";
  const auto first = add_document(old_name, "Bill", body);
  // The folder has to be the one the rename works out from the document name and the bill's dates;
  // otherwise the file would not be found and would stay behind.
  put_file(library / "Bills/Northwind Power/2025" / old_name, "first");
  // Has no file in the library, so only its record is renamed. The upper-case extension comes out
  // as "pdf".
  const auto second = add_document("march.PDF", "Bill",
                                   "NORTHWIND POWER CO\nDue date: 2025-03-20\nAmount due $1.00\n");
  // Same text and so the same biller as the first bill; only its kind keeps it from being renamed.
  const auto card = add_document("card.pdf", "Credit card statement", body);
  const auto other = add_document("other.pdf", "Bill", "Avista\nDue date: 2025-03-20\n");
  // A file of the planned name is already there: the moved file and the record take " (2)".
  const auto third = add_document("2025-05-02 Northwind Power bill.pdf", "Bill",
                                  "NORTHWIND POWER CO\nBill date: 2025-05-02\n");
  put_file(library / "Bills/Northwind Power/2025/2025-05-02 Northwind Power bill.pdf", "third");
  // Holds different bytes under the name planned for the third bill, so the store cannot reuse it
  // and picks a free name.
  put_file(library / "Bills/North Power/2025/2025-05-02 North Power bill.pdf", "taken");

  // One character over the limit of 60. This call and the next two are refused before anything is
  // written, so the setup still holds for the real rename.
  EXPECT_EQ(app.rename_biller(first, std::string(61, 'a')).error(),
            "Enter the company's name (up to 60 letters).");
  EXPECT_EQ(app.rename_biller(first, "   ").error(),
            "Enter the company's name (up to 60 letters).");
  EXPECT_EQ(app.rename_biller(999, "North Power").error(), "That document isn't in the vault.");

  // Called with the second bill's id, yet all three bills of the biller are renamed. Cleaning
  // drops the spaces and "LLC" and turns the capitals into "North Power".
  EXPECT_EQ(app.rename_biller(second, "  NORTH POWER LLC ").value(), 3u);
  const std::string new_name = "2025-04-02 North Power Electric bill 5678.pdf";
  EXPECT_EQ(name_of(first), new_name);
  // The bill has no statement day, so the due day dates the name.
  EXPECT_EQ(name_of(second), "2025-03-20 North Power bill.pdf");
  EXPECT_EQ(name_of(card), "card.pdf");  // statements keep their names
  EXPECT_EQ(name_of(other), "other.pdf");
  EXPECT_EQ(fin_core::testing::read_file(library / "Bills/North Power/2025" / new_name), "first");
  EXPECT_EQ(name_of(third), "2025-05-02 North Power bill (2).pdf");
  EXPECT_EQ(fin_core::testing::read_file(library / "Bills/North Power/2025" / name_of(third)),
            "third");
  // The year folder held two of the moved files, so the first move could not remove it; the
  // folders go once the second file has left.
  EXPECT_FALSE(fs::exists(library / "Bills/Northwind Power"));  // emptied folders removed
  EXPECT_TRUE(fs::exists(library / "Bills"));
  // Stored under the biller as read from the bill, in lower case and without "CO".
  EXPECT_EQ(fin_db::settings::get(app.db(), "biller_names").value(),
            R"({"northwind power":"North Power"})");
  // Later bills of the biller show the new name.
  EXPECT_EQ(match().bills[0].biller, "North Power");
}

TEST_F(RenameBillerTest, ARenameOntoItsOwnCopyKeepsTheFile) {
  // The free name's stem leads the store to the bill's own file (same bytes): it is reused,
  // and must not then be deleted as the old copy.
  const std::string own = "2025-05-02 Acme bill (2).pdf";
  const auto doc = add_document(own, "Bill", "ACME\nBill date: 2025-05-02\nAmount due $1.00\n");
  put_file(library / "Bills/Acme/2025" / own, "mine");
  // The planned name is "2025-05-02 Acme bill.pdf" in the same folder, and the store answers with
  // the existing "(2)" file. The bill still counts as 1 although its name stays the same.
  EXPECT_EQ(app.rename_biller(doc, "Acme").value(), 1u);
  EXPECT_EQ(name_of(doc), own);
  EXPECT_EQ(fin_core::testing::read_file(library / "Bills/Acme/2025" / own), "mine");
}

TEST_F(RenameBillerTest, NamesFromElsewhereNeverMoveOutsideFiles) {
  // A name that arrived through sync, leading from an existing library folder to a file
  // outside the library ("Bills/Other/Undated/../../../../x bill.txt").
  put_file(folder / "x bill.txt", "keep me");
  // Shares its last path part with the document name. It would be moved if the name were merely
  // cut down to that part instead of being refused.
  put_file(library / "Bills/Other/Undated/x bill.txt", "inside");
  const auto doc = add_document("../../../../x bill.txt", "Bill", "Nameless\nAmount due $1.00\n");
  put_setting("biller_names", "{broken");

  // The odd name stops only the file move; the record is still renamed and counted.
  EXPECT_EQ(app.rename_biller(doc, "Zed").value(), 1u);
  EXPECT_EQ(fin_core::testing::read_file(folder / "x bill.txt"), "keep me");
  EXPECT_EQ(fin_core::testing::read_file(library / "Bills/Other/Undated/x bill.txt"), "inside");
  EXPECT_FALSE(fs::exists(library / "Bills/Zed"));
  // The bill has no dates, so the new name starts with the biller, and the extension comes from
  // the end of the old name.
  EXPECT_EQ(name_of(doc), "Zed bill.txt");
  // The damaged names were kept aside before the new one replaced them.
  EXPECT_EQ(fin_db::settings::get(app.db(), "biller_names.unreadable").value(), "{broken");
  EXPECT_EQ(fin_db::settings::get(app.db(), "biller_names").value(), R"({"nameless":"Zed"})");
}

TEST(LibraryFiles, StoreFile) {
  TestFolder folder;
  const std::vector<std::uint8_t> bytes = {'a', 'b'};
  EXPECT_EQ(library::store(folder.path(), bytes, "Bills/Acme/2025", "x.pdf").value(),
            "Bills/Acme/2025/x.pdf");
  // A name that differs only in case counts as taken, so the second file gets " (2)" before its
  // extension and the first one stays as it was.
  EXPECT_EQ(library::store(folder.path(), bytes, "Bills/Acme/2025", "X.PDF").value(),
            "Bills/Acme/2025/X (2).PDF");
  EXPECT_EQ(fin_core::testing::read_file(folder / "Bills/Acme/2025/x.pdf"), "ab");
  // A folder that leads out of the library and a name holding a path both give an error; the check
  // further down confirms that no "out" folder appeared beside the library.
  EXPECT_FALSE(library::store(folder.path(), bytes, "../out", "x.pdf").has_value());
  EXPECT_FALSE(library::store(folder.path(), bytes, "Bills", "../x.pdf").has_value());
  // A leading "/" does not make the folder absolute: it stays under the library.
  EXPECT_EQ(library::store(folder.path(), bytes, "/Other//2025", "x.pdf").value(),
            "Other/2025/x.pdf");
  EXPECT_FALSE(fs::exists(folder.path().parent_path() / "out"));
  EXPECT_TRUE(library::is_plain_file_name("a b.pdf"));
  // Covers the empty name, the two dot names and both kinds of separator; the streamed value tells
  // which one failed.
  for (std::string_view bad : {"", ".", "..", "a/b", "a\\b"}) {
    EXPECT_FALSE(library::is_plain_file_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace fin_app
