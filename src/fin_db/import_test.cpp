/*
 * Runs statement imports against a fresh in-memory database and checks the counts returned, the
 * rows left in the ledger and the stretches of days recorded. A table of small cases covers
 * matching by key, by hand-entered line and by same-day or near repeat; the tests after it cover
 * ids without keys, rollback, balance limits, categories and hand-entered lines. The fixture turns
 * short descriptions with account letters into rows and prints rows back in that short form, so
 * expectations do not depend on the account ids of a run. Rows have to be set up before the import
 * under test, because their ids decide both ties and the order of the printed ledger.
 */
#include "fin_db/import.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/ledger.h"
#include "fin_db/manual.h"
#include "fin_db/test_support.h"

namespace fin_db::ledger {

// GoogleTest finds this through the namespace of ImportResult, so it has to stay outside the
// unnamed namespace below.
void PrintTo(const ImportResult& r, std::ostream* os) {
  *os << "(inserted " << r.inserted << ", skipped " << r.skipped << ", refused";
  // Positions in the batch counted from 0, not ids.
  for (const std::size_t i : r.refused) *os << " " << i;
  *os << ")";
}

namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

fin_core::Day day(const char* text) {
  return *fin_core::parse_day(text);
}

// Lines are described by account letter: 'A' or 'B'.
struct Line {
  char account = 'A';
  const char* day = "";
  fin_core::Cents cents = 0;
  const char* payee = "";
  const char* memo = "";
};

// How a stored row came to be, which decides who may match it: Old rows have a key of their own
// and no external id, Manual rows go through insert_manual_txn, and Bank rows have an external id.
enum class Origin { Old, Manual, Bank };

struct Existing {
  Origin origin = Origin::Old;
  Line line;
};

struct Span {
  char account;
  const char* first;
  const char* last;
};

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = account("Checking");
    b_ = account("Card");
  }

  // Gives a case an empty database in the middle of a test. The accounts must be made again, since
  // a_ and b_ have to name rows of the new database, and the serial restarts so that generated
  // keys do not depend on earlier cases.
  void reset() {
    db_ = test_support::memory_db();
    serial_ = 0;
    SetUp();
  }

  std::int64_t account(const char* name) {
    auto id = insert_account(db_, name, "checking", std::nullopt, std::nullopt);
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT; a failure
    // goes on with id 0.
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }

  // Any letter other than A means the second account, and letter_of likewise prints any id other
  // than the first as B.
  std::int64_t id_of(char account) const { return account == 'A' ? a_ : b_; }
  char letter_of(std::int64_t id) const { return id == a_ ? 'A' : 'B'; }

  // Category and stream stay empty; tests that need them set them on the result.
  NewTxn new_txn(const Line& l) const {
    return NewTxn{id_of(l.account), day(l.day),   l.cents,     l.payee,
                  l.memo,           std::nullopt, std::nullopt};
  }

  std::vector<NewTxn> batch(const std::vector<Line>& lines) const {
    std::vector<NewTxn> out;
    for (const Line& l : lines) out.push_back(new_txn(l));
    return out;
  }

  // Spells out the key the import is expected to give, with n as the number of identical lines
  // before it. The day goes in as written, so it must already have the form 2026-03-06.
  std::string key_of(const Line& l, int n) const {
    return fmt::format("{}|{}|{}|{}|{}#{}", id_of(l.account), l.day, l.cents, l.payee, l.memo, n);
  }

  void add(const Existing& e) {
    if (e.origin == Origin::Manual) {
      // Hand-entered lines take the real road, because the key that marks them as typed is made
      // there. The other origins are written directly, so that the test chooses key and external
      // id.
      ASSERT_TRUE(insert_manual_txn(db_, new_txn(e.line)).has_value());
      return;
    }
    const NewTxn t = new_txn(e.line);
    const PeriodKeys keys = period_keys(t.day);
    // The serial keeps keys apart even for identical lines: two Old rows get old|1 and old|2, and
    // a Bank row that comes third gets the external id E3 and the key bank|E3.
    const std::string external = fmt::format("E{}", ++serial_);
    const std::string key =
        e.origin == Origin::Bank ? "bank|" + external : fmt::format("old|{}", serial_);
    const std::optional<std::string> external_id =
        e.origin == Origin::Bank ? std::optional(external) : std::nullopt;
    ASSERT_TRUE(db_.execute("INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, "
                            "year_key, cents, payee, memo, dedupe_key, external_id) "
                            "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
                            {t.account_id, e.line.day, keys.week, keys.month, keys.quarter,
                             keys.year, t.cents, t.payee, t.memo, key, external_id})
                    .has_value());
  }

  void add_span(const Span& s) {
    ASSERT_TRUE(db_.execute("INSERT INTO import_span(account_id, first_day, last_day) "
                            "VALUES (?1,?2,?3)",
                            {id_of(s.account), s.first, s.last})
                    .has_value());
  }

  void trash_key(const std::string& key) {
    // The row text is an empty object, so a line can be recognised by the key column alone. The
    // serial gives each trash row its own id from 1001 up.
    ASSERT_TRUE(db_.execute("INSERT INTO txn_trash(id, deleted_at, row_json, dedupe_key) "
                            "VALUES (?1, '2026-03-01', '{}', ?2)",
                            {1000 + ++serial_, key})
                    .has_value());
  }

  // Every line as "A 2026-03-06 -4500 Payee origin", origin being the key's ending for
  // statement lines.
  std::vector<std::string> ledger() const {
    auto rows = db_.query_list(
        "SELECT account_id, day, cents, payee, coalesce(dedupe_key, '') FROM txn ORDER BY id", {},
        [this](const Row& r) {
          const std::string key = r.text(4);
          // A statement key such as 1|2026-03-06|-4500|Shell|#0 is cut down to #0. The last # is
          // taken, so one inside a payee or memo does no harm. A key without any # stays whole
          // until the loop below replaces it with its prefix.
          std::string origin = key.substr(key.rfind('#') == std::string::npos ? 0 : key.rfind('#'));
          for (const char* prefix : {"manual", "bank", "old"}) {
            if (key.starts_with(std::string(prefix) + "|")) origin = prefix;
          }
          return fmt::format("{} {} {} {} {}", letter_of(r.int64(0)), r.text(1), r.int64(2),
                             r.text(3), origin);
        });
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }

  // The ids of the statement lines, in line order.
  std::vector<std::string> dump_gids() const {
    // NOT LIKE on a null key gives null, which would drop the row, so rows without a key are asked
    // for separately.
    return test_support::dump(db_,
                              "SELECT gid FROM txn WHERE dedupe_key IS NULL OR dedupe_key "
                              "NOT LIKE 'manual|%' ORDER BY id");
  }

  std::vector<std::string> spans() const {
    auto rows = db_.query_list(
        "SELECT account_id, first_day, last_day FROM import_span ORDER BY id", {},
        [this](const Row& r) {
          return fmt::format("{} {} {}", letter_of(r.int64(0)), r.text(1), r.text(2));
        });
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }

  // Made before SetUp runs, which already inserts the two accounts.
  DbConnection db_ = test_support::memory_db();
  std::int64_t a_ = 0;
  std::int64_t b_ = 0;
  int serial_ = 0;
};

