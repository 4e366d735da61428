/*
 * Exercises backup and restore from end to end through the App: the books are written as JSON
 * text, and that text is restored into empty books, into the books it came from, or into books
 * that hold other data. The recurring check is that a second backup equals the first text, which
 * covers the carried details at once. Other tests feed hand-written files to show how entries are
 * refused, skipped or filed. Most of them read the result from the database with SQL, so a wrong
 * report cannot hide a wrong write.
 */
#include "fin_app/backup/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app_test_support.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/balance_sheet.h"
#include "fin_core/test_folder.h"
#include "fin_db/connection.h"
#include "fin_db/documents.h"
#include "fin_db/ledger.h"
#include "fin_db/owners.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"
#include "fin_ledger/rules.h"

namespace fin_app {
namespace {

using fin_db::Owner;
using fin_db::Side;
using fin_db::SideSource;
using fin_db::ledger::SplitPart;
using test_support::app_over;
using test_support::AppTest;
using test_support::prepared_db;

// Takes a whole query, unlike a plain table count, so callers can add conditions. Gives -1 when
// the query fails, which matches no real count.
std::int64_t count_of(const App& app, std::string_view sql) {
  auto rows =
      app.db().query_list(std::string(sql), {}, [](const fin_db::Row& r) { return r.int64(0); });
  EXPECT_TRUE(rows.has_value()) << sql;
  return rows && !rows->empty() ? rows->front() : -1;
}

// The error text is read only if the check fails, as the message after an EXPECT is not evaluated
// otherwise. A failed backup gives an empty text, so the test goes on to its own comparisons.
std::string backup_of(App& app) {
  auto text = app.backup_json();
  EXPECT_TRUE(text.has_value()) << text.error();
  return text ? *text : std::string();
}

// For restores that must succeed; tests that expect a refusal call restore_backup themselves.
// After a failure the report is empty, so the counts compared next are likely to fail too.
RestoreReport restore(App& app, std::string_view text) {
  auto report = app.restore_backup(text);
  EXPECT_TRUE(report.has_value()) << report.error();
  return report ? *report : RestoreReport{};
}

// A backup text with the header and the given sections (each a JSON member list, or empty).
std::string backup_text(std::string_view accounts, std::string_view transactions,
                        std::string_view documents = "", std::string_view settings = "") {
  // Doubled braces are literal ones for fmt; the single pairs take the sections. There is no
  // closedAccounts member, so the tests that use this text also show that a file may lack it.
  return fmt::format(R"({{"accounts":[{}],"app":"Vantry","backupVersion":1,"documents":[{}],)"
                     R"("exportedOn":"2026-03-15","settings":{{{}}},"transactions":[{}]}})",
                     accounts, documents, settings, transactions);
}

// What a restore may have written anywhere in the books.
std::vector<std::int64_t> book_counts(const App& app) {
  // Settings are counted along with accounts, lines and documents, so a refused restore that had
  // already saved a setting is noticed.
  return {count_of(app, "SELECT COUNT(*) FROM account"), count_of(app, "SELECT COUNT(*) FROM txn"),
          count_of(app, "SELECT COUNT(*) FROM document"),
          count_of(app, "SELECT COUNT(*) FROM setting")};
}

// --- Writing the document ------------------------------------------------------------------

TEST_F(AppTest, BackupOfTwoAccountsIsTheIndentedTextByteForByte) {
  // Compares the complete text, so the two-space indent, the order of the members and the missing
  // final line break are all fixed by it. A change to any of them fails here, even if the file
  // could still be restored.
  const std::int64_t checking = add_account("Checking");
  const std::int64_t card = add_account("Visa", "credit");
  // The flag is carried as true while the card's balance stays at -2500: writing the backup does
  // not turn the amounts around. Checking was never marked either way and gets null, not false.
  ASSERT_TRUE(fin_db::ledger::set_amounts_reversed(app.db(), card, true).has_value());
  // The opening amount counts in the balance: 10000 plus the payroll of 120000 gives 130000.
  ASSERT_TRUE(fin_db::ledger::set_opening_cents(app.db(), checking, 10000).has_value());
  // Entered out of day order: the file lists lines by day.
  const std::int64_t later = add_line(card, "2026-03-02", -2500, "Cafe", "Dining");
  add_line(checking, "2026-03-01", 120000, "Payroll");
  // "note" and "tags" appear for this line alone; the payroll line has neither and omits both
  // members, whereas an unset category is written as null.
  ASSERT_TRUE(fin_db::ledger::set_note_tags(app.db(), later, "with Bo", "#fun").has_value());

  EXPECT_EQ(backup_of(app), R"({
  "accounts": [
    {
      "amountsReversed": null,
      "balanceCents": 130000,
      "institution": null,
      "kind": "checking",
      "name": "Checking",
      "openingCents": 10000,
      "owner": "joint",
      "side": "personal"
    },
    {
      "amountsReversed": true,
      "balanceCents": -2500,
      "institution": null,
      "kind": "credit",
      "name": "Visa",
      "openingCents": 0,
      "owner": "joint",
      "side": "personal"
    }
  ],
  "app": "Vantry",
  "backupVersion": 1,
  "closedAccounts": [],
  "documents": [],
  "exportedOn": "2026-03-15",
  "settings": {},
  "transactions": [
    {
      "account": "Checking",
      "amountCents": 120000,
      "category": null,
      "day": "2026-03-01",
      "memo": "",
      "payee": "Payroll"
    },
    {
      "account": "Visa",
      "amountCents": -2500,
      "category": "Dining",
      "day": "2026-03-02",
      "memo": "",
      "note": "with Bo",
      "payee": "Cafe",
      "tags": "#fun"
    }
  ]
})");
}

TEST(BackupExportTest, ExportingTwiceKeepsBothFilesReadableByTheUserAlone) {
  const fin_core::testing::TestFolder dir;
  App app = app_over(prepared_db());
  // The test makes neither of these folders; the export has to create both levels.
  const auto folder = dir / "Exports" / "deeper";
  auto first = app.export_backup(folder);
  auto second = app.export_backup(folder);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  // The name carries the app's current day, the same one the backup text gives as exportedOn. The
  // second export of that day gets " (2)" and does not write over the first.
  EXPECT_EQ(std::filesystem::path(*first).filename(), "vantry-backup-2026-03-15.json");
  EXPECT_EQ(std::filesystem::path(*second).filename(), "vantry-backup-2026-03-15 (2).json");
  for (const auto& path : {*first, *second}) {
    // The word struct is needed because stat is also the name of the function called below.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions. 0600 is read and write for
    // the owner and nothing for group or others, which matters for a file holding all the books.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
}

// Empty sections are written as [] and not left out, and restoring them must give a report equal
// to a default one: nothing added, skipped or restored.
TEST(BackupExportTest, AnEmptyLedgerBacksUpAndRestoresAsNothing) {
  App empty = app_over(prepared_db());
  const std::string text = backup_of(empty);
  EXPECT_NE(text.find("\"accounts\": [],"), std::string::npos) << text;
  EXPECT_NE(text.find("\"documents\": [],"), std::string::npos);
  // "transactions" is the last member, so a line break follows it where the others have a comma.
  EXPECT_NE(text.find("\"transactions\": []\n"), std::string::npos);
  App other = app_over(prepared_db());
  EXPECT_EQ(restore(other, text), RestoreReport{});
}

// --- Round trip ----------------------------------------------------------------------------

class BackupRoundTripTest : public AppTest {
 protected:
  // Gives the books one example of each detail a backup carries, so that comparing two backup
  // texts covers them. When a new detail is added to the backup, set it here as well, or the round
  // trip will not notice its loss.
  void SetUp() override {
    put_setting("household", test_support::household_text_with({{"p1", "Ann"}, {"p2", "Bo"}}));
    put_setting("goals", "[]");
    // Stored text that is not JSON. It has to travel as a JSON string and come back bare, without
    // quotes.
    put_setting("budgets", "not json");
    const std::int64_t checking = add_account("Checking");
    const std::int64_t card = add_account("Visa", "credit");
    const auto& db = app.db();
    // Uses an id from the household saved above. Books without a household take over the ids as
    // they are, so p2 is still Bo after a restore there.
    ASSERT_TRUE(fin_db::owners::set_account_owner(db, card, Owner::person("p2")).has_value());
    ASSERT_TRUE(fin_db::sides::set_account_side(db, card, Side::Business).has_value());

    const std::int64_t market = add_line(checking, "2026-02-01", -5000, "Market");
    // The parts add up to the line, -3000 and -2000 making -5000; a restore writes splits only
    // when they do. One part has a side of its own and the other has none.
    ASSERT_TRUE(fin_db::ledger::replace_splits(db, market,
                                               {SplitPart{"Groceries", -3000, std::nullopt},
                                                SplitPart{"Office", -2000, Side::Business}})
                    .has_value());
    // One slot for each part, in order: none for Groceries, p1 for Office.
    ASSERT_TRUE(fin_db::owners::set_split_owners(db, market, {std::nullopt, Owner::person("p1")})
                    .has_value());
    ASSERT_TRUE(fin_db::ledger::set_note_tags(db, market, "weekly shop", "#food").has_value());

    const std::int64_t cafe = add_line(card, "2026-02-03", -900, "Cafe 12", "Dining");
    ASSERT_TRUE(fin_db::ledger::set_merchant(db, cafe, "Corner Cafe").has_value());
    ASSERT_TRUE(fin_db::ledger::set_hidden(db, cafe, true).has_value());
    ASSERT_TRUE(fin_db::owners::set_txn_owner(db, cafe, Owner::joint()).has_value());
    // Personal on a card whose account is Business, with a rule as its source: the line's own side
    // must come back and not be replaced by that of the account.
    ASSERT_TRUE(
        fin_db::sides::set_txn_side_by(db, cafe, Side::Personal, SideSource::Rule).has_value());
    // Two identical lines on one day stay two lines.
    add_line(checking, "2026-02-05", -100, "Kiosk");
    add_line(checking, "2026-02-05", -100, "Kiosk");

    // The bytes include 0 and 0xff, so content cut at a zero or treated as text would not survive
    // the trip.
    auto document = fin_db::documents::insert(
        app.db(), {"cafe.jpg", "receipt", 2026, "2026-02-04", R"([{"label":"Total"}])",
                   "TOTAL 9.00", std::vector<std::uint8_t>{0, 1, 2, 0xff}});
    ASSERT_TRUE(document.has_value());
    // The backup holds this link as the line's place in its list. The restored line may have
    // another id, so the link has to be rebuilt from that place.
    ASSERT_TRUE(fin_db::documents::link_receipt(app.db(), document->id, cafe).has_value());
  }
};

TEST_F(BackupRoundTripTest, AnEmptyStoreGetsEveryDetailBackAndASecondRestoreAddsNothing) {
  const std::string text = backup_of(app);
  App restored = app_over(prepared_db());
  const RestoreReport first = restore(restored, text);
  EXPECT_EQ(first.accounts, 2u);
  // Market, Cafe and both Kiosk lines. If the two identical lines were taken for one, this would
  // be 3.
  EXPECT_EQ(first.added, 4u);
  EXPECT_EQ(first.skipped_duplicates, 0u);
  EXPECT_EQ(first.settings_restored, (std::vector<std::string>{"household", "budgets", "goals"}));
  EXPECT_EQ(first.documents_restored, 1u);
  EXPECT_TRUE(first.unmatched_people.empty());

  // Every detail came back: the restored books back up to the same text, receipt link included.
  EXPECT_EQ(backup_of(restored), text);
  // Read straight from the store, to see the bare text and not the form it has in a backup.
  auto budgets = fin_db::settings::get(restored.db(), "budgets");
  ASSERT_TRUE(budgets.has_value());
  EXPECT_EQ(*budgets, std::optional<std::string>("not json"));

  const RestoreReport second = restore(restored, text);
  // Counts the accounts the file's entries went to, whether found or made, so it is 2 again
  // although no account is new.
  EXPECT_EQ(second.accounts, 2u);
  EXPECT_EQ(second.added, 0u);
  // Both Kiosk lines are recognised: each copy in the file is set against its own copy in the
  // books, so neither is added again.
  EXPECT_EQ(second.skipped_duplicates, 4u);
  EXPECT_TRUE(second.settings_restored.empty());
  EXPECT_EQ(second.documents_restored, 0u);
  EXPECT_EQ(backup_of(restored), text);
}

// Breaks the restore at a document and checks that accounts, lines and settings are back to what
// they were: the restore is one transaction, kept whole or dropped whole.
TEST_F(BackupRoundTripTest, AFailingWritePartWayLeavesTheBooksAsTheyWere) {
  const std::string text = backup_of(app);
  App target = app_over(prepared_db());
  // Gives the target something of its own, so the counts before the restore are not all zero and a
  // rollback that lost existing rows would show.
  test_support::add_account(target, "Savings", "savings");
  // ABORT undoes just the failing statement in SQLite and leaves the transaction open with its
  // earlier writes. The rollback of those must therefore come from the restore itself.
  ASSERT_TRUE(target.db()
                  .execute("CREATE TRIGGER no_documents BEFORE INSERT ON document BEGIN "
                           "SELECT RAISE(ABORT, 'the disk is full'); END")
                  .has_value());
  const auto before = book_counts(target);
  auto report = target.restore_backup(text);
  ASSERT_FALSE(report.has_value());
  EXPECT_NE(report.error().find("the disk is full"), std::string::npos) << report.error();
  EXPECT_EQ(book_counts(target), before);
  // Autocommit being on means that no transaction was left open; one left behind would swallow
  // later writes.
  EXPECT_TRUE(target.db().is_autocommit());
}

// --- Closed accounts -------------------------------------------------------------------------

// A card closed twice over, each time a new card taking its name, beside the open card of that
// name: the closed cards' lines belong to them and to no other account.
class ClosedAccountBackupTest : public AppTest {
 protected:
  // Ends with three cards named Visa, two closed and one open, and five lines in all. The first
  // closed card has an opening amount and a side, so both can be checked after a restore.
  void SetUp() override {
    const auto& db = app.db();
    add_line(add_account("Checking"), "2026-02-01", 250000, "Payroll");
    const std::int64_t first = add_account("Visa", "credit");
    ASSERT_TRUE(fin_db::ledger::set_opening_cents(db, first, -2000).has_value());
    ASSERT_TRUE(fin_db::sides::set_account_side(db, first, Side::Business).has_value());
    add_line(first, "2026-01-10", -100000, "Hotel");
    add_line(first, "2026-01-12", -50000, "Airline");
    close(first);
    // The same line in the second card: not a duplicate of the first card's.
    const std::int64_t second = add_account("Visa", "credit");
    add_line(second, "2026-01-12", -50000, "Airline");
    close(second);
    add_line(add_account("Visa", "credit"), "2026-02-04", -900, "Cafe");
  }

  // Sets just the flag, as the account keeps its lines and opening amount. An ASSERT failing here
  // returns from this helper alone; the caller goes on.
  void close(std::int64_t id) {
    ASSERT_TRUE(app.db().execute("UPDATE account SET closed=1 WHERE id=?1", {id}).has_value());
  }

  // An account by name, kind, whether closed and balance.
  using Account = std::tuple<std::string, std::string, bool, fin_core::Cents>;

  // Every account, closed ones too, ascending id.
  static std::vector<Account> every_account(const App& books) {
    // Worked out in SQL because accounts() lists open accounts alone. The sum over no lines is
    // NULL, and coalesce turns it into 0 so that an account without lines still shows its opening
    // amount.
    auto rows = books.db().query_list(
        "SELECT a.name, a.kind, a.closed, a.opening_cents + coalesce((SELECT sum(t.cents) "
        "FROM txn t WHERE t.account_id=a.id), 0) FROM account a ORDER BY a.id",
        {}, [](const fin_db::Row& r) {
          return std::tuple(r.text(0), r.text(1), r.int64(2) != 0, r.int64(3));
        });
    EXPECT_TRUE(rows.has_value());
    return rows ? *rows : std::vector<Account>{};
  }

  // Gives 0 after a recorded failure, so do not use it where 0 is the expected worth.
  static fin_core::Cents net_worth(const App& books) {
    auto sheet = books.balance_sheet();
    EXPECT_TRUE(sheet.has_value()) << sheet.error();
    return sheet ? sheet->net_worth_cents : 0;
  }
};

TEST_F(ClosedAccountBackupTest, RestoredIntoTheBooksItCameFromItAddsNothing) {
  const std::string text = backup_of(app);
  const auto accounts = every_account(app);
  const fin_core::Cents worth = net_worth(app);
  // The closed cards hold -152000 and -50000 and count for nothing here: the worth is 249100. A
  // line moved from a closed card to the open one would change it.
  ASSERT_EQ(worth, 250000 - 900);

  const RestoreReport report = restore(app, text);
  EXPECT_EQ(report.added, 0u);
  // The Airline line exists in both closed cards, and each copy is matched within its own card.
  // All five lines are found, so none is filed under the open Visa.
  EXPECT_EQ(report.skipped_duplicates, 5u);
  EXPECT_EQ(every_account(app), accounts);
  EXPECT_EQ(net_worth(app), worth);
  EXPECT_EQ(backup_of(app), text);
}

TEST_F(ClosedAccountBackupTest, RestoredIntoEmptyBooksTheClosedCardsComeBackClosedWithTheirLines) {
  const std::string text = backup_of(app);
  App restored = app_over(prepared_db());
  const RestoreReport first = restore(restored, text);
  // Two open and two closed accounts. Going by name alone would merge the three Visa cards and
  // give 2.
  EXPECT_EQ(first.accounts, 4u);
  EXPECT_EQ(first.added, 5u);
  EXPECT_EQ(first.skipped_duplicates, 0u);
  // Made in the order of the file: the open accounts first, then the closed ones.
  EXPECT_EQ(every_account(restored), (std::vector<Account>{{"Checking", "checking", false, 250000},
                                                           {"Visa", "credit", false, -900},
                                                           {"Visa", "credit", true, -152000},
                                                           {"Visa", "credit", true, -50000}}));
  EXPECT_EQ(net_worth(restored), net_worth(app));
  // The closed card's side came back with it, and each line is in its own card again.
  EXPECT_EQ(backup_of(restored), text);

  // The books now hold restored accounts with ids of their own, so a repeat has to recognise the
  // closed cards by what the file says of them and not make two more.
  const RestoreReport second = restore(restored, text);
  EXPECT_EQ(second.added, 0u);
  EXPECT_EQ(second.skipped_duplicates, 5u);
  EXPECT_EQ(every_account(restored).size(), 4u);
}

// A line pointing at a closed entry goes there only when it names that entry's account; anything
// else is filed by the line's account name.
TEST_F(AppTest, ALineOfAClosedEntryMustNameItsAccount) {
  // closedAccount is a place in the closedAccounts list, counted from 0, and there is one entry.
  // The first line is a proper reference; the next has a place past the end, the third names
  // another account, and the last gives the place as a text. None of these makes the restore fail.
  const std::string text =
      R"({"accounts":[],"app":"Vantry","backupVersion":1,"closedAccounts":[)"
      R"({"closed":true,"kind":"credit","name":"Amex","openingCents":-100}],"transactions":[)"
      R"({"account":"Amex","amountCents":-1,"closedAccount":0,"day":"2026-02-01"},)"
      R"({"account":"Amex","amountCents":-2,"closedAccount":1,"day":"2026-02-02"},)"
      R"({"account":"Diners","amountCents":-3,"closedAccount":0,"day":"2026-02-03"},)"
      R"({"account":"Amex","amountCents":-4,"closedAccount":"0","day":"2026-02-04"}]})";
  const RestoreReport report = restore(app, text);
  EXPECT_EQ(report.added, 4u);
  // Ordering by day puts the rows in the order of the file, since each line has a day of its own.
  auto rows = app.db().query_list(
      "SELECT a.name, a.closed, t.cents FROM txn t JOIN account a ON a.id=t.account_id "
      "ORDER BY t.day",
      {}, [](const fin_db::Row& r) { return std::tuple(r.text(0), r.int64(1), r.int64(2)); });
  ASSERT_TRUE(rows.has_value());
  // The lines filed by name find an account of that name, the closed one too, or make one.
  EXPECT_EQ(*rows, (std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>{
                       {"Amex", 1, -1}, {"Amex", 1, -2}, {"Diners", 0, -3}, {"Amex", 1, -4}}));
}

// --- Checking the file -----------------------------------------------------------------------

TEST_F(AppTest, TheHeaderIsCheckedBeforeAnythingElse) {
  // The version must be a plain whole number within 64 signed bits. 1.0, 1e0, "1" and
  // 9223372036854775808 all count as no version, while 2 and -1 do read and are refused for their
  // value.
  const std::string no_version = "That file isn't a Vantry backup (no version).";
  const struct {
    // The checks run in the order of the cases: valid JSON, then the exact app name, then the
    // version. A file with a wrong name and no version therefore gets the message about the name.
    // Case and a trailing blank both matter in the name.
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"app\":\"Vantry\",", "That file isn't a Vantry backup (it isn't valid JSON)."},
      {R"({"backupVersion":1})", "That file isn't a Vantry backup."},
      {R"({"app":"vantry","backupVersion":1})", "That file isn't a Vantry backup."},
      {R"({"app":"Vantry "})", "That file isn't a Vantry backup."},
      {R"([1])", "That file isn't a Vantry backup."},
      {R"({"app":"Vantry"})", no_version},
      {R"({"app":"Vantry","backupVersion":1.0})", no_version},
      {R"({"app":"Vantry","backupVersion":1e0})", no_version},
      {R"({"app":"Vantry","backupVersion":"1"})", no_version},
      {R"({"app":"Vantry","backupVersion":9223372036854775808})", no_version},
      {R"({"app":"Vantry","backupVersion":2})",
       "This backup is version 2; this copy of Vantry reads version 1. Update Vantry and try "
       "again."},
      {R"({"app":"Vantry","backupVersion":-1})",
       "This backup is version -1; this copy of Vantry reads version 1. Update Vantry and try "
       "again."},
  };
  for (const auto& c : cases) {
    auto report = app.restore_backup(c.text);
    ASSERT_FALSE(report.has_value()) << c.text;
    EXPECT_EQ(report.error(), c.error) << c.text;
  }
  // The header alone is enough; missing sections count as empty. It also shows that the refusals
  // above were about the header and not about what the texts lack.
  EXPECT_TRUE(app.restore_backup(R"({"app":"Vantry","backupVersion":1})").has_value());
}

// All entries are checked before any is written. Many cases put sound entries next to the bad one,
// so a restore that wrote as it read would leave rows behind and change the counts.
TEST_F(AppTest, ARefusedEntryRefusesTheWholeFileWithNothingWritten) {
  const std::string account = R"({"name":"Checking"})";
  const std::string line = R"({"account":"Checking","amountCents":-100,"day":"2026-02-01"})";
  // Puts the text in as it is, without encoding it, so a case can pass content that is not valid
  // base64.
  const auto document = [](std::string_view content) {
    return fmt::format(R"({{"name":"scan.pdf","content":"{}"}})", content);
  };
  // Sent along with the bad documents, so that a setting saved before the documents are checked
  // would show in the counts.
  const std::string settings = R"("goals":[])";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {backup_text(R"({"kind":"savings"})", line), "A backed-up account has no name."},
      {backup_text(account + R"(,{"name":null})", line), "A backed-up account has no name."},
      {R"({"app":"Vantry","backupVersion":1,"closedAccounts":[{"closed":true,"kind":"credit"}]})",
       "A backed-up account has no name."},
      {backup_text(account, R"({"amountCents":-100,"day":"15/03/2026"})"),
       "not a date: 15/03/2026"},
      {backup_text(account, R"({"amountCents":-100})"), "not a date: "},
      {backup_text(account, line + R"(,{"day":"2026-02-02","amountCents":"-100"})"),
       "A backed-up transaction has no amount."},
      {backup_text(account, line + R"(,{"day":"2026-02-02","amountCents":-1.5})"),
       "A backed-up transaction has no amount."},
      {backup_text(account, line, R"({"name":"  ","content":""})", settings),
       "A backed-up document has no name."},
      {backup_text(account, line, document("aGk*"), settings),
       "The backed-up document \"scan.pdf\" is damaged."},
      {backup_text(account, line, document("aGk"), settings),
       "The backed-up document \"scan.pdf\" is damaged."},
      {backup_text(account, line, document("aGk=xyz"), settings),
       "The backed-up document \"scan.pdf\" is damaged."},
      {backup_text(account, line, R"({"name":"scan.pdf","content":7})", settings),
       "The backed-up document \"scan.pdf\" is damaged."},
  };
  // Taken once for all cases: no refused file may change anything, so the same counts hold to the
  // end.
  const auto before = book_counts(app);
  for (const auto& c : cases) {
    auto report = app.restore_backup(c.text);
    ASSERT_FALSE(report.has_value()) << c.text;
    EXPECT_EQ(report.error(), c.error) << c.text;
    EXPECT_EQ(book_counts(app), before) << c.text;
  }
  // The same file with sound content restores.
  const auto sound = restore(app, backup_text(account, line, document("aGk="), settings));
  EXPECT_EQ(sound.documents_restored, 1u);
}

