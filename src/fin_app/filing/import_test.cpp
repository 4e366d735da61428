// Statement import into the ledger: duplicates, reversed card signs, categories, the balance
// comparison, closed months and the change author.

#include "fin_app/filing/import.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fin_app/account_words.h"
#include "fin_app/app_test_support.h"
#include "fin_app/backup/backup.h"
#include "fin_app/backup/backup_json.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/balance_sheet.h"
#include "fin_app/books/net_worth.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/filing_json.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_ingest/pdf_test_support.h"
#include "fin_ingest/statement_file.h"
#include "fin_ingest/test_support.h"

namespace fin_app {
namespace {

using fin_ingest::testing::bytes_of;
using fin_ingest::testing::day;
using test_support::AppTest;

std::string json_of(const std::expected<ImportSummary, std::string>& result) {
  return result ? fin_json::json_to_text(*result) : "error: " + result.error();
}

// Every line of the ledger as "account day cents payee [category]", by day then id.
std::vector<std::string> ledger(const App& app) {
  std::vector<std::string> out;
  const auto txns = fin_db::ledger::txns_between(app.db(), day(1900, 1, 1), day(2999, 12, 31));
  for (const auto& t : txns.value()) {
    out.push_back(std::to_string(t.account_id) + " " + fin_core::format_day(t.day) + " " +
                  std::to_string(t.cents) + " " + t.payee +
                  (t.category ? " [" + *t.category + "]" : ""));
  }
  return out;
}

std::int64_t account_count(const App& app) {
  return app.db()
      .query_row("SELECT count(*) FROM account", {},
                 [](const fin_db::Row& r) { return r.int64(0); })
      .value();
}

constexpr std::string_view kChecking =
    "Date,Description,Amount\n"
    "2026-02-02,PAYROLL,1500.00\n"
    "2026-02-03,CORNER SHOP,-12.00\n"
    "2026-02-03,CORNER SHOP,-12.00\n";

// Charges above zero and the payment below: the issuer's view of a card account.
constexpr std::string_view kCardCsv =
    "Date,Description,Card Member,Account #,Amount\n"
    "02/04/2026,STREAMFLIX,J SMITH,-71001,15.99\n"
    "02/05/2026,HARDWARE BARN,J SMITH,-71001,40.00\n"
    "02/10/2026,AUTOPAY PAYMENT - THANK YOU,J SMITH,-71001,-250.00\n";

std::string ofx_with_balance(std::string_view balance) {
  return "OFXHEADER:100\n<OFX><BANKTRANLIST>"
         "<STMTTRN><TRNAMT>-4.50<DTPOSTED>20260302<NAME>COFFEE</STMTTRN>"
         "<STMTTRN><TRNAMT>100.00<DTPOSTED>20260303<NAME>DEPOSIT</STMTTRN>"
         "</BANKTRANLIST><LEDGERBAL><BALAMT>" +
         std::string(balance) + "<DTASOF>20260331</LEDGERBAL></OFX>";
}

class ImportTest : public AppTest {
 protected:
  std::expected<ImportSummary, std::string> import(std::string_view text, std::string_view account,
                                                   std::string_view kind = "checking") {
    return app.import_statement(bytes_of(text), account, kind);
  }
};

TEST_F(ImportTest, TheSameFileTwiceAddsNothingTheSecondTime) {
  EXPECT_EQ(json_of(import(kChecking, "Everyday")),
            R"({"account":"Everyday","parsed":3,"added":3,"skippedDuplicates":0,)"
            R"("uncategorized":2,"totalCents":147600,"periodEnd":"2026-02-03","filedAs":null,)"
            R"("statementBalanceCents":null,"balanceAfterCents":147600,"reconciled":null,)"
            R"("differenceCents":null})");
  EXPECT_EQ(json_of(import(kChecking, "Everyday")),
            R"({"account":"Everyday","parsed":3,"added":0,"skippedDuplicates":3,)"
            R"("uncategorized":2,"totalCents":147600,"periodEnd":"2026-02-03","filedAs":null,)"
            R"("statementBalanceCents":null,"balanceAfterCents":147600,"reconciled":null,)"
            R"("differenceCents":null})");
  EXPECT_EQ(ledger(app).size(), 3u);  // both identical lines kept once each
  // Into another account the lines are new.
  ASSERT_TRUE(import(kChecking, "Joint"));
  EXPECT_EQ(ledger(app).size(), 6u);
}

TEST_F(ImportTest, CardSignsFollowTheAccount) {
  const struct {
    const char* account;
    const char* kind;
    const char* stored;  // the account's reversed-signs flag, when set
    std::string file;
    bool reversed;
  } cases[] = {
      {"Visa", "credit", nullptr, std::string(kCardCsv), true},
      // the card layout and no bank kind
      {"Card account", "other", nullptr, std::string(kCardCsv), true},
      {"Everyday", "checking", nullptr, std::string(kCardCsv), false},
      // the stored flag over the layout
      {"Flagged", "checking", "1", std::string(kChecking), true},
      {"Unflagged", "credit", "0", std::string(kCardCsv), false},
      {"Debits", "checking", "1", "Date,Description,Debit,Credit\n2026-02-03,SHOP,12.00,\n", true},
      {"Debits2", "credit", nullptr, "Date,Description,Debit,Credit\n2026-02-03,SHOP,12.00,\n",
       false},
      {"Ofx", "credit", "1", ofx_with_balance("95.50"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    const auto id = add_account(c.account, c.kind);
    if (c.stored) {
      ASSERT_TRUE(app.set_amounts_reversed(id, *c.stored == '1'));
    }
    const auto plain = fin_ingest::parse_statement(bytes_of(c.file), 2026).value();
    const auto summary = import(c.file, c.account, "checking");
    ASSERT_TRUE(summary) << summary.error();
    fin_core::Cents expected = 0;
    for (const auto& line : plain) expected += c.reversed ? -line.cents : line.cents;
    EXPECT_EQ(summary->total_cents, expected);
    EXPECT_EQ(summary->balance_after_cents, expected);
  }
  // A PDF into a flagged account keeps its signs too.
  const auto id = add_account("Flagged card", "credit");
  ASSERT_TRUE(app.set_amounts_reversed(id, true));
  const auto pdf = app.import_statement(
      fin_ingest::testing::text_pdf(
          {"Card statement 2026", "Payment due 04/01", "03/02 COFFEE 4.50", "03/03 REFUND 2.00CR"}),
      "Flagged card", "credit");
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(pdf->total_cents, -250);
}

TEST_F(ImportTest, TradesInAnInvestmentAccountAreTransfers) {
  const std::string file = "Date,Description,Amount\n2026-02-02,BUY 10 SHARES,-1000.00\n";
  const auto invest = import(file, "Brokerage", "investment");
  ASSERT_TRUE(invest);
  EXPECT_EQ(invest->uncategorized, 0u);
  const auto checking = import(file, "Everyday", "checking");
  ASSERT_TRUE(checking);
  EXPECT_EQ(checking->uncategorized, 1u);
  EXPECT_EQ(ledger(app), (std::vector<std::string>{"1 2026-02-02 -100000 BUY 10 SHARES [Transfer]",
                                                   "2 2026-02-02 -100000 BUY 10 SHARES"}));
  EXPECT_TRUE(has_trade_word("reinvested dividend"));
  EXPECT_TRUE(has_trade_word("ACME/SELL-2"));
  EXPECT_FALSE(has_trade_word("BUYER REFUND"));
  EXPECT_FALSE(has_trade_word("DIVIDEND"));
}

TEST_F(ImportTest, StatementBalanceAgainstTheAccount) {
  const auto id = add_account("Everyday");
  ASSERT_TRUE(app.set_opening_balance(id, 1000));
  EXPECT_EQ(json_of(import(ofx_with_balance("105.50"), "Everyday")),
            R"({"account":"Everyday","parsed":2,"added":2,"skippedDuplicates":0,)"
            R"("uncategorized":2,"totalCents":9550,"periodEnd":"2026-03-03","filedAs":null,)"
            R"("statementBalanceCents":10550,"balanceAfterCents":10550,"reconciled":true,)"
            R"("differenceCents":0})");
  const auto off = import(ofx_with_balance("100.00"), "Everyday");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->reconciled, false);
  EXPECT_EQ(off->difference_cents, -550);

  ImportSummary far;
  far.set_balances(INT64_MIN, 1);
  EXPECT_EQ(far.reconciled, false);
  EXPECT_EQ(far.difference_cents, std::nullopt);
}

TEST_F(ImportTest, NamesKindsAndUnreadableFiles) {
  EXPECT_EQ(json_of(import("Date,Description,Amount\n", "  Visa  ", "credit")),
            R"({"account":"Visa","parsed":0,"added":0,"skippedDuplicates":0,)"
            R"("uncategorized":0,"totalCents":0,"periodEnd":null,"filedAs":null,)"
            R"("statementBalanceCents":null,"balanceAfterCents":0,"reconciled":null,)"
            R"("differenceCents":null})");
  EXPECT_EQ(app.accounts().value().at(0).name, "Visa");
  EXPECT_EQ(app.accounts().value().at(0).kind, "credit");
  // An existing account keeps its kind; the name must match exactly.
  ASSERT_TRUE(import(kChecking, "Visa", "savings"));
  EXPECT_EQ(app.accounts().value().size(), 1u);
  ASSERT_TRUE(import(kChecking, "visa", "savings"));
  EXPECT_EQ(app.accounts().value().size(), 2u);

  const struct {
    std::string file;
    const char* account;
    const char* kind;
    const char* error;
  } refused[] = {
      {std::string(kChecking), " \t\xe2\x80\x83", "checking", "Give the account a name."},
      {"Payee,Amount\nSHOP,1.00\n", "New", "checking", "could not find a date column"},
      {"Date,Amount\n2026-13-01,1.00\n", "New", "checking", "row 2: bad date '2026-13-01'"},
      {"%PDF-1.4 broken", "New", "checking", "Could not read this PDF: Couldn't read xref table"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(json_of(import(c.file, c.account, c.kind)), std::string("error: ") + c.error);
  EXPECT_EQ(account_count(app), 2);
  // A kind outside the store's list is the store's refusal, made while creating the account.
  const auto odd = import(kChecking, "Odd", "piggy bank");
  ASSERT_FALSE(odd);
  EXPECT_NE(odd.error().find("database error"), std::string::npos) << odd.error();
}

TEST_F(ImportTest, AClosedMonthWritesNothingNotEvenTheAccount) {
  put_setting("closed_months", R"(["2026-01"])");
  const std::string file =
      "Date,Description,Amount\n2026-02-02,SHOP,-1.00\n2026-01-31,SHOP,-2.00\n";
  EXPECT_EQ(json_of(import(file, "Everyday")),
            "error: January 2026 is closed. Reopen it on the Close page to change it.");
  EXPECT_EQ(account_count(app), 0);
  EXPECT_TRUE(ledger(app).empty());
}

TEST_F(ImportTest, ChangesAreRecordedUnderStatementAndTheEarlierAuthorComesBack) {
  ASSERT_TRUE(fin_db::history::set_actor(app.db(), std::string("restore")));
  ASSERT_TRUE(import(kChecking, "Everyday"));
  const auto whos = app.db()
                        .query_list("SELECT DISTINCT who FROM txn_history WHERE field='added'", {},
                                    [](const fin_db::Row& r) { return r.text(0); })
                        .value();
  EXPECT_EQ(whos, std::vector<std::string>{"statement"});
  EXPECT_EQ(fin_db::history::actor(app.db()).value(), "restore");

  // With none before, none after; also when the import is refused.
  ASSERT_TRUE(fin_db::history::set_actor(app.db(), std::nullopt));
  ASSERT_FALSE(import("Payee\nx\n", "Everyday"));
  EXPECT_EQ(fin_db::history::actor(app.db()).value(), std::nullopt);
}

TEST_F(ImportTest, PdfStatementsAndTheirText) {
  const std::vector<std::string> lines = {
      "First Bank statement, March 2026", "Beginning Balance 1,000.00", "03/02 COFFEE 4.50 995.50",
      "03/03 DEPOSIT 100.00 1,095.50", "Ending Balance 1,095.50"};
  const auto id = add_account("Everyday");
  ASSERT_TRUE(app.set_opening_balance(id, 100000));
  const auto summary =
      app.import_statement(fin_ingest::testing::text_pdf(lines), "Everyday", "checking");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->total_cents, 9550);
  EXPECT_EQ(summary->reconciled, true);
  EXPECT_EQ(summary->period_end, "2026-03-03");

  std::string text;
  for (const auto& line : lines) text += line + "\n";
  const auto again = app.import_statement_text(text, "Everyday", "checking");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->skipped_duplicates, 2u);
  EXPECT_EQ(json_of(app.import_statement_text("no lines", "Everyday", "checking")),
            "error: Found no dated transaction lines in this PDF. Download a CSV or OFX file "
            "from your bank instead.");
}

// A statement line that would take its account's balance past what a balance holds (the
// largest amount the reader takes is that much already) is refused and named; the import answers
// what it wrote, an error only when it wrote nothing. Books that already hold such lines, written
// before they were refused, answer on every page, with figures past the range read as its end.
TEST_F(ImportTest, LinesPastWhatABalanceHoldsAreRefusedAndEveryPageAnswers) {
  constexpr fin_core::Cents kMax = std::numeric_limits<fin_core::Cents>::max();
  const std::string why =
      "Not added, as it would take its account's balance past $92,233,720,368,547,758.07 either "
      "way: ";
  ASSERT_TRUE(
      import("Date,Description,Amount\n2026-03-02,HUGE,92233720368547758.07\n", "Everyday"));
  EXPECT_EQ(json_of(import("Date,Description,Amount\n2026-03-03,SMALL,1.00\n", "Everyday")),
            "error: " + why + "2026-03-03 SMALL $1.00.");
  EXPECT_EQ(
      json_of(import("Date,Description,Amount\n2026-03-04,FEE,-5.00\n2026-03-05,REBATE,10.00\n",
                     "Everyday")),
      R"({"account":"Everyday","parsed":2,"added":1,"skippedDuplicates":0,)"
      R"("uncategorized":1,"totalCents":-500,"periodEnd":"2026-03-05","filedAs":null,)"
      R"("statementBalanceCents":null,"balanceAfterCents":9223372036854775307,)"
      R"("reconciled":null,"differenceCents":null,"refused":")" +
          why + R"(2026-03-05 REBATE $10.00."})");
  EXPECT_EQ(ledger(app), (std::vector<std::string>{"1 2026-03-02 9223372036854775807 HUGE",
                                                   "1 2026-03-04 -500 FEE"}));