TEST_F(ImportTest, BatchCases) {
  struct Case {
    const char* name;
    std::vector<Existing> existing;
    std::vector<Span> earlier_spans;
    std::vector<Line> prior;   // a statement imported before this one
    // Positions in batch, counted from 0.
    std::vector<int> trashed;  // batch lines whose "#0" key is in the trash
    std::vector<Line> batch;
    ImportResult result;
    std::vector<std::string> ledger;
    std::vector<std::string> spans;  // every span row after the import
  };
  const Line shell{'A', "2026-03-06", -4500, "Shell"};
  const Line coffee{'A', "2026-03-07", -350, "Blue Bottle"};
  // The braces follow the order of Case: stored rows, earlier spans, prior statement, trashed
  // lines, batch, then the expected counts, ledger and spans. A result of {0, 2} means none
  // inserted, two skipped and none refused. Keys are counted before anything is matched, which is
  // why a second identical line is stored as #1 even when the first was settled by an older row.
  // An absorbed row keeps its id and so its place in the ledger, while its text and key become
  // those of the statement.
  const std::vector<Case> cases = {
      {"same statement twice",
       {},
       {},
       {shell, coffee},
       {},
       {shell, coffee},
       {0, 2},
       {"A 2026-03-06 -4500 Shell #0", "A 2026-03-07 -350 Blue Bottle #0"},
       {"A 2026-03-06 2026-03-07", "A 2026-03-06 2026-03-07"}},
      {"two identical lines",
       {},
       {},
       {},
       {},
       {shell, shell},
       {2, 0},
       {"A 2026-03-06 -4500 Shell #0", "A 2026-03-06 -4500 Shell #1"},
       {"A 2026-03-06 2026-03-06"}},
      {"hand-entered line 3 days away is absorbed",
       {{Origin::Manual, {'A', "2026-03-03", -4500, "gas"}}},
       {},
       {},
       {},
       {{'A', "2026-03-06", -4500, "SHELL OIL 5512"}},
       {0, 1},
       {"A 2026-03-06 -4500 SHELL OIL 5512 #0"},
       {"A 2026-03-06 2026-03-06"}},
      {"hand-entered line 6 days away stays",
       {{Origin::Manual, {'A', "2026-03-03", -4500, "gas"}}},
       {},
       {},
       {},
       {{'A', "2026-03-09", -4500, "SHELL OIL 5512"}},
       {1, 0},
       {"A 2026-03-03 -4500 gas manual", "A 2026-03-09 -4500 SHELL OIL 5512 #0"},
       {"A 2026-03-09 2026-03-09"}},
      {"nearest hand-entered line wins",
       {{Origin::Manual, {'A', "2026-03-02", -4500, "four away"}},
        {Origin::Manual, {'A', "2026-03-08", -4500, "two away"}}},
       {},
       {},
       {},
       {shell},
       {0, 1},
       {"A 2026-03-02 -4500 four away manual", "A 2026-03-06 -4500 Shell #0"},
       {"A 2026-03-06 2026-03-06"}},
      {"equal distance takes the lower id",
       {{Origin::Manual, {'A', "2026-03-08", -4500, "first"}},
        {Origin::Manual, {'A', "2026-03-04", -4500, "second"}}},
       {},
       {},
       {},
       {shell},
       {0, 1},
       {"A 2026-03-06 -4500 Shell #0", "A 2026-03-04 -4500 second manual"},
       {"A 2026-03-06 2026-03-06"}},
      {"hand-entered line of another account or amount stays",
       {{Origin::Manual, {'B', "2026-03-06", -4500, "gas"}},
        {Origin::Manual, {'A', "2026-03-06", -4501, "gas"}}},
       {},
       {},
       {},
       {shell},
       {1, 0},
       {"B 2026-03-06 -4500 gas manual", "A 2026-03-06 -4501 gas manual",
        "A 2026-03-06 -4500 Shell #0"},
       {"A 2026-03-06 2026-03-06"}},
      {"AMZN Mktp is not AMAZON MARKETPLACE",
       {{Origin::Old, {'A', "2026-03-10", -2599, "AMZN Mktp"}}},
       {},
       {},
       {},
       {{'A', "2026-03-09", -100, "Corner Deli"}, {'A', "2026-03-11", -2599, "AMAZON MARKETPLACE"}},
       {2, 0},
       {"A 2026-03-10 -2599 AMZN Mktp old", "A 2026-03-09 -100 Corner Deli #0",
        "A 2026-03-11 -2599 AMAZON MARKETPLACE #0"},
       {"A 2026-03-09 2026-03-11"}},
      {"near repeat inside the batch's days",
       {{Origin::Old, {'A', "2026-03-10", -2599, "Amazon Mktp"}}},
       {},
       {},
       {},
       {{'A', "2026-03-09", -100, "Corner Deli"}, {'A', "2026-03-11", -2599, "AMAZON MARKETPLACE"}},
       {1, 1},
       {"A 2026-03-10 -2599 Amazon Mktp old", "A 2026-03-09 -100 Corner Deli #0"},
       {"A 2026-03-09 2026-03-11"}},
      {"near repeat outside every covered stretch",
       {{Origin::Old, {'A', "2026-03-08", -4500, "Shell"}}},
       {},
       {},
       {},
       {{'A', "2026-03-10", -4500, "Shell"}},
       {1, 0},
       {"A 2026-03-08 -4500 Shell old", "A 2026-03-10 -4500 Shell #0"},
       {"A 2026-03-10 2026-03-10"}},
      {"near repeat inside an earlier span",
       {{Origin::Old, {'A', "2026-03-08", -4500, "Shell"}}},
       {{'A', "2026-03-01", "2026-03-10"}},
       {},
       {},
       {{'A', "2026-03-10", -4500, "Shell"}},
       {0, 1},
       {"A 2026-03-08 -4500 Shell old"},
       {"A 2026-03-01 2026-03-10", "A 2026-03-10 2026-03-10"}},
      {"three days apart is never a repeat",
       {{Origin::Old, {'A', "2026-03-07", -4500, "Shell"}}},
       {{'A', "2026-03-01", "2026-03-31"}},
       {},
       {},
       {{'A', "2026-03-05", -100, "Deli"}, {'A', "2026-03-10", -4500, "Shell"}},
       {2, 0},
       {"A 2026-03-07 -4500 Shell old", "A 2026-03-05 -100 Deli #0", "A 2026-03-10 -4500 Shell #0"},
       {"A 2026-03-01 2026-03-31", "A 2026-03-05 2026-03-10"}},
      {"Zelle in the other direction is not a repeat",
       {{Origin::Old, {'A', "2026-03-06", -5000, "ZELLE TO JOHN SMITH"}}},
       {},
       {},
       {},
       {{'A', "2026-03-06", -5000, "Zelle from John Smith"}},
       {1, 0},
       {"A 2026-03-06 -5000 ZELLE TO JOHN SMITH old",
        "A 2026-03-06 -5000 Zelle from John Smith #0"},
       {"A 2026-03-06 2026-03-06"}},
      {"Zelle without direction is a repeat",
       {{Origin::Old, {'A', "2026-03-06", -5000, "ZELLE JOHN SMITH"}}},
       {},
       {},
       {},
       {{'A', "2026-03-06", -5000, "Zelle from John Smith"}},
       {0, 1},
       {"A 2026-03-06 -5000 ZELLE JOHN SMITH old"},
       {"A 2026-03-06 2026-03-06"}},
      {"STAR is Starbucks",
       {{Origin::Old, {'A', "2026-03-06", -575, "STAR"}}},
       {},
       {},
       {},
       {{'A', "2026-03-06", -575, "Starbucks Coffee"}},
       {0, 1},
       {"A 2026-03-06 -575 STAR old"},
       {"A 2026-03-06 2026-03-06"}},
      {"the same-day line takes the match, whatever the batch order",
       {{Origin::Old, {'A', "2026-03-10", -4500, "Shell"}}},
       {},
       {},
       {},
       {{'A', "2026-03-11", -4500, "Shell"}, {'A', "2026-03-10", -4500, "Shell"}},
       {1, 1},
       {"A 2026-03-10 -4500 Shell old", "A 2026-03-11 -4500 Shell #0"},
       {"A 2026-03-10 2026-03-11"}},
      // The 9th is nearer to the 10th than the 8th is; taking the 8th would leave the 9th for
      // the 11th.
      {"the nearest near repeat is taken",
       {{Origin::Old, {'A', "2026-03-08", -4500, "Shell"}},
        {Origin::Old, {'A', "2026-03-09", -4500, "Shell"}}},
       {{'A', "2026-03-01", "2026-03-31"}},
       {},
       {},
       {{'A', "2026-03-10", -4500, "Shell"}, {'A', "2026-03-11", -4500, "Shell"}},
       {1, 1},
       {"A 2026-03-08 -4500 Shell old", "A 2026-03-09 -4500 Shell old",
        "A 2026-03-11 -4500 Shell #0"},
       {"A 2026-03-01 2026-03-31", "A 2026-03-10 2026-03-11"}},
      {"equal distance keeps the earlier candidate",
       {{Origin::Old, {'A', "2026-03-08", -4500, "Shell"}},
        {Origin::Old, {'A', "2026-03-12", -4500, "Shell"}}},
       {{'A', "2026-03-01", "2026-03-31"}},
       {},
       {},
       {{'A', "2026-03-10", -4500, "Shell"}, {'A', "2026-03-13", -4500, "Shell"}},
       {0, 2},
       {"A 2026-03-08 -4500 Shell old", "A 2026-03-12 -4500 Shell old"},
       {"A 2026-03-01 2026-03-31", "A 2026-03-10 2026-03-13"}},
      {"a line found by its key matches nothing else",
       {},
       {},
       {shell},
       {},
       {shell, shell},
       {1, 1},
       {"A 2026-03-06 -4500 Shell #0", "A 2026-03-06 -4500 Shell #1"},
       {"A 2026-03-06 2026-03-06", "A 2026-03-06 2026-03-06"}},
      {"an absorbed line matches nothing else",
       {{Origin::Manual, {'A', "2026-03-06", -4500, "Shell"}}},
       {},
       {},
       {},
       {shell, shell},
       {1, 1},
       {"A 2026-03-06 -4500 Shell #0", "A 2026-03-06 -4500 Shell #1"},
       {"A 2026-03-06 2026-03-06"}},
      {"one existing line matches one batch line only",
       {{Origin::Old, {'A', "2026-03-06", -4500, "Shell"}}},
       {},
       {},
       {},
       {shell, shell},
       {1, 1},
       {"A 2026-03-06 -4500 Shell old", "A 2026-03-06 -4500 Shell #1"},
       {"A 2026-03-06 2026-03-06"}},
      {"a bank line is never a candidate",
       {{Origin::Bank, {'A', "2026-03-06", -4500, "Shell"}}},
       {},
       {},
       {},
       {shell},
       {1, 0},
       {"A 2026-03-06 -4500 Shell bank", "A 2026-03-06 -4500 Shell #0"},
       {"A 2026-03-06 2026-03-06"}},
      {"another account's line is not a repeat",
       {{Origin::Old, {'B', "2026-03-06", -4500, "Shell"}}},
       {},
       {},
       {},
       {{'B', "2026-03-01", -100, "Deli"}, shell},
       {2, 0},
       {"B 2026-03-06 -4500 Shell old", "B 2026-03-01 -100 Deli #0", "A 2026-03-06 -4500 Shell #0"},
       {"A 2026-03-06 2026-03-06", "B 2026-03-01 2026-03-01"}},
      {"a deleted line's key is skipped",
       {},
       {},
       {},
       {0},
       {shell, coffee},
       {1, 1},
       {"A 2026-03-07 -350 Blue Bottle #0"},
       {"A 2026-03-06 2026-03-07"}},
      {"an empty batch",
       {{Origin::Old, {'A', "2026-03-06", -4500, "Shell"}}},
       {},
       {},
       {},
       {},
       {0, 0},
       {"A 2026-03-06 -4500 Shell old"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture object, so rows of the case before have to go first.
    reset();
    for (const Existing& e : c.existing) add(e);
    for (const Span& s : c.earlier_spans) add_span(s);
    // Keys contain the account id, so they can be built only after reset has made this case's
    // accounts.
    for (int i : c.trashed) trash_key(key_of(c.batch[static_cast<std::size_t>(i)], 0));
    // The prior statement records its own stretch, so a case with one expects two span rows. It
    // runs after the rows above are in place and can match them too.
    if (!c.prior.empty()) {
      ASSERT_TRUE(import_txns(db_, batch(c.prior)).has_value());
    }

    auto result = import_txns(db_, batch(c.batch));
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(*result, c.result);
    // In id order, which shows whether a line kept its old row or got a new one.
    EXPECT_EQ(ledger(), c.ledger);
    EXPECT_EQ(spans(), c.spans);
  }
}

// The first typed line is three days before its statement line and has an empty memo, the second
// one day before with a memo of its own. Both are taken over: day, payee and key come from the
// statement, while category, note, tags and a memo that was filled in stay.
TEST_F(ImportTest, AbsorbedLineKeepsWhatTheUserTyped) {
  NewTxn typed{a_, day("2026-03-03"), -4500, "gas", "", std::string("Fuel"), std::nullopt};
  auto id = insert_manual_txn(db_, typed);
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(set_note_tags(db_, *id, "road trip", "car").has_value());
  auto with_memo = insert_manual_txn(
      db_, NewTxn{a_, day("2026-03-20"), -900, "lunch", "mine", std::nullopt, std::nullopt});
  ASSERT_TRUE(with_memo.has_value());

  const std::vector<NewTxn> statement = {
      {a_, day("2026-03-06"), -4500, "SHELL OIL", "card 1234", std::nullopt, std::nullopt},
      {a_, day("2026-03-21"), -900, "DELI", "POS", std::nullopt, std::nullopt}};
  auto result = import_txns(db_, statement);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // Absorbed lines count as skipped, so nothing is inserted.
  EXPECT_EQ(*result, (ImportResult{0, 2}));

  // Read by the id of the typed line, which shows that the row was changed in place and not
  // replaced.
  auto line = txn_by_id(db_, *id);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->day, day("2026-03-06"));
  EXPECT_EQ(line->payee, "SHELL OIL");
  EXPECT_EQ(line->memo, "card 1234");  // its own memo was empty
  EXPECT_EQ(line->category, "Fuel");
  auto notes = notes_and_tags(db_);
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ(notes->at(*id), (NoteTags{"road trip", "car"}));
  // Week and month are stored beside the day and must be those of the new day, 6 March, which
  // falls in the week that starts on Monday 2 March.
  auto month = db_.query_row("SELECT week_key, month_key FROM txn WHERE id = ?1", {*id},
                             [](const Row& r) { return r.text(0) + " " + r.text(1); });
  EXPECT_EQ(month.value_or(""), "2026-W10 2026-03");

  auto second = txn_by_id(db_, *with_memo);
  ASSERT_TRUE(second.has_value());
  // The statement's memo, POS, did not replace it.
  EXPECT_EQ(second->memo, "mine");

  // No longer hand-entered: found by the statement key, and a re-import adds nothing.
  EXPECT_EQ(manual_txn_ids(db_).value_or(std::vector<std::int64_t>{99}),
            std::vector<std::int64_t>{});
  // The id found through the statement key is that of the line typed by hand.
  EXPECT_EQ(txn_id_by_dedupe_key(db_, fmt::format("{}|2026-03-06|-4500|SHELL OIL|card 1234#0", a_))
                .value_or(std::nullopt),
            *id);
  // The second line is found as well, although its stored memo is mine and not POS: the lookup
  // goes by the key saved when it was absorbed, not by the row's present text. The fallback of 0
  // and 0 would fail the comparison, so an error cannot pass.
  EXPECT_EQ(import_txns(db_, statement).value_or(ImportResult{}), (ImportResult{0, 2}));
}

// A partner's copy of a statement line holds no key, only the id the line's key gives; the
// import knows it by that id, before any typed line could take the statement line over, and a
// deleted one stays out by its id as by its key. Alike written in bulk and line by line, and
// alike for the id an earlier version gave the key (a partner on that version, or this store
// before its upgrade): the new line still gets the id of today's form.
TEST_F(ImportTest, LinesKnownHereByTheirIdAlone) {
  // All four pairings of the way of writing and the form of the id, each on a fresh database.
  for (const auto& [line_by_line, earlier] : {std::pair(false, false), std::pair(true, false),
                                              std::pair(false, true), std::pair(true, true)}) {
    SCOPED_TRACE(fmt::format("{}, {} ids", line_by_line ? "line by line" : "in bulk",
                             earlier ? "earlier" : "current"));
    reset();
    if (line_by_line) {
      // With WHEN 0 the trigger does not fire and changes no row. Its presence on txn is the only
      // difference between the line-by-line and the bulk runs.
      ASSERT_TRUE(db_.execute_batch("CREATE TRIGGER one_by_one AFTER INSERT ON txn WHEN 0 "
                                    "BEGIN SELECT 1; END")
                      .has_value());
    }
    // The id of a line is made from the account's gid and the line's key, so the test needs the
    // gid that this database gave the account.
    const std::string account = db_.query_row("SELECT gid FROM account WHERE id = ?1", {a_},
                                              [](const Row& r) { return r.text(0); })
                                    .value();
    const Line here{'A', "2026-03-05", -4500, "SHELL", "card 1234"};
    const Line deleted{'A', "2026-03-06", -900, "DELI", ""};
    const Line fresh{'A', "2026-03-07", -300, "KIOSK", ""};
    const auto current = [&](const Line& l) { return *line_gid(account, key_of(l, 0)); };
    const auto gid = [&](const Line& l) {
      return earlier ? *earlier_line_gid(account, key_of(l, 0)) : current(l);
    };
    if (earlier) {
      // If both forms were equal, the runs with earlier ids would repeat the others and prove
      // nothing.
      ASSERT_NE(gid(here), current(here));
    }
    // Today's form opens with h, a colon, the ten characters of the day and another colon, 13
    // characters in all.
    ASSERT_EQ(current(here).substr(0, 13), "h:2026-03-05:");
    const PeriodKeys keys = period_keys(day(here.day));
    // Neither key nor payee can lead to this row: the key column is left out and the payee reads
    // Private. That leaves the gid as the means to recognise the line as known.
    ASSERT_TRUE(db_.execute("INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, "
                            "year_key, cents, payee, gid) VALUES (?1,?2,?3,?4,?5,?6,?7,"
                            "'Private',?8)",
                            {a_, here.day, keys.week, keys.month, keys.quarter, keys.year,
                             here.cents, gid(here)})
                    .has_value());
    // The trash row has no key either; its gid stands inside the saved row text.
    ASSERT_TRUE(db_.execute("INSERT INTO txn_trash(id, deleted_at, row_json) VALUES (900, "
                            "'2026-03-08', json_object('id', 900, 'gid', ?1))",
                            {gid(deleted)})
                    .has_value());
    // Both typed lines have the amount of a statement line and lie within a day of it, so each
    // would be absorbed if the ids were checked after the typed lines. They have to come through
    // unchanged.
    add({Origin::Manual, {'A', "2026-03-04", -4500, "gas"}});
    add({Origin::Manual, {'A', "2026-03-06", -900, "lunch"}});
    auto result = import_txns(db_, batch({here, deleted, fresh}));
    ASSERT_TRUE(result.has_value()) << result.error().text();
    // KIOSK is inserted; SHELL is known by its id and DELI is kept out by the id in the trash.
    EXPECT_EQ(*result, (ImportResult{1, 2}));
    // The first row has no key, so its printed form ends in a space after the payee.
    EXPECT_THAT(ledger(),
                ElementsAre("A 2026-03-05 -4500 Private ", "A 2026-03-04 -4500 gas manual",
                            "A 2026-03-06 -900 lunch manual", "A 2026-03-07 -300 KIOSK #0"));
    // The row already here keeps the id it had, in either form, while the new line gets today's
    // form. The typed lines are filtered out.
    EXPECT_EQ(dump_gids(), (std::vector<std::string>{gid(here), current(fresh)}));
  }
}

TEST_F(ImportTest, FailureMidBatchLeavesNothing) {
  auto typed = insert_manual_txn(
      db_, NewTxn{a_, day("2026-03-03"), -4500, "gas", "", std::nullopt, std::nullopt});
  ASSERT_TRUE(typed.has_value());
  const std::vector<std::string> before = ledger();

  // SHELL lies two days after the typed line and has its amount, so it would absorb it. Together
  // with the new category below, that gives the rollback something to undo.
  std::vector<NewTxn> lines =
      batch({{'A', "2026-03-05", -4500, "SHELL"}, {'A', "2026-03-07", -350, "Blue Bottle"}});
  lines.back().category = "Coffee";
  // The sum is larger than either account id, so the id belongs to no account and the foreign key
  // rejects the line. It stands last, behind lines that would go in on their own.
  lines.push_back(NewTxn{a_ + b_ + 100, day("2026-03-08"), -100, "nowhere", "", std::nullopt,
                         std::nullopt});  // no such account
  auto result = import_txns(db_, lines);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, DbError::Kind::Sqlite);
  EXPECT_THAT(result.error().message, ::testing::HasSubstr("FOREIGN KEY"));

  EXPECT_EQ(ledger(), before);  // the absorption was rolled back too
  // The fallback is empty and the expected list is not, so a failed read cannot pass here.
  EXPECT_EQ(manual_txn_ids(db_).value_or(std::vector<std::int64_t>{}),
            std::vector<std::int64_t>{*typed});
  EXPECT_EQ(spans(), std::vector<std::string>{});
  // The expected list is empty, so the fallback holds an entry to keep a failed read from passing.
  EXPECT_EQ(category_names(db_).value_or(std::vector<std::string>{"?"}),
            std::vector<std::string>{});
  // Autocommit is back on, so no transaction was left open on the connection.
  EXPECT_TRUE(db_.is_autocommit());
}