// --- Restoring into books that hold something ----------------------------------------------

TEST_F(AppTest, RestoreAddsOnlyWhatIsMissing) {
  // Closes January here. The file carries an empty list for the same key, which must neither
  // reopen the month nor let the line of 2026-01-31 in.
  put_setting("closed_months", R"(["2026-01"])");
  put_setting("goals", R"(["mine"])");
  const std::int64_t old_card = add_account("Old card", "credit");
  ASSERT_TRUE(app.db().execute("UPDATE account SET closed=1 WHERE id=?1", {old_card}).has_value());

  // Five lines for five situations: a closed month, an account listed in the file, an account
  // named by a line alone, an account that is closed here, and an empty account name.
  const std::string text = backup_text(
      R"({"name":"Checking","kind":"savings","openingCents":500})",
      R"({"account":"Checking","amountCents":-100,"day":"2026-01-31","payee":"Closed month"},)"
      R"({"account":"Checking","amountCents":-200,"day":"2026-02-01","payee":"Shop"},)"
      R"({"account":"Brokerage","amountCents":-300,"day":"2026-02-02","payee":"Fee"},)"
      R"({"account":"Old card","amountCents":-400,"day":"2026-02-03","payee":"Late"},)"
      R"({"account":"","amountCents":-500,"day":"2026-02-04","payee":"Closed account"})",
      "", R"("budgets":{"food":1},"closed_months":[],"goals":["theirs"])");
  const RestoreReport report = restore(app, text);
  EXPECT_EQ(report.skipped_closed, 1u);
  EXPECT_EQ(report.added, 4u);
  EXPECT_EQ(report.accounts, 4u);  // Checking, Brokerage, Old card and the empty name
  // budgets was missing here and is taken over; closed_months and goals already have a value and
  // keep it, even where the file's differs.
  EXPECT_EQ(report.settings_restored, std::vector<std::string>{"budgets"});

  auto goals = fin_db::settings::get(app.db(), "goals");
  ASSERT_TRUE(goals.has_value());
  EXPECT_EQ(*goals, std::optional<std::string>(R"(["mine"])"));
  auto budgets = fin_db::settings::get(app.db(), "budgets");
  ASSERT_TRUE(budgets.has_value());
  EXPECT_EQ(*budgets, std::optional<std::string>(R"({"food":1})"));

  auto accounts = app.accounts();
  ASSERT_TRUE(accounts.has_value());
  // accounts() leaves out closed accounts, so Old card is not in this list and is checked by its
  // line count below. Checking has 500 - 200 = 300, without the -100 of the closed month. The
  // accounts made for a bare name get the kind "checking".
  std::vector<std::tuple<std::string, std::string, fin_core::Cents>> open;
  for (const auto& account : *accounts) {
    open.emplace_back(account.name, account.kind, account.balance_cents);
  }
  // The line of the closed account went to it, found by name; the others' accounts were made.
  EXPECT_EQ(
      open,
      (std::vector<std::tuple<std::string, std::string, fin_core::Cents>>{
          {"Checking", "savings", 300}, {"Brokerage", "checking", -300}, {"", "checking", -500}}));
  // Looks the line up by the id of the closed card, so a new open account of the same name would
  // not satisfy it.
  EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM txn WHERE account_id=" + std::to_string(old_card)),
            1);
}

