// Filing one document: the bank-download road, the document road into the vault and the
// library, and the account a filed statement is imported into.

#include "fin_app/filing/filing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/transactions.h"
#include "fin_app/dates.h"
#include "fin_app/filing/filing_json.h"
#include "fin_app/filing/library.h"
#include "fin_app/filing/receipts.h"
#include "fin_app/filing/vault.h"
#include "fin_app/filing/vault_test_support.h"
#include "fin_core/test_folder.h"
#include "fin_db/documents.h"
#include "fin_ingest/pdf_test_support.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using Bytes = std::vector<std::uint8_t>;
using fin_core::testing::files_under;
using fin_core::testing::TestFolder;
using fin_ingest::testing::bytes_of;
using fin_ingest::testing::text_pdf;

// Holds one account and one line of -4.50 on 2026-03-02. The account becomes River Bank 6789, from
// ORG and the last four digits of ACCTID. Values have no closing tags of their own and end at the
// next tag.
constexpr std::string_view kOfx =
    "OFXHEADER:100\n<OFX><SIGNONMSGSRSV1><FI><ORG>River Bank</FI></SIGNONMSGSRSV1>"
    "<BANKMSGSRSV1><STMTRS><BANKACCTFROM><ACCTID>000123456789<ACCTTYPE>SAVINGS</BANKACCTFROM>"
    "<BANKTRANLIST><STMTTRN><TRNAMT>-4.50<DTPOSTED>20260302<NAME>COFFEE</STMTTRN>"
    "</BANKTRANLIST></STMTRS></BANKMSGSRSV1></OFX>";
constexpr std::string_view kCsv = "Date,Description,Amount\n2026-02-02,CORNER SHOP,-12.00\n";

// The sample documents are built once and returned by reference. The same bytes come back on each
// call, which the duplicate checks need, and they outlive the Case tables that hold references to
// them.
const Bytes& bill_pdf() {
  static const Bytes pdf = text_pdf({"City Power", "Statement date: 2026-03-01",
                                     "Payment Due Date: 2026-03-20", "Amount Due: $84.10"});
  return pdf;
}
// The running balances add up: 50.00 - 8.10 = 41.90 and 41.90 + 20.00 = 61.90, the ending balance.
// The lines give month and day, and the year stands only in the heading.
const Bytes& statement_pdf() {
  static const Bytes pdf = text_pdf({"Paper Savings, January 2026", "Beginning Balance 50.00",
                                     "01/05 GARDEN CENTRE 8.10 41.90",
                                     "01/09 TRANSFER IN 20.00 61.90", "Ending Balance 61.90"});
  return pdf;
}
const Bytes& receipt_pdf() {
  static const Bytes pdf =
      text_pdf({"Corner Cafe", "2026-03-10", "Subtotal 40.00", "Total 42.17", "Thank you"});
  return pdf;
}
const Bytes& w2_pdf() {
  static const Bytes pdf = text_pdf({"Form W-2 Wage and Tax Statement 2024", "Employer: Acme Co",
                                     "Wages, tips, other compensation 52,000.00"});
  return pdf;
}
const Bytes& paystub_pdf() {
  static const Bytes pdf =
      text_pdf({"Acme Co", "Pay date 2026-02-27", "Gross pay 3,000.00", "Net pay 2,250.00"});
  return pdf;
}
// Carries no date, amount or wording of another kind, so it falls through to Document and the
// Undated folder.
const Bytes& letter_pdf() {
  static const Bytes pdf =
      text_pdf({"Dear neighbour,", "the garden meeting is on Tuesday evening.", "Regards"});
  return pdf;
}

class FilingTest : public AppTest {
 protected:
  void SetUp() override { app.with_library_folder(library.path()); }

  // Unwraps both layers of file_one_document: the expected carries a refusal or failure, and the
  // optional inside is empty when the document was passed over as not financial. Either case fails
  // the test and returns an empty FiledDocument, so later checks run without touching a missing
  // value.
  FiledDocument file(std::string_view name, std::span<const std::uint8_t> bytes,
                     bool only_financial = false) {
    auto filed = app.file_one_document(name, bytes, only_financial);
    EXPECT_TRUE(filed.has_value()) << filed.error();
    EXPECT_TRUE(filed && filed->has_value()) << "nothing was filed";
    return filed && *filed ? **filed : FiledDocument{};
  }
  // Returns the error text, or a marker that matches no expected message, so a document filed by
  // mistake shows up in the comparison.
  std::string refusal(std::string_view name, std::span<const std::uint8_t> bytes) {
    auto filed = app.file_one_document(name, bytes, false);
    return filed ? std::string("<filed>") : filed.error();
  }
  std::size_t vault_size() { return app.vault_list("").value().size(); }