// A line that would take its account's balance past $92,233,720,368,547,758.07 either way is
// refused, weighed in the batch's order against what the account holds with the lines taken
// before it; the others go in. A line the trash keeps out takes nothing.
TEST_F(ImportTest, LinesPastWhatABalanceHoldsAreRefused) {
  constexpr fin_core::Cents kMax = std::numeric_limits<fin_core::Cents>::max();
  constexpr fin_core::Cents kMin = std::numeric_limits<fin_core::Cents>::min();
  // The lowest balance allowed is -kMax, which equals kMin + 1. Starting from kMin + 10 leaves
  // room for exactly 9 cents down, so -10 is refused and the -9 after it fits.
  ASSERT_TRUE(set_opening_cents(db_, b_, kMin + 10).has_value());
  // For account A the balance starts at 0 and goes to kMax - 5. Adding 10 would pass the top and
  // is refused, 5 reaches it exactly, and -kMax brings it back to 0. TRASHED must not count, or UP
  // AGAIN would no longer fit; as it is, UP AGAIN ends at kMax.
  const std::vector<Line> lines = {
      {'A', "2026-03-02", kMax - 5, "BIG"},      {'A', "2026-03-03", 10, "PAST THE TOP"},
      {'A', "2026-03-04", 5, "TO THE TOP"},      {'A', "2026-03-05", -kMax, "DOWN"},
      {'A', "2026-03-06", kMax, "TRASHED"},      {'A', "2026-03-07", kMax, "UP AGAIN"},
      {'B', "2026-03-02", -10, "PAST THE FOOT"}, {'B', "2026-03-03", -9, "TO THE FOOT"},
  };
  // Only the key is in the trash, so the line is skipped and not refused.
  trash_key(key_of(lines[4], 0));
  // Inserted are positions 0, 2, 3, 5 and 7, skipped is 4, and refused are 1 and 6.
  EXPECT_EQ(import_txns(db_, batch(lines)).value_or(ImportResult{}), (ImportResult{5, 1, {1, 6}}));
  EXPECT_THAT(ledger(),
              ElementsAre("A 2026-03-02 9223372036854775802 BIG #0", "A 2026-03-04 5 TO THE TOP #0",
                          "A 2026-03-05 -9223372036854775807 DOWN #0",
                          "A 2026-03-07 9223372036854775807 UP AGAIN #0",
                          "B 2026-03-03 -9 TO THE FOOT #0"));
  // The foot is as far below zero as the top is above it, a cent short of the least Cents.
  EXPECT_THAT(account_balances(db_).value_or(std::vector<AccountBalance>{}),
              ElementsAre(AccountBalance{a_, "Checking", "checking", kMax},
                          AccountBalance{b_, "Card", "checking", -kMax}));
}