// A line kept private comes back private: restored unmarked, its texts would reach the partner.
// A line found in the books keeps its mark as it is; and a partner's private line as this
// computer held it is its owner's, never a line of its own here.
TEST_F(AppTest, APrivateLineComesBackPrivateAndAPartnersStaysThePartners) {
  const std::int64_t checking = add_account("Checking");
  const std::int64_t gift = add_line(checking, "2026-02-02", -9000, "JEWELLER");
  add_line(checking, "2026-02-03", -500, "Kiosk");
  ASSERT_TRUE(app.set_txn_private(gift, true).has_value());
  const std::string text = backup_of(app);

  App restored = app_over(prepared_db());
  EXPECT_EQ(restore(restored, text).added, 2u);
  // Checks that it is the marked line which is private; the next count checks that Kiosk did not
  // become private with it.
  EXPECT_EQ(count_of(restored, "SELECT COUNT(*) FROM txn WHERE private = 1 AND payee = 'JEWELLER'"),
            1);
  EXPECT_EQ(count_of(restored, "SELECT COUNT(*) FROM txn WHERE private = 1"), 1);

  // The file still says private while the line no longer is. The line is found, so the choice made
  // here wins over the file.
  ASSERT_TRUE(app.set_txn_private(gift, false).has_value());
  EXPECT_EQ(restore(app, text).added, 0u);
  EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM txn WHERE private = 1"), 0);

  // partnersMark tells a partner's private line from one's own. Such an entry is counted as a
  // skipped duplicate although nothing like it is in these books.
  const auto partners = backup_text(
      R"({"name":"Checking"})",
      R"({"account":"Checking","amountCents":-4200,"day":"2026-02-04","payee":"Private",)"
      R"("householdId":"t:0123456789abcdef0123456789abcdef","partnersMark":true,"private":true})");
  App empty = app_over(prepared_db());
  const RestoreReport report = restore(empty, partners);
  EXPECT_EQ(report.added, 0u);
  EXPECT_EQ(report.skipped_duplicates, 1u);
  EXPECT_EQ(count_of(empty, "SELECT COUNT(*) FROM txn"), 0);
}