  TestFolder library;
};

TEST_F(FilingTest, SizeLimitsAndTheGivenName) {
  // One byte over the limit, so that big is refused while its first kMaxDocumentBytes bytes are
  // accepted below: the limit itself is allowed.
  const SparseBytes sparse(kMaxDocumentBytes + 1);
  const std::span<const std::uint8_t> big = sparse.bytes();
  ASSERT_EQ(big.size(), kMaxDocumentBytes + 1);
  app.with_library_folder(std::nullopt);
  EXPECT_EQ(refusal("big.bin", big), "That file is over 25 MB.");
  EXPECT_EQ(refusal("empty.pdf", Bytes{}), "That file is empty.");
  const FiledDocument at_limit = file("limit.bin", big.first(kMaxDocumentBytes));
  EXPECT_EQ(at_limit.kind, "Document");
  EXPECT_FALSE(at_limit.filed_as.has_value());  // no library folder: not an error

  // Trimmed, the extension in any case; only the last part of a path is ever used.
  app.with_library_folder(library.path());
  const FiledDocument scan = file(" scan.PDF ", letter_pdf());
  EXPECT_EQ(scan.original, "scan.PDF");
  EXPECT_EQ(scan.name, "scan.pdf");
  EXPECT_EQ(scan.filed_as, "Other/Undated/scan.pdf");
  // Needs a document of its own: letter_pdf was filed just above, and the same bytes again would
  // be a duplicate with no path.
  const FiledDocument escaped =
      file("../../elsewhere/x.pdf", text_pdf({"A note to self", "buy stamps"}));
  EXPECT_EQ(escaped.original, "x.pdf");
  EXPECT_EQ(escaped.filed_as, "Other/Undated/x.pdf");
  // A backslash separates path parts as well, even where the system would allow it in a file name.
  const FiledDocument windows = file("C:\\Users\\me\\w2.pdf", w2_pdf());
  EXPECT_EQ(windows.original, "w2.pdf");
  for (const std::string& filed : files_under(library.path())) {
    EXPECT_EQ(filed.find(".."), std::string::npos) << filed;
  }
  EXPECT_FALSE(fs::exists(library.path().parent_path() / "elsewhere"));
}

TEST_F(FilingTest, BankDownloadsGoThroughTheFileImport) {
  // Imported before through the import screens: a duplicate, nothing imported again.
  ASSERT_TRUE(app.import_file("feb.csv", bytes_of(kCsv), "Everyday", "checking").has_value());
  const FiledDocument again = file("feb.csv", bytes_of(kCsv));
  EXPECT_TRUE(again.duplicate);
  EXPECT_EQ(again.kind, "Bank statement");
  EXPECT_FALSE(again.imported.has_value());

  const std::string other_csv = "Date,Description,Amount\n2026-02-03,BAKERY,-3.00\n";
  EXPECT_EQ(refusal("other.CSV", bytes_of(other_csv)),
            "A CSV file doesn't say which account it's from. Add it on the Documents page, where "
            "you pick the account, or set an account for CSV files on a watched folder.");

  const FiledDocument ofx = file("download.qfx", bytes_of(kOfx));
  EXPECT_FALSE(ofx.duplicate);
  ASSERT_TRUE(ofx.imported.has_value());
  EXPECT_EQ(ofx.imported->account, "River Bank 6789");
  EXPECT_EQ(ofx.imported->added, 1u);
  ASSERT_TRUE(ofx.filed_as.has_value());
  EXPECT_EQ(ofx.name, fs::path(*ofx.filed_as).filename().string());
  EXPECT_FALSE(ofx.document_id.has_value());
  EXPECT_EQ(vault_size(), 0u);  // a bank download is never put in the vault
  EXPECT_TRUE(file("download.qfx", bytes_of(kOfx)).duplicate);
}