// When every line left to write is refused, the batch writes nothing at all: not the hand-typed
// line a statement line would take over, nor the stretch the statement covers.
TEST_F(ImportTest, ABatchOfWhichNothingFitsWritesNothing) {
  // With the opening at the top, the typed -4500 leaves room for 4500 cents. SHELL would take that
  // line over at the same amount and change nothing in the balance, so 9000 goes past the top by
  // 4500.
  ASSERT_TRUE(set_opening_cents(db_, a_, std::numeric_limits<fin_core::Cents>::max()).has_value());
  ASSERT_TRUE(insert_manual_txn(db_, new_txn({'A', "2026-03-03", -4500, "gas"})).has_value());
  const std::vector<std::string> before = ledger();
  // SHELL is still reported as skipped although the takeover is not written, and TOO MUCH at
  // position 1 is refused.
  EXPECT_EQ(import_txns(db_, batch({{'A', "2026-03-04", -4500, "SHELL"},
                                    {'A', "2026-03-05", 9000, "TOO MUCH"}}))
                .value_or(ImportResult{}),
            (ImportResult{0, 1, {1}}));
  // The typed line still reads gas on 3 March with its manual key.
  EXPECT_EQ(ledger(), before);
  EXPECT_EQ(spans(), std::vector<std::string>{});
  EXPECT_TRUE(db_.is_autocommit());
}