  // Lines written by the store itself, as books written before this check may hold them.
  const auto savings = add_account("Savings", "savings");
  add_line(savings, "2026-03-02", kMax, "HUGE");
  add_line(savings, "2026-03-03", 100, "SMALL");
  const std::string backup =
      R"({"app":"Vantry","backupVersion":1,"transactions":[)"
      R"({"account":"Savings","amountCents":500,"day":"2026-03-06","payee":"GIFT"},)"
      R"({"account":"Everyday","amountCents":-100,"day":"2026-03-06","payee":"TEA"}]})";
  const auto answer = [](const auto& result) {
    return result ? std::string("ok") : result.error();
  };
  const std::vector<std::pair<std::string, std::function<std::string()>>> pages = {
      {"accounts", [&] { return answer(app.accounts()); }},
      {"balance_sheet", [&] { return answer(app.balance_sheet()); }},
      {"cash_flow", [&] { return answer(app.cash_flow("2026-03-01", "2026-03-31", "month", {})); }},
      {"categories", [&] { return answer(app.categories("2026-03-02", "month", true, {})); }},
      {"net_worth_history", [&] { return answer(app.net_worth_history(3)); }},
      {"restore", [&] { return answer(app.restore_backup(backup)); }},
  };
  for (const auto& [page, read] : pages) EXPECT_EQ(read(), "ok") << page;

