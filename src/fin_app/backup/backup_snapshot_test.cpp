/*
 * Exercises the steps a backup and a restore are made of by calling them directly on small inputs:
 * matching people, putting details back on ledger lines, writing and restoring documents, and
 * turning accounts, lines and settings into JSON entries and back. The last group covers erasing
 * the books and what survives it. Tests on an AppTest fixture work on one app for their whole
 * length, so what an early step stored is still there for a later one. The steps that restore line
 * details and documents run inside a transaction the test opens, since committing is left to their
 * caller.
 */
#include "fin_app/backup/backup_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fin_app/books/accounts.h"
#include "fin_app/app_test_support.h"
#include "fin_app/bank/bank_items.h"
#include "fin_app/books/categorize.h"
#include "fin_app/household/household.h"
#include "fin_db/connection.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_ledger/rules.h"

namespace fin_app {
namespace {

using backup::PersonPair;
using fin_db::Owner;
using fin_db::Side;
using fin_db::ledger::NewTxn;
using fin_db::ledger::SplitPart;
using fin_json::Value;
using test_support::AppTest;

// Text that does not parse fails the test but does not stop it: the caller gets a default Value,
// so the remaining cases still run.
Value json(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

// Joins the entries into one line of JSON, so a whole list can be compared with a single literal,
// member order included.
std::string compact(const std::vector<Value>& values) {
  std::string out;
  fin_json::json_write_value_list(out, values);
  return out;
}

// The table name is pasted into the SQL because a name cannot be bound as a parameter; pass fixed
// names only. A failed query gives -1, which no real count can equal, so a comparison after it
// fails too.
std::int64_t count_rows(const App& app, std::string_view table) {
  auto rows = app.db().query_list(std::string("SELECT COUNT(*) FROM ") + std::string(table), {},
                                  [](const fin_db::Row& r) { return r.int64(0); });
  EXPECT_TRUE(rows.has_value());
  return rows && !rows->empty() ? rows->front() : -1;
}

// --- Person entries and matching --------------------------------------------------------------

TEST(BackupPersonTest, ReadsOneEntry) {
  // An entry counts when it is an object whose id is a text that is not blank. The id is trimmed
  // and the name is not: " p1 " becomes "p1" while " Ann " keeps its blanks. A missing name or one
  // that is not text becomes "".
  const struct {
    std::string_view entry;
    std::optional<BackupPerson> want;
  } cases[] = {
      {R"({"id":" p1 ","name":" Ann "})", BackupPerson{"p1", " Ann "}},
      // Unicode white space (no-break space, em space) is trimmed too.
      {"{\"id\":\"\u00a0p2\u2003\",\"name\":\"Bo\"}", BackupPerson{"p2", "Bo"}},
      {R"({"id":"p3"})", BackupPerson{"p3", ""}},
      {R"({"id":"p4","name":7})", BackupPerson{"p4", ""}},
      {R"({"id":" \t ","name":"Blank"})", std::nullopt},
      {R"({"id":5,"name":"Number"})", std::nullopt},
      {R"({"name":"No id"})", std::nullopt},
      {R"("p5")", std::nullopt},
      {R"([{"id":"p6"}])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_backup_person(json(c.entry)), c.want) << c.entry;
  }
}

class PeopleMatchTest : public AppTest {
 protected:
  // Wraps the people list in a snapshot that has no other section, so the map returned by
  // restore_sections depends on nothing but this list and the household saved in the app.
  backup::PersonMap match(std::string_view people) {
    auto map = backup::restore_sections(
        app,
        json(std::string(R"({"settings":{"household":{"people":)") + std::string(people) + "}}}"));
    EXPECT_TRUE(map.has_value()) << (map ? "" : map.error());
    return map ? std::move(*map) : backup::PersonMap{};
  }
};

// Ids are tried first, then names, and places in the list only when both households are equally
// long. In the first case the names X and Y agree with nobody, yet both ids match. In the second,
// three backed-up people stand against two saved ones, so z is left over instead of being paired
// by place.
TEST_F(PeopleMatchTest, MatchesByIdThenNameThenPosition) {
  const struct {
    const char* what;
    std::string current;  // the saved household's text; empty: none saved
    std::string_view backed_up;
    // From the backed-up id to the id in the saved household.
    std::unordered_map<std::string, std::string> ids;
    // Compared as a list, so the order is checked as well as the people in it.
    std::vector<PersonPair> unmatched;
  } cases[] = {
      {"same ids keep their owners",
       test_support::household_text_with({{"a", "Ann"}, {"b", "Bo"}}),
       R"([{"id":"b","name":"X"},{"id":"a","name":"Y"}])",
       {{"a", "a"}, {"b", "b"}},
       {}},
      {"names differing in case or blanks match",  // three against two: no positions
       test_support::household_text_with({{"a", "Ann"}, {"b", "Bo"}}),
       R"([{"id":"x","name":" bO "},{"id":"y","name":"ANN"},{"id":"z","name":"Cy"}])",
       {{"x", "b"}, {"y", "a"}},
       {{"z", "Cy"}}},
      {"all different, equally long: by position",
       test_support::household_text_with({{"a", "Ann"}, {"b", "Bo"}, {"c", "Cy"}}),
       R"([{"id":"x","name":"Xu"},{"id":"y","name":"Yi"},{"id":"z","name":"Zo"}])",
       {{"x", "a"}, {"y", "b"}, {"z", "c"}},
       {}},
      {"a place taken by an earlier pass is not given again, nor another place",
       test_support::household_text_with({{"a", "Ann"}, {"b", "Bo"}}),
       R"([{"id":"x","name":"Xu"},{"id":"a","name":"Q"}])",
       {{"a", "a"}},
       {{"x", "Xu"}}},
      {"unmatched in backed-up order, blank names never match",
       test_support::household_text_with({{"a", ""}}),
       R"([{"id":"z","name":"Zed"},{"id":"q","name":" "},{"id":" ","name":"no id"},{"id":"y","name":"Amy"}])",
       {},
       {{"z", "Zed"}, {"q", " "}, {"y", "Amy"}}},
      {"no saved household: identity",
       "",
       R"([{"id":" m ","name":"Mo"},{"id":"n"}])",
       {{"m", "m"}, {"n", "n"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one app. Without this the household of the case before would still be saved,
    // and the last case, which needs none, would match against it.
    ASSERT_TRUE(fin_db::settings::delete_key(app.db(), "household").has_value());
    // Leaves the key absent for an empty text; storing "" would be a saved household that does not
    // read, which is a different situation.
    if (!c.current.empty()) put_setting("household", c.current);
    const auto map = match(c.backed_up);
    EXPECT_EQ(map.ids, c.ids);
    EXPECT_EQ(map.unmatched, c.unmatched);
  }
  // A blank name keeps its slot in the result, so the names stay in step with the unmatched
  // people.
  EXPECT_EQ(backup::unmatched_people_names({{"z", "Zed"}, {"y", ""}}),
            (std::vector<std::string>{"Zed", ""}));
}

// Three shapes without a usable people list: no settings at all, a household that is a text, and
// people given as an object. Each gives an empty map and no error, although a household with Ann
// is saved here.
TEST_F(PeopleMatchTest, SnapshotWithoutPeopleMatchesNobody) {
  put_setting("household", test_support::household_text_with({{"a", "Ann"}}));
  for (const std::string_view snapshot : {R"({})", R"({"settings":{"household":"text"}})",
                                          R"({"settings":{"household":{"people":{}}}})"}) {
    auto map = backup::restore_sections(app, json(snapshot));
    ASSERT_TRUE(map.has_value());
    EXPECT_TRUE(map->ids.empty() && map->unmatched.empty()) << snapshot;
  }
}

// --- Transaction details --------------------------------------------------------------------

class TxnDetailsTest : public AppTest {
 protected:
  // The first two rows differ by one cent, so parts adding up to -1500 fit the first and not the
  // second. The rows are imported here and kept, because the step under test finds the ledger
  // lines by looking these same rows up again.
  void SetUp() override {
    account = add_account("Checking");
    rows = {
        NewTxn{account, *fin_core::parse_day("2026-02-01"), -1500, "Market", "", {}, {}},
        NewTxn{account, *fin_core::parse_day("2026-02-01"), -1499, "Market", "", {}, {}},
        // Two identical rows: told apart by their occurrence.
        NewTxn{account, *fin_core::parse_day("2026-02-03"), -700, "Cafe", "", {}, {}},
        NewTxn{account, *fin_core::parse_day("2026-02-03"), -700, "Cafe", "", {}, {}},
    };
    ASSERT_TRUE(fin_db::ledger::import_txns(app.db(), rows).has_value());
  }

  // Runs the step inside the caller's transaction, as the restore does.
  std::vector<std::optional<std::int64_t>> restore(const std::vector<backup::TxnDetails>& details,
                                                   bool commit = true) {
    // The step needs an open transaction around it. Whether its writes last is decided below by
    // commit or rollback, not by the step.
    auto tx = fin_db::Transaction::begin_joinable_write(app.db());
    EXPECT_TRUE(tx.has_value());
    // The details belong to the rows by index: details[2] describes rows[2]. The ids come back in
    // the same order, with an empty slot for a row the ledger does not have.
    auto ids = backup::restore_txn_details(app, details, rows);
    EXPECT_TRUE(ids.has_value()) << (ids ? "" : ids.error());
    if (commit) {
      EXPECT_TRUE(tx->commit().has_value());
    } else {
      EXPECT_TRUE(tx->rollback().has_value());
    }
    return ids ? *ids : std::vector<std::optional<std::int64_t>>{};
  }

  // Set in SetUp; every row below is filed under this account.
  std::int64_t account = 0;
  // Must stay as imported, since a changed day, amount or payee would no longer find its line.
  std::vector<NewTxn> rows;
};

// Restores details onto bare lines, then restores different ones onto the same lines. The first
// round must be written in full where it fits, and the second must change nothing.
TEST_F(TxnDetailsTest, RestoresWhatLinesLackAndNeverOverwrites) {
  const std::vector<SplitPart> parts{{"Food", -1000, std::nullopt}, {"Home", -500, Side::Business}};
  // One slot for each of the four rows; a field left at its default means the backup had nothing
  // to say about it.
  std::vector<backup::TxnDetails> details(4);
  details[0].splits = parts;
  // One owner slot for each part: the empty first slot says that Food has no owner of its own and
  // keeps joint() lined up with Home.
  details[0].split_owners = {std::nullopt, Owner::joint()};
  details[0].merchant = "Corner Market";
  details[0].note = "weekly";
  details[1].splits = parts;  // 1,499: the parts do not add up
  details[2].owner = Owner::joint();
  details[2].side = Side::Business;
  details[2].side_by = fin_db::SideSource::Rule;
  details[3].hidden = true;
  details[3].side = Side::Business;  // no source: set by hand

  const auto ids = restore(details);
  // Stops here on a wrong count, since the lines below index and dereference the ids.
  ASSERT_EQ(ids.size(), 4U);
  for (const auto& id : ids) ASSERT_TRUE(id.has_value());
  // Rows 2 and 3 are the identical Cafe lines. If both found the same line, the owner meant for
  // one and the hidden mark meant for the other would land together.
  EXPECT_NE(*ids[2], *ids[3]);

  auto& db = app.db();
  auto splits = fin_db::ledger::splits_with_side(db);
  ASSERT_TRUE(splits.has_value());
  EXPECT_EQ(splits->at(*ids[0]), parts);
  // The parts add up to -1500 and this line holds -1499, so none of them is written; storing them
  // would leave a split that disagrees with its line.
  EXPECT_FALSE(splits->contains(*ids[1]));
  auto split_owners = fin_db::owners::split_owners(db);
  ASSERT_TRUE(split_owners.has_value());
  EXPECT_EQ(split_owners->at(*ids[0]),
            (std::vector<std::optional<Owner>>{std::nullopt, Owner::joint()}));
  EXPECT_EQ(fin_db::ledger::merchant_overrides(db)->at(*ids[0]), "Corner Market");
  // Note and tags are read back as one pair, so a note without tags comes with empty tags.
  EXPECT_EQ(fin_db::ledger::notes_and_tags(db)->at(*ids[0]),
            (fin_db::ledger::NoteTags{"weekly", ""}));
  EXPECT_EQ(fin_db::owners::txn_owners(db)->at(*ids[2]), Owner::joint());
  EXPECT_EQ(fin_db::sides::txn_sides(db)->at(*ids[2]), Side::Business);
  const auto sources = fin_db::sides::txn_side_sources(db);
  EXPECT_EQ(sources->at(*ids[2]), fin_db::SideSource::Rule);
  EXPECT_FALSE(sources->contains(*ids[3]));
  EXPECT_TRUE(fin_db::ledger::hidden_ids(db)->contains(*ids[3]));

  // The same snapshot again, with other values: the import skips every row, and no detail a
  // line already has is replaced.
  ASSERT_EQ(fin_db::ledger::import_txns(db, rows)->inserted, 0U);
  std::vector<backup::TxnDetails> again(4);
  // These parts add up to -1500 as well, so they would fit the line. What keeps them out is that
  // the line already has splits.
  again[0].splits = {{"Other", -1200, std::nullopt}, {"Other", -300, std::nullopt}};
  again[0].merchant = "Elsewhere";
  // The line has a note and no tags. The pair counts as one detail, so the new tags are not filled
  // in beside the old note and the pair stays {"weekly", ""}.
  again[0].tags = "x";
  again[2].owner = Owner::person("p1");
  again[2].side = Side::Personal;
  // Rows already in the ledger are still found, so the ids are the same as before even though
  // nothing is written.
  EXPECT_EQ(restore(again), ids);
  EXPECT_EQ(fin_db::ledger::splits_with_side(db)->at(*ids[0]), parts);
  EXPECT_EQ(fin_db::ledger::merchant_overrides(db)->at(*ids[0]), "Corner Market");
  EXPECT_EQ(fin_db::ledger::notes_and_tags(db)->at(*ids[0]),
            (fin_db::ledger::NoteTags{"weekly", ""}));
  EXPECT_EQ(fin_db::owners::txn_owners(db)->at(*ids[2]), Owner::joint());
  EXPECT_EQ(fin_db::sides::txn_sides(db)->at(*ids[2]), Side::Business);
}

// Shows that the step does not commit by itself: it reports an id and writes splits and a note,
// and the rollback then removes both.
TEST_F(TxnDetailsTest, RunsInsideTheCallersTransaction) {
  std::vector<backup::TxnDetails> details(1);
  details[0].splits = {{"Food", -1000, std::nullopt}, {"Home", -500, std::nullopt}};
  details[0].note = "kept only if the restore is kept";
  // A restore that fails later drops what this step wrote.
  EXPECT_TRUE(restore(details, /*commit=*/false).front().has_value());
  EXPECT_TRUE(fin_db::ledger::split_categories(app.db())->empty());
  EXPECT_TRUE(fin_db::ledger::notes_and_tags(app.db())->empty());
}

// A row without a ledger line gets an empty id and no error, and its merchant goes nowhere. There
// are two details for one row, and the single result shows that the surplus detail is ignored.
TEST_F(TxnDetailsTest, RowsNotInTheLedgerGetNoId) {
  std::vector<NewTxn> missing{
      NewTxn{account, *fin_core::parse_day("2025-01-01"), 1, "Gone", "", {}, {}}};
  std::vector<backup::TxnDetails> details(2);
  details[0].merchant = "Gone";
  auto ids = backup::restore_txn_details(app, details, missing);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
}

// --- Documents ------------------------------------------------------------------------------

TEST(BackupContentTest, DecodesOnlyWholePaddedBase64) {
  // The two bytes make 16 bits, padded with two zero bits to 000000 001111 111100, which are 0, 15
  // and 60: A, P and 8. One "=" fills the group of four.
  EXPECT_EQ(backup::encode_content(std::vector<std::uint8_t>{0, 255}), "AP8=");
  EXPECT_EQ(backup::encode_content({}), "");
  // An empty text is sound and decodes to no bytes, which differs from nullopt for a damaged one.
  // Even a final line break counts as damage.
  const struct {
    std::string_view text;
    std::optional<std::vector<std::uint8_t>> want;
  } cases[] = {
      {"aGk=", std::vector<std::uint8_t>{'h', 'i'}},
      {"", std::vector<std::uint8_t>{}},
      {"aGk", std::nullopt},    // padding missing
      {"aGk=x", std::nullopt},  // trailing characters
      {"aGk=\n", std::nullopt},
      {"a$k=", std::nullopt},
      {"aGk_", std::nullopt},  // the URL alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(backup::decode_content(c.text), c.want) << c.text;
}

class BackupDocumentsTest : public AppTest {
 protected:
  // Inserts a receipt without a year and with a fixed day and body, so tests vary just the name,
  // bytes and fields. Returns 0 when the insert fails, after recording the failure.
  std::int64_t add_document(std::string name, std::vector<std::uint8_t> content,
                            std::string fields = "[]") {
    auto info =
        fin_db::documents::insert(app.db(), {std::move(name), "receipt", std::nullopt, "2026-02-02",
                                             std::move(fields), "TOTAL 15.00", std::move(content)});
    EXPECT_TRUE(info.has_value());
    return info ? info->id : 0;
  }
};

// Three documents for three outcomes: linked to a line that is in the backup, not linked, and
// linked to a line that is not in it.
TEST_F(BackupDocumentsTest, ExportsEachDocumentWithItsReceiptPosition) {
  const std::int64_t account = add_account("Checking");
  const std::int64_t kept = add_line(account, "2026-02-01", -1500, "Market");
  const std::int64_t left_out = add_line(account, "2026-02-02", -100, "Kiosk");
  const std::int64_t first =
      add_document("a.pdf", {'h', 'i'}, R"([{"label":"Total","cents":1500}])");
  // Empty bytes must give "content" as "", and fields that do not parse as JSON must be carried as
  // a plain text.
  const std::int64_t second = add_document("b.txt", {}, "not json");
  const std::int64_t third = add_document("c.txt", {1});
  ASSERT_TRUE(fin_db::documents::link_receipt(app.db(), first, kept).has_value());
  ASSERT_TRUE(fin_db::documents::link_receipt(app.db(), third, left_out).has_value());

  // Maps a ledger id to the line's place in the backup's transaction list. Ids mean nothing in
  // other books, so the place is what gets written: kept gives receiptFor 4. The Kiosk line is not
  // in the map, so c.txt is exported with null instead of a link that leads nowhere.
  auto section = backup::export_documents(app, {{kept, 4}});
  ASSERT_TRUE(section.has_value()) << section.error();
  // The stored fields had label before cents and come out as cents before label: they are parsed
  // and written again as JSON, not copied as text.
  EXPECT_EQ(fin_json::json_value_to_string(*section),
            R"([{"added":"2026-02-02","body":"TOTAL 15.00","content":"aGk=",)"
            R"("fields":[{"cents":1500,"label":"Total"}],"kind":"receipt","name":"a.pdf",)"
            R"("receiptFor":4,"year":null},)"
            R"({"added":"2026-02-02","body":"TOTAL 15.00","content":"","fields":"not json",)"
            R"("kind":"receipt","name":"b.txt","receiptFor":null,"year":null},)"
            R"({"added":"2026-02-02","body":"TOTAL 15.00","content":"AQ==","fields":[],)"
            R"("kind":"receipt","name":"c.txt","receiptFor":null,"year":null}])");
  (void)second;
}

// A document is a duplicate when both its name and its bytes agree with a stored one. A link is
// added where the document has none, and an existing link is kept.
TEST_F(BackupDocumentsTest, RestoresWithoutDuplicatesAndLinksOnlyUnlinkedOnes) {
  const std::int64_t account = add_account("Checking");
  const std::int64_t line = add_line(account, "2026-02-01", -1500, "Market");
  const std::int64_t other = add_line(account, "2026-02-02", -100, "Kiosk");
  const std::int64_t existing = add_document("old.pdf", {'o'});
  ASSERT_TRUE(fin_db::documents::link_receipt(app.db(), existing, other).has_value());

  // The last value is the place of the receipt's line in the backup, or empty for no link. The
  // second entry has the name and bytes of the document stored above, so it is found and not
  // inserted; the fourth shares the name alone, so it counts as new.
  std::vector<backup::BackupDocument> backed_up{
      {"new.pdf", "receipt", 2025, "2026-01-01", "[]", "", {'n'}, 0},
      {"old.pdf", "receipt", std::nullopt, "2026-01-01", "[]", "", {'o'}, 0},     // already linked
      {"orphan.pdf", "receipt", std::nullopt, "2026-01-01", "[]", "", {'x'}, 7},  // row left out
      {"old.pdf", "receipt", std::nullopt, "2026-01-01", "[]", "", {'O'}, std::nullopt},  // other
                                                                                          // bytes
  };
  // Place 0 was restored as this line. Place 7 is missing, so orphan.pdf is inserted but stays
  // without a link.
  const std::unordered_map<std::size_t, std::int64_t> restored{{0, line}};
  // The first round inserts new.pdf, orphan.pdf and the old.pdf with other bytes, which makes 3.
  // The second finds all four entries stored and inserts 0.
  for (const std::size_t want : {3U, 0U}) {
    auto tx = fin_db::Transaction::begin_joinable_write(app.db());
    ASSERT_TRUE(tx.has_value());
    auto inserted = backup::restore_documents(app, backed_up, restored);
    ASSERT_TRUE(inserted.has_value()) << inserted.error();
    EXPECT_EQ(*inserted, want);
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(count_rows(app, "document"), 4);
  auto links = fin_db::documents::receipt_links(app.db());
  ASSERT_TRUE(links.has_value());
  // The outer result says whether the query worked, the inner one whether a document was found,
  // hence the two checks before the double dereference.
  auto found =
      fin_db::documents::find_identical(app.db(), "new.pdf", std::vector<std::uint8_t>{'n'});
  ASSERT_TRUE(found.has_value() && found->has_value());
  // The old.pdf entry pointed at place 0, yet its document still belongs to the Kiosk line:
  // restoring did not move the link.
  EXPECT_EQ(*links,
            (std::vector<fin_db::documents::ReceiptLink>{{existing, other}, {**found, line}}));
}

// --- Entry steps ----------------------------------------------------------------------------

TEST(BackupEntriesTest, WritesAccountTransactionAndSplitEntries) {
  AccountInfo plain{1,          "Checking", "checking",   2500,    100, std::nullopt,
                    "personal", "joint",    std::nullopt, "shared"};
  AccountInfo card{2, "Card", "credit", -40, 0, true, "business", "p1", std::nullopt, "shared"};
  // The second argument gives the institution by account id. An account missing from it is written
  // with null, as is an unset amountsReversed, so these members are present in each entry.
  EXPECT_EQ(compact(backup::backup_account_entries({plain, card}, {{2, "Bank"}})),
            R"([{"amountsReversed":null,"balanceCents":2500,"institution":null,)"
            R"("kind":"checking","name":"Checking","openingCents":100,"owner":"joint",)"
            R"("side":"personal"},{"amountsReversed":true,"balanceCents":-40,)"
            R"("institution":"Bank","kind":"credit","name":"Card","openingCents":0,)"
            R"("owner":"p1","side":"business"}])");

  const auto day = *fin_core::parse_day("2026-02-01");
  // The second value of a row is its account id. Account 9 has no entry in account_names below, so
  // that line is written with an empty account name.
  std::vector<fin_db::ledger::Txn> rows{
      {10, 1, day, -1500, "Market", "m", "Food", std::nullopt},
      {11, 9, day, 20, "Refund", "", std::nullopt, std::nullopt},  // account closed
  };
  backup::TxnEntryMaps maps;
  maps.account_names = {{1, "Checking"}};
  maps.merchants = {{10, "Corner"}};
  maps.hidden = {11};
  maps.notes = {{10, {"a note", ""}}};
  maps.sides = {{10, Side::Business}};
  maps.side_sources = {{10, fin_db::SideSource::Rule}, {11, fin_db::SideSource::Refund}};
  maps.owners = {{11, Owner::person("p1")}};
  maps.splits = {{10,
                  {{"Food", -1000, std::nullopt},
                   {"Home", -300, Side::Personal},
                   {"Gift", -200, std::nullopt}}}};
  maps.split_owners = {{10, {Owner::joint()}}};  // shorter than the parts
  EXPECT_EQ(
      compact(backup::backup_transaction_entries(rows, maps)),
      R"([{"account":"Checking","amountCents":-1500,"category":"Food","day":"2026-02-01",)"
      R"("memo":"m","merchant":"Corner","note":"a note","payee":"Market","side":"business",)"
      R"("sideBy":"rule","splits":[{"category":"Food","cents":-1000,"owner":"joint"},)"
      R"({"category":"Home","cents":-300,"side":"personal"},{"category":"Gift","cents":-200}],)"
      R"("tags":""},)"
      R"({"account":"","amountCents":20,"category":null,"day":"2026-02-01","hidden":true,)"
      R"("memo":"","owner":"p1","payee":"Refund"}])");

  const auto positions = backup::position_by_id(rows);
  EXPECT_EQ(positions, (std::unordered_map<std::int64_t, std::size_t>{{10, 0}, {11, 1}}));
}

// The reverse direction, from parsed JSON back to stored texts, split parts and owners. Entries
// that cannot be used are dropped here without an error.
TEST(BackupEntriesTest, ReadsSettingsSplitsAndPositionsBack) {
  const Value snapshot =
      json(R"({"settings":{"goals":"abc","closed_months":["2026-01",{"b":1,"a":2}],)"
           R"("bank.items":[],"terms_accepted":"x","household":{"people":[]}}})");
  // bank.items and terms_accepted are in the snapshot but are not handed back for restoring. The
  // rest comes in a fixed order with household first, not in the order of the file. A text value
  // stays bare, so "abc" gives abc, while other values are written as compact JSON.
  EXPECT_EQ(backup::backup_setting_texts(snapshot.find("settings")),
            (std::vector<std::pair<std::string, std::string>>{
                {"household", R"({"people":[]})"},
                {"goals", "abc"},
                {"closed_months", R"(["2026-01",{"a":2,"b":1}])"}}));
  EXPECT_TRUE(backup::backup_setting_texts(nullptr).empty());
  // The opposite of the step above: a stored text that parses as JSON becomes that value, and one
  // that does not becomes a JSON string.
  EXPECT_EQ(backup::backup_setting_value("abc"), Value("abc"));
  EXPECT_EQ(backup::backup_setting_value("[1]"), json("[1]"));

  // Nine entries, five of them usable. Cents must be a whole number that fits 64 signed bits: 1.5
  // and "5" fail, and 9223372036854775808 is one more than the largest such number. The entry with
  // a number as its category is dropped too.
  const Value splits =
      json(R"([{"category":"Food","cents":1000},)"
           R"({"category":"Half","cents":1.5},{"category":"Text","cents":"5"},)"
           R"({"category":3,"cents":5},{"category":"Big","cents":9223372036854775808},)"
           R"({"category":"Work","cents":-500,"side":"BUSINESS","owner":"JOINT"},)"
           R"({"category":"Odd","cents":1,"side":"shared","owner":"p1"},)"
           R"({"category":"Gone","cents":2,"owner":"zz"},{"category":"Num","cents":3,"owner":4}])");
  // Parts and owners are both read from this one filtered list, so index 1 is Work in either
  // result. Filtering separately could give a part its neighbour's owner.
  const auto objects = backup::backup_split_objects(&splits);
  EXPECT_EQ(backup::backup_split_parts(objects),
            (std::vector<SplitPart>{{"Food", 1000, std::nullopt},
                                    {"Work", -500, Side::Business},
                                    {"Odd", 1, std::nullopt},
                                    {"Gone", 2, std::nullopt},
                                    {"Num", 3, std::nullopt}}));
  // The map turns backed-up person ids into local ones, so p1 becomes "me". zz is not in the map
  // and 4 is not a text; both leave an empty slot. "JOINT" is accepted in capitals.
  EXPECT_EQ(backup::backup_split_owners(objects, {{"p1", "me"}}),
            (std::vector<std::optional<Owner>>{std::nullopt, Owner::joint(), Owner::person("me"),
                                               std::nullopt, std::nullopt}));
  const Value not_list = json(R"({"category":"Food","cents":1})");
  EXPECT_TRUE(backup::backup_split_objects(&not_list).empty());
  EXPECT_TRUE(backup::backup_split_objects(nullptr).empty());

  // Pairs each backup place with the id at the same index: 0 gets 7, 2 has an empty id, and 5 lies
  // past the end of the ids. The last two are left out.
  EXPECT_EQ(backup::restored_positions({0, 2, 5}, {7, std::nullopt}),
            (std::unordered_map<std::size_t, std::int64_t>{{0, 7}}));
  EXPECT_EQ(backup::linked_document_ids({{3, 10}, {4, 10}}, {1}),
            (std::unordered_set<std::int64_t>{1, 3, 4}));
  Household household;
  household.people.push_back(PersonRow{"a", "Ann", "1980-01-01", 67, 0, std::nullopt});
  EXPECT_EQ(backup::household_people_pairs(household.people),
            (std::vector<PersonPair>{{"a", "Ann"}}));
}

// --- Erasing all data -----------------------------------------------------------------------

class EraseTest : public AppTest {
 protected:
  // Gives the erase something to remove in each kind of table. The Treats line has to be
  // categorised before it is deleted, since it moves to the trash afterwards; one line is left in
  // txn and one in txn_trash.
  void SetUp() override {
    const std::int64_t account = add_account("Checking");
    const std::int64_t line = add_line(account, "2026-02-01", -1500, "BLUE BOTTLE COFFEE");
    // Leaves the app with a rule list that differs from the built-in one, which the refusal test
    // asserts before it relies on it.
    ASSERT_TRUE(app.set_category(line, "Treats", true).has_value());
    add_line(account, "2026-02-02", -100, "Kiosk");
    ASSERT_TRUE(app.delete_transactions({line}).has_value());
    ASSERT_TRUE(fin_db::documents::insert(
                    app.db(), {"r.pdf", "receipt", std::nullopt, "2026-02-02", "[]", "", {1}})
                    .has_value());
    put_setting("household", test_support::household_text_with({{"a", "Ann"}}));
    put_setting("terms_accepted", R"({"version":"2026-01"})");
    put_setting("goals", "[]");
    user_rules = app.rules();
  }

  // Everything the erase would remove is still there.
  void expect_untouched() {
    EXPECT_EQ(count_rows(app, "txn"), 1);
    EXPECT_EQ(count_rows(app, "txn_trash"), 1);
    EXPECT_EQ(count_rows(app, "account"), 1);
    EXPECT_EQ(count_rows(app, "document"), 1);
    // A household that cannot be read counts as not saved, so an error fails the check too.
    EXPECT_TRUE(app.household_is_saved().value_or(false));
    EXPECT_EQ(app.rules(), user_rules);
  }

  // The rules as SetUp left them, to compare with after a refused erase.
  fin_ledger::RuleList user_rules;
};

TEST_F(EraseTest, RefusesWithoutTheExactWord) {
  // If the rules were still the built-in ones, an erase that reset them would go unnoticed by
  // expect_untouched.
  ASSERT_NE(user_rules, fin_ledger::rules::default_rules());
  // Letter case, added punctuation and a blank inside the word are refused. Blanks around it are
  // accepted, as the wiping test shows.
  for (const std::string_view confirm : {"delete", "DELETE!", "DEL ETE", "", "DELETE."}) {
    EXPECT_EQ(app.erase_all_data(confirm), std::unexpected(std::string("Type DELETE to confirm.")))
        << confirm;
  }
  expect_untouched();
}

TEST_F(EraseTest, RefusesWhileABankIsLinkedOrTheListDoesNotRead) {
  put_setting("bank.items", R"([{"itemId":"i1","institution":"Bank","status":"active"}])");
  EXPECT_EQ(app.erase_all_data("DELETE"),
            std::unexpected(std::string("Unlink your banks on the Banks page first, so their "
                                        "sign-ins are removed too. Then erase.")));
  expect_untouched();

  // Without a status the saved list does not parse, so it is unknown whether a bank is linked. The
  // erase must refuse and pass on the reading error, not treat the list as empty.
  put_setting("bank.items", R"([{"itemId":"i1","institution":"Bank"}])");
  auto items = app.bank_items();
  ASSERT_FALSE(items.has_value());
  EXPECT_NE(items.error().find("missing field `status`"), std::string::npos) << items.error();
  EXPECT_EQ(app.erase_all_data("DELETE"), std::unexpected(items.error()));
  expect_untouched();
}

TEST_F(EraseTest, WipesTheBooksKeepingTheAcceptedTerms) {
  // Removed before use as well as at the end, so folders left by a run that stopped halfway do not
  // affect this one.
  const auto base = std::filesystem::path(::testing::TempDir()) / "erase_library";
  std::filesystem::remove_all(base);
  app.with_library_folder(base / "default");
  // Moves the library away from its default, so that the return to the default after the erase can
  // be seen.
  ASSERT_TRUE(app.set_library_folder((base / "chosen").string()).has_value());
  // A saved but empty list means that no bank is linked, so it does not block the erase.
  put_setting("bank.items", "[]");

  ASSERT_EQ(app.erase_all_data(" DELETE \n"), (std::expected<void, std::string>{}));
  for (const std::string_view table :
       {"txn", "txn_trash", "txn_history", "account", "bank_account", "person", "document"}) {
    EXPECT_EQ(count_rows(app, table), 0) << table;
  }
  // Reads all remaining keys instead of looking for known ones, so a setting that slipped through
  // the erase shows up whatever its name.
  auto settings = app.db().query_list("SELECT key FROM setting", {},
                                      [](const fin_db::Row& r) { return r.text(0); });
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(*settings, std::vector<std::string>{"terms_accepted"});
  // The rules held in memory must be reset along with the stored ones, or the running app would go
  // on categorising by erased rules.
  EXPECT_EQ(app.rules(), fin_ledger::rules::default_rules());
  EXPECT_EQ(app.library_folder(), app.default_library_folder());
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace fin_app