TEST_F(ImportTest, CategoriesAreLookedUpExactlyAndCreatedAsExpenses) {
  // Made as income beforehand, to show that the import uses an existing category without changing
  // its kind.
  ASSERT_TRUE(upsert_category(db_, "Salary", "income").has_value());
  std::vector<NewTxn> lines =
      batch({{'A', "2026-03-01", 500000, "ACME PAYROLL"}, {'A', "2026-03-02", -300, "Deli"}});
  lines[0].category = "Salary";
  lines[0].stream = "Acme";
  // The leading space is deliberate: the name is neither trimmed on lookup nor when the category
  // is created.
  lines[1].category = " Lunch";
  ASSERT_TRUE(import_txns(db_, lines).has_value());

  auto uses = categories_with_use(db_);
  ASSERT_TRUE(uses.has_value());
  EXPECT_THAT(*uses,
              ElementsAre(CategoryUse{" Lunch", "expense", 1}, CategoryUse{"Salary", "income", 1}));
  auto stored = txns_between(db_, day("2026-03-01"), day("2026-03-01"));
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().stream, "Acme");
}

// Typing the same line twice is taken as two separate lines. Each gets a key of its own from a
// counter, unlike statement lines, whose keys come from their content.
TEST_F(ImportTest, HandEnteredLines) {
  NewTxn line{a_,     day("2026-03-03"),        -1200,       "Farmers market",
              "eggs", std::string("Groceries"), std::nullopt};
  auto first = insert_manual_txn(db_, line);
  auto second = insert_manual_txn(db_, line);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);

  auto keys = db_.query_list("SELECT dedupe_key FROM txn ORDER BY id", {},
                             [](const Row& r) { return r.text(0); });
  ASSERT_TRUE(keys.has_value());
  ASSERT_EQ(keys->size(), 2u);
  // The word manual and two numbers. The prefix is what ledger() and dump_gids() above use to tell
  // typed lines apart.
  EXPECT_THAT((*keys)[0], MatchesRegex("manual\\|[0-9]+\\|[0-9]+"));
  EXPECT_NE((*keys)[0], (*keys)[1]);
  // The counter part grows by one per line.
  const auto counter = [](const std::string& k) { return std::stoull(k.substr(k.rfind('|') + 1)); };
  EXPECT_EQ(counter((*keys)[1]), counter((*keys)[0]) + 1);

  EXPECT_EQ(txn_id_by_dedupe_key(db_, (*keys)[1]).value_or(std::nullopt), *second);
  // Not found is an empty optional inside a successful result. The fallback 42 makes an error
  // differ from it.
  EXPECT_EQ(txn_id_by_dedupe_key(db_, "manual|0|0").value_or(42), std::nullopt);
  EXPECT_EQ(manual_txn_ids(db_).value_or(std::vector<std::int64_t>{}),
            (std::vector<std::int64_t>{*first, *second}));
  EXPECT_EQ(txn_by_id(db_, *first).value().category, "Groceries");

  // A missing account is an error, not a skipped line.
  line.account_id = a_ + b_ + 100;
  // The id belongs to no account, as in the failed batch above.
  EXPECT_FALSE(insert_manual_txn(db_, line).has_value());
}