  const auto accounts = app.accounts().value_or(std::vector<AccountInfo>{});
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].balance_cents, kMax - 600);  // Everyday, the restored tea in it
  EXPECT_EQ(accounts[1].balance_cents, kMax);        // Savings, past the range
  EXPECT_EQ(app.balance_sheet().value_or(BalanceSheet{}).net_worth_cents, kMax);
  const auto march = app.cash_flow("2026-03-01", "2026-03-31", "month", {});
  ASSERT_TRUE(march && march->size() == 1u);
  EXPECT_EQ(march->front().income, kMax);
  EXPECT_EQ(march->front().spending, 600);
  EXPECT_EQ(app.net_worth_history(1).value_or(std::vector<NetWorthPoint>{}),
            (std::vector<NetWorthPoint>{{"2026-03", kMax, false}}));
  // The restore named the gift it left out: Savings is past the range already.
  const auto restored = app.restore_backup(backup);
  ASSERT_TRUE(restored);
  EXPECT_EQ(fin_json::json_to_text(*restored),
            R"({"accounts":2,"added":0,"skippedDuplicates":1,"skippedClosed":0,)"
            R"("settingsRestored":[],"documentsRestored":0,"unmatchedPeople":[],"refused":")" +
                why + R"(2026-03-06 GIFT $5.00."})");
}