// After a restore the rule list is the built-in table, the stored user rules and the renames,
// as at start: rules held in memory only (their stored list was removed meanwhile) do not stay
// beside the restored ones.
TEST_F(AppTest, RestoredUserRulesReplaceTheRulesInMemory) {
  // Reduces the list to the texts of the user's rules, leaving out the built-in ones, so a case
  // can name exactly what it expects.
  const auto contains_of = [](const App& a) {
    std::vector<std::string> out;
    for (const auto& rule : fin_ledger::rules::user_rules(a.rules())) out.push_back(rule.contains);
    return out;
  };
  // Taken from the table itself, so the size check keeps working when built-in rules are added or
  // removed.
  const auto built_in = fin_ledger::rules::default_rules().size();
  put_setting("user_rules",
              R"([{"contains":"diner","category":"Dining","direction":null,"user":true}])");
  app.load_user_rules();
  ASSERT_EQ(contains_of(app), std::vector<std::string>{"diner"});
  // Removes the stored list but not the rules in memory, so "diner" is still active when the
  // restore begins. The missing key also lets the file's list be taken over, as a stored one would
  // be kept.
  ASSERT_TRUE(fin_db::settings::delete_key(app.db(), "user_rules").has_value());

  const struct {
    const char* settings;
    std::vector<std::string> contains;
  } cases[] = {
      {R"("user_rules":[{"contains":"cafe","category":"Food","direction":null,"user":true}])",
       {"cafe"}},
      // A second restore of the same rules lists them once.
      {R"("user_rules":[{"contains":"cafe","category":"Food","direction":null,"user":true}])",
       {"cafe"}},
  };
  for (const auto& c : cases) {
    // The file brings nothing but the rules. In the second round the key is already stored and is
    // not written again, yet the list in memory is rebuilt all the same.
    restore(app, backup_text("", "", "", c.settings));
    EXPECT_EQ(contains_of(app), c.contains) << c.settings;
    // Covers the whole list, so built-in rules loaded twice would show here and not in the user
    // rules alone.
    EXPECT_EQ(app.rules().size(), built_in + c.contains.size()) << c.settings;
  }
}