TEST_F(FilingTest, EachKindIsStoredAndCopiedWhereItBelongs) {
  const std::int64_t account = add_account("Everyday");
  // The payments stand in the books before the documents are filed, and filing alone makes the
  // links checked below. Amounts are cents with money out negative: -4217 pays the receipt's total
  // of 42.17 and -8410 the bill's 84.10.
  const std::int64_t cafe_line = add_line(account, "2026-03-10", -4217, "CORNER CAFE");
  const std::int64_t power_line = add_line(account, "2026-03-05", -8410, "CITY POWER");
  struct Case {
    std::string name;
    const Bytes& bytes;
    std::string kind;
    std::string filed_as;
  };
  // Paths are built from what the text says. The bill takes its statement date, 2026-03-01, and
  // not the due date; the tax form has a year alone; the statement takes its last line's date,
  // 2026-01-09; and the undated letter keeps the name it came with.
  const Case cases[] = {
      {"power.pdf", bill_pdf(), "Bill", "Bills/City Power/2026/2026-03-01 City Power bill.pdf"},
      {"cafe.pdf", receipt_pdf(), "Receipt", "Receipts/2026/2026-03-10 Corner Cafe receipt.pdf"},
      {"stub.pdf", paystub_pdf(), "Paystub", "Paystubs/2026/2026-02-27 Acme paystub.pdf"},
      {"w2.pdf", w2_pdf(), "W-2", "Tax/2024/2024 W-2.pdf"},
      // No biller read off the statement: a new account named for the scan.
      {"savings.pdf", statement_pdf(), "Bank statement",
       "Statements/Scanned Savings/2026/2026-01-09 Scanned Savings statement.pdf"},
      {"letter.pdf", letter_pdf(), "Document", "Other/Undated/letter.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FiledDocument filed = file(c.name, c.bytes);
    EXPECT_EQ(filed.original, c.name);
    EXPECT_EQ(filed.kind, c.kind);
    EXPECT_EQ(filed.filed_as, c.filed_as);
    EXPECT_EQ(filed.name, fs::path(c.filed_as).filename().string());
    EXPECT_TRUE(fs::is_regular_file(library / c.filed_as));
    ASSERT_TRUE(filed.document_id.has_value());
    const auto stored = fin_db::documents::name_and_content(app.db(), *filed.document_id).value();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, filed.name);
    EXPECT_EQ(stored->content, c.bytes);
  }
  // The statement's lines were imported and its file remembered; the receipt and the bill were
  // linked with their payments.
  const auto imported = file("savings again.pdf", statement_pdf());
  // The other file name makes no difference: the repeat is recognised by its content.
  EXPECT_TRUE(imported.duplicate);
  EXPECT_TRUE(app.is_already_imported(statement_pdf()));
  const auto links = fin_db::documents::receipt_links(app.db()).value();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].txn_id, power_line);
  EXPECT_EQ(links[1].txn_id, cafe_line);

  // Filed twice: the duplicate names the first row, with no kind and no copy.
  const FiledDocument twice = file("power (copy).pdf", bill_pdf());
  EXPECT_TRUE(twice.duplicate);
  EXPECT_EQ(twice.kind, "");
  EXPECT_FALSE(twice.filed_as.has_value());
  EXPECT_EQ(twice.document_id, app.vault_list("power").value().front().id);
  EXPECT_EQ(vault_size(), 6u);
}

TEST_F(FilingTest, StatementsWithoutLinesAreFiledWithANote) {
  // A scan: no text layer, its recognised text a statement whose lines can't be read.
  app.set_text_recognizer(std::make_shared<FakeRecognizer>(
      "First Bank\nStatement period 01/01/2026 - 01/31/2026\nBeginning balance $1,000.00\n"
      "Ending balance $1,250.00\n"));
  const FiledDocument scan = file("scan.jpg", tiny_jpeg());
  EXPECT_EQ(scan.kind, "Bank statement");
  EXPECT_FALSE(scan.imported.has_value());
  EXPECT_EQ(scan.note,
            "No transactions could be read from this statement. It's filed; import the bank's "
            "download for its transactions.");
  ASSERT_TRUE(scan.document_id.has_value());
  ASSERT_TRUE(scan.filed_as.has_value());
  EXPECT_TRUE(fs::is_regular_file(library / *scan.filed_as));
  // The text names First Bank but gives no account type or number; the type then comes out as
  // Checking, which makes the folder First Bank Checking.
  EXPECT_EQ(scan.filed_as->rfind("Statements/First Bank Checking/", 0), 0u) << *scan.filed_as;
  // Nothing was imported, so the file is not remembered as imported; the vault row and the library
  // copy stand regardless.
  EXPECT_FALSE(app.is_already_imported(tiny_jpeg()));
}

TEST_F(FilingTest, OnlyFinancialDocumentsLeavesTheRestUntouched) {
  // Calls the app directly because file() would treat an empty result as a failure.
  auto skipped = app.file_one_document("letter.pdf", letter_pdf(), true);
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  EXPECT_FALSE(skipped->has_value());
  EXPECT_EQ(vault_size(), 0u);
  EXPECT_TRUE(files_under(library.path()).empty());

  const std::int64_t account = add_account("Everyday");
  // Same amount and day as the receipt, 42.17 on 2026-03-10, so the pair can be linked.
  const std::int64_t line = add_line(account, "2026-03-10", -4217, "CORNER CAFE");
  const FiledDocument receipt = file("cafe.pdf", receipt_pdf(), true);
  EXPECT_EQ(receipt.kind, "Receipt");
  const auto matches = app.match_receipts().value();
  ASSERT_EQ(matches.items.size(), 1u);
  EXPECT_EQ(matches.items[0].status, "linked");
  EXPECT_EQ(matches.items[0].linked->id, line);
}