// The range holds as far below zero as above it: -$92,233,720,368,547,758.07 is the least a
// balance goes to, on every road a line or an opening amount comes by (a statement, one typed by
// hand, Recently deleted, a restored backup), one cent short of what 64 bits hold.
TEST_F(ImportTest, TheLeastBalanceIsAsFarBelowZeroAsTheMostIsAbove) {
  constexpr fin_core::Cents kMax = std::numeric_limits<fin_core::Cents>::max();
  const std::string why =
      "Not added, as it would take its account's balance past $92,233,720,368,547,758.07 either "
      "way: ";
  // Two statement lines that reach the least of 64 bits together: the second is refused.
  EXPECT_EQ(
      json_of(import("Date,Description,Amount\n2026-03-02,LOAN,-92233720368547758.07\n"
                     "2026-03-03,FEE,-0.01\n",
                     "Loan")),
      R"({"account":"Loan","parsed":2,"added":1,"skippedDuplicates":0,)"
      R"("uncategorized":1,"totalCents":-9223372036854775807,"periodEnd":"2026-03-03",)"
      R"("filedAs":null,"statementBalanceCents":null,"balanceAfterCents":-9223372036854775807,)"
      R"("reconciled":null,"differenceCents":null,"refused":")" +
          why + R"(2026-03-03 FEE -$0.01."})");
  const auto loan = app.accounts().value().at(0).id;
  EXPECT_EQ(json_of(import("Date,Description,Amount\n2026-03-04,FEE,-0.01\n", "Loan")),
            "error: " + why + "2026-03-04 FEE -$0.01.");

  const std::string typed =
      "That amount would take the account's balance past $92,233,720,368,547,758.07 either way.";
  const auto added = app.add_transaction(loan, "2026-03-05", -1, "SHOP", std::nullopt, "");
  EXPECT_EQ(added ? std::string("taken") : added.error(), typed);
  const auto opening = app.set_opening_balance(loan, -1);
  EXPECT_EQ(opening ? std::string("taken") : opening.error(), typed);

  const auto put_back = add_line(loan, "2026-03-06", -1, "TRASHED");
  ASSERT_TRUE(app.delete_transactions({put_back}).has_value());
  const auto restored_line = app.restore_transaction(put_back);
  EXPECT_EQ(restored_line ? std::string("taken") : restored_line.error(),
            "Putting this line back would take its account's balance past "
            "$92,233,720,368,547,758.07 either way.");

  const auto restored = app.restore_backup(
      R"({"app":"Vantry","backupVersion":1,"transactions":[)"
      R"({"account":"Loan","amountCents":-1,"day":"2026-03-07","payee":"TEA"}]})");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->refused, why + "2026-03-07 TEA -$0.01.");
  // A restored account's opening amount of the least 64-bit amount passes the range alone.
  const auto owed = app.restore_backup(
      R"({"app":"Vantry","backupVersion":1,"accounts":[)"
      R"({"name":"Owed","kind":"checking","openingCents":-9223372036854775808}]})");
  ASSERT_TRUE(owed) << owed.error();
  EXPECT_EQ(owed->refused,
            "Not set, as it would take its account's balance past $92,233,720,368,547,758.07 "
            "either way: the opening amount of Owed -$92,233,720,368,547,758.08.");

  const auto accounts = app.accounts().value();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].balance_cents, -kMax);
  EXPECT_EQ(accounts[1].name, "Owed");
  EXPECT_EQ(accounts[1].balance_cents, 0);
  EXPECT_EQ(ledger(app).size(), 1u);
}

}  // namespace
}  // namespace fin_app