TEST_F(AppTest, OwnersFollowThePeopleOfThisHousehold) {
  put_setting("household", test_support::household_text_with({{"h1", "Ann"}, {"h2", "Bo"}}));
  // The file has three people and the household here two, so nobody is matched by place. "ANN "
  // finds h1 by name despite its case and blank, h2 is found by id although the name differs, and
  // Cy finds nobody.
  const std::string household =
      R"("household":{"people":[{"id":"p1","name":"ANN "},{"id":"p2","name":"Cy"},{"id":"h2","name":"Di"}]})";
  const std::string text =
      backup_text(R"({"name":"Joint","owner":"p1"})",
                  R"({"account":"Joint","amountCents":-1,"day":"2026-02-01","owner":"p1"},)"
                  R"({"account":"Joint","amountCents":-2,"day":"2026-02-02","owner":"p2"},)"
                  R"({"account":"Joint","amountCents":-3,"day":"2026-02-03","owner":"h2"},)"
                  R"({"account":"Joint","amountCents":-4,"day":"2026-02-04","owner":"joint"})",
                  "", household);
  const RestoreReport report = restore(app, text);
  EXPECT_EQ(report.unmatched_people, std::vector<std::string>{"Cy"});
  EXPECT_TRUE(report.settings_restored.empty());  // the household here is kept

  auto owners = fin_db::owners::txn_owners(app.db());
  ASSERT_TRUE(owners.has_value());
  // Goes by amount because the ids of the restored lines are not known beforehand; each line has
  // an amount of its own, so none hides another.
  std::map<fin_core::Cents, std::string> by_amount;
  for (const auto& [id, owner] : *owners) {
    auto line = fin_db::ledger::txn_by_id(app.db(), id);
    ASSERT_TRUE(line.has_value());
    by_amount.emplace(line->cents, std::string(owner.text()));
  }
  // p1 by name, h2 by id, p2 matched nobody and is left without an owner.
  EXPECT_EQ(by_amount,
            (std::map<fin_core::Cents, std::string>{{-1, "h1"}, {-3, "h2"}, {-4, "joint"}}));
  auto account_owners = fin_db::owners::account_owners(app.db());
  ASSERT_TRUE(account_owners.has_value());
  // The file lists one account, and its owner is translated from p1 to h1 in the same way as the
  // owners of the lines.
  ASSERT_EQ(account_owners->size(), 1u);
  EXPECT_EQ(account_owners->begin()->second.text(), "h1");
}

}  // namespace
}  // namespace fin_app