// A failed library copy keeps the vault row; a retry while the copy is missing makes it, without
// a second vault row or a second import, and only a retry after that is a duplicate.
TEST_F(FilingTest, AFailedLibraryCopyIsMadeOnTheRetry) {
  struct Case {
    std::string name;
    const Bytes& bytes;
    std::string folder;  // a regular file stands where this folder must go
    std::string filed_as;
  };
  const Case cases[] = {
      {"cafe.pdf", receipt_pdf(), "Receipts", "Receipts/2026/2026-03-10 Corner Cafe receipt.pdf"},
      {"savings.pdf", statement_pdf(), "Statements",
       "Statements/Scanned Savings/2026/2026-01-09 Scanned Savings statement.pdf"},
  };
  // The rows expected in the vault over the loop: one more per case, made by the first, failing
  // attempt.
  std::size_t rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A regular file with the folder's name makes creating the folders beneath it fail, which
    // breaks the library copy but not the vault row.
    fin_core::testing::write_file(library / c.folder, "in the way");
    const auto failed = app.file_one_document(c.name, c.bytes, false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(
        failed.error().rfind("It's in the vault, but filing it in the Vantry folder failed: ", 0),
        0u)
        << failed.error();
    EXPECT_EQ(vault_size(), ++rows);
    // Taken after the failure and before the retry: equal counts afterwards show that the retry
    // imported no statement line twice.
    const auto lines = app.all_transactions("2000-01-01", "2099-12-31").value().size();

    fs::remove(library / c.folder);
    const FiledDocument retry = file(c.name, c.bytes);
    // The retry is reported as filed and not as a duplicate because it still had the copy to make.
    EXPECT_FALSE(retry.duplicate);
    EXPECT_EQ(retry.filed_as, c.filed_as);
    EXPECT_TRUE(fs::is_regular_file(library / c.filed_as));
    EXPECT_EQ(vault_size(), rows);
    EXPECT_EQ(app.all_transactions("2000-01-01", "2099-12-31").value().size(), lines);

    // With both the vault row and the copy in place there is nothing left to do, so the answer is
    // a duplicate that names the same row and gives no path.
    const FiledDocument again = file(c.name, c.bytes);
    EXPECT_TRUE(again.duplicate);
    EXPECT_EQ(again.document_id, retry.document_id);
    EXPECT_FALSE(again.filed_as.has_value());
  }
}

TEST(ParseOptionalDay, KnownDayFirstThenTheText) {
  // A known day wins even when the text beside it is no day at all.
  const Day known = fin_core::parse_day("2026-01-31").value();
  EXPECT_EQ(parse_optional_day(known, "not a day"), known);
  // Spaces around the text are ignored; 30 February is no day and gives nothing instead of rolling
  // into March.
  EXPECT_EQ(parse_optional_day(std::nullopt, " 2026-02-28 "), fin_core::parse_day("2026-02-28"));
  EXPECT_EQ(parse_optional_day(std::nullopt, "2026-02-30"), std::nullopt);
  EXPECT_EQ(parse_optional_day(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(FilingTest, StatementAccountNames) {
  // The names are chosen to clash: two begin with First Bank, two with Harbor, and two end in
  // 5555, while 1234 ends just one.
  add_account("First Bank Checking 1234");
  add_account("First Bank Credit card 5555");
  add_account("Harbor Credit Union Savings");
  add_account("Harbor Savings 5555");
  struct Case {
    std::string institution;
    std::optional<std::string> last4;
    std::string type_word;
    std::string name;
  };
  // A single account with the last four digits wins, whatever the institution; otherwise a single
  // one by name does, ignoring case. When neither settles it, the name is built from institution,
  // type and digits: Harbor with 5555 fits two accounts each way and becomes Harbor Credit card
  // 5555. A missing institution becomes Scanned.
  const Case cases[] = {
      {"Unknown Bank", "1234", "Checking", "First Bank Checking 1234"},  // one by last four
      {"harbor credit union", std::nullopt, "Savings", "Harbor Credit Union Savings"},
      {"First Bank", "9876", "Credit card", "First Bank Credit card 9876"},  // two by name
      {"", std::nullopt, "Credit card", "Scanned Credit card"},
      {"Harbor", "5555", "Credit card", "Harbor Credit card 5555"},  // two by each
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.statement_account_name(c.institution, c.last4, c.type_word), c.name)
        << c.institution;
  }
}

}  // namespace
}  // namespace fin_app