TEST_F(ImportTest, HandEnteredInsertDroppedByATriggerIsAnError) {
  // One line goes in before the trigger exists, so the connection has already seen a successful
  // insert when the next one is dropped.
  ASSERT_TRUE(
      insert_manual_txn(db_, NewTxn{a_, day("2026-03-03"), -1, "x", "", std::nullopt, std::nullopt})
          .has_value());
  // RAISE(IGNORE) drops the row without an SQL error: the statement succeeds and writes nothing.
  // insert_manual_txn has to notice that itself and not report an id.
  ASSERT_TRUE(db_.execute_batch("CREATE TEMP TRIGGER drop_all BEFORE INSERT ON txn "
                                "BEGIN SELECT RAISE(IGNORE); END")
                  .has_value());
  auto id = insert_manual_txn(
      db_, NewTxn{a_, day("2026-03-04"), -2, "y", "", std::nullopt, std::nullopt});
  ASSERT_FALSE(id.has_value());
  // Invalid rather than Sqlite, since SQLite itself reported no failure.
  EXPECT_EQ(id.error().kind, DbError::Kind::Invalid);
}

TEST_F(ImportTest, FindAndAbsorbManual) {
  auto typed = insert_manual_txn(
      db_, NewTxn{a_, day("2026-03-10"), -700, "cafe", "", std::nullopt, std::nullopt});
  ASSERT_TRUE(typed.has_value());
  struct Case {
    const char* day;
    fin_core::Cents cents;
    bool found;
  };
  // The window is five days either way with both ends included: around 10 March, the 5th and 15th
  // match and the 4th and 16th do not. The sign of the amount counts, so 700 does not find -700.
  for (const Case& c : {Case{"2026-03-05", -700, true}, Case{"2026-03-15", -700, true},
                        Case{"2026-03-04", -700, false}, Case{"2026-03-16", -700, false},
                        Case{"2026-03-10", 700, false}}) {
    auto match = manual::find_manual_match(db_, a_, c.cents, day(c.day));
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->has_value(), c.found) << c.day << " " << c.cents;
  }
  // An id without a row gives NotFound, not a success that changed nothing.
  auto missing = manual::absorb_manual(db_, *typed + 100, day("2026-03-10"), "p", "", "bank|E1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, DbError::Kind::NotFound);

  // After this the row is no longer typed: the search by amount and day stops finding it even on
  // its old day, one day off the new one, and bank|E1 leads to the same id.
  ASSERT_TRUE(
      manual::absorb_manual(db_, *typed, day("2026-03-11"), "CAFE 12", "m", "bank|E1").has_value());
  EXPECT_EQ(manual::find_manual_match(db_, a_, -700, day("2026-03-10")).value_or(42), std::nullopt);
  EXPECT_EQ(txn_id_by_dedupe_key(db_, "bank|E1").value_or(std::nullopt), *typed);
}

}  // namespace
}  // namespace fin_db::ledger
