/*
 * These tests pin down the small steps that other features build on: lookup maps made from rows,
 * lists in which each text must pass a check, split parts read from and written to backup JSON,
 * folder file rules, and budget, label and width helpers. The plain steps get literal input, while
 * the owner and engine tests go through an app fixture whose settings are stored first. Many cases
 * sit on an edge, such as a repeated key, an empty list, a number just out of range or a name in
 * another letter case.
 */
#include "fin_app/collect_steps.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/record_steps.h"
#include "fin_db/sides.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app {
namespace {

using fin_db::ledger::AccountBalance;
using fin_db::ledger::Txn;

TEST(LookupSteps, MapsAndIdLists) {
  std::vector<Txn> rows(2);
  rows[0].id = 4;
  rows[1].id = 9;
  // The map holds pointers into `rows`, so the vector must not grow or go away while `by_id` is in
  // use. The test compares addresses, which a map of copied rows would fail.
  const auto by_id = index_by_id(rows);
  ASSERT_EQ(by_id.size(), 2u);
  EXPECT_EQ(by_id.at(9), &rows[1]);
  EXPECT_TRUE(index_by_id({}).empty());

  const std::vector<AccountBalance> accounts{{1, "Checking", "checking", 5},
                                             {3, "Card", "credit", -2}};
  EXPECT_EQ(account_name_map(accounts),
            (std::unordered_map<std::int64_t, std::string>{{1, "Checking"}, {3, "Card"}}));
  // Id 7 goes in before id 2. The result is an ordered map, so walking it gives 2 and then 7
  // whatever the order of the rows.
  EXPECT_EQ(account_names_by_id({{7, "Z", "checking", 0}, {2, "Y", "savings", 0}}),
            (std::map<std::int64_t, std::string>{{2, "Y"}, {7, "Z"}}));

  // A repeated key keeps the later value.
  EXPECT_EQ(pair_map_from_list({{20, 3}, {21, 4}, {20, 5}}),
            (std::unordered_map<std::int64_t, std::int64_t>{{20, 5}, {21, 4}}));
  EXPECT_EQ(text_key_map_from_list({{"2026-01", 100}, {"2026-02", 7}, {"2026-01", -3}}),
            (std::unordered_map<std::string, std::int64_t>{{"2026-01", -3}, {"2026-02", 7}}));

  const auto linked = linked_txn_ids({{20, 3}, {21, 4}});
  // The ids come out of a hash map in no fixed order, so they are compared as a set. Comparing
  // vectors could fail from one library to another.
  EXPECT_EQ(std::set<std::int64_t>(linked.begin(), linked.end()), (std::set<std::int64_t>{3, 4}));
  EXPECT_TRUE(linked_txn_ids({}).empty());

  // The views point into this named string, which has to live through the call; the result owns
  // its characters.
  const std::string text = "a bc";
  EXPECT_EQ(
      to_owned_strings({std::string_view(text).substr(0, 1), std::string_view(text).substr(2)}),
      (std::vector<std::string>{"a", "bc"}));
}

class OwnerCollectTest : public test_support::AppTest {
 protected:
  void SetUp() override {
    put_setting("household", test_support::household_text_with({{"p1", "Ana"}, {"p2", "Ben"}}));
  }
  // The lambda captures the fixture, so it asks this test's own `app`. It runs only when a test
  // body calls it, by which time SetUp has stored the two people.
  OwnerCheck check = [this](std::string_view text) { return app.check_owner(text); };
};

TEST_F(OwnerCollectTest, EveryOwnerOrTheFirstRefusal) {
  // "JOINT" shows that the word is matched in any letter case and comes back as no owner, in its
  // place between the two ids.
  const auto owners = try_collect_strings({"p2", "JOINT", "p1"}, check);
  ASSERT_TRUE(owners.has_value()) << owners.error();
  EXPECT_EQ(*owners, (std::vector<std::optional<std::string>>{"p2", std::nullopt, "p1"}));
  // "p9" has the form of an id but names nobody stored, whereas "no one!" below is refused for its
  // form. The second list holds both kinds, and the message shows that the earlier one decides.
  EXPECT_EQ(try_collect_strings({"joint", "p9", "joint"}, check).error(),
            "That person isn't in the household.");
  EXPECT_EQ(try_collect_strings({"p1", "no one!", "p9"}, check).error(),
            "Pick someone in the household, or Joint.");
  EXPECT_TRUE(try_collect_strings({}, check)->empty());
}

TEST_F(OwnerCollectTest, AiFeatureEngines) {
  const SettingReader read = [this](std::string_view key) { return app.read_setting(key); };
  auto engines = try_collect_entries(read);
  ASSERT_TRUE(engines.has_value());
  // Nothing is stored yet, so each feature shows its own default.
  EXPECT_EQ(*engines, (std::vector<AiFeatureEngine>{
                          {"assistant", "cloud"}, {"categorize", "local"}, {"explain", "cloud"}}));
  // Only the first text is an exact match, and it moves the assistant from cloud to local. "LOCAL"
  // and "cloud " (with a trailing blank) match neither word, so those two features take their
  // defaults, local and cloud.
  put_setting("ai_feature_assistant", "local");
  put_setting("ai_feature_categorize", "LOCAL");
  put_setting("ai_feature_explain", "cloud ");
  engines = try_collect_entries(read);
  ASSERT_TRUE(engines.has_value());
  EXPECT_EQ(*engines, (std::vector<AiFeatureEngine>{
                          {"assistant", "local"}, {"categorize", "local"}, {"explain", "cloud"}}));
  // A read that fails ends the walk with its text.
  std::vector<std::string> asked;
  const SettingReader failing =
      [&](std::string_view key) -> std::expected<std::string, std::string> {
    // The key is noted before the answer is chosen, so the read that fails is in the list too. The
    // list then ends at the second feature, which proves that "explain" was not asked for.
    asked.emplace_back(key);
    if (key == "ai_feature_categorize") return std::unexpected(std::string("database error: x"));
    return std::string("cloud");
  };
  EXPECT_EQ(try_collect_entries(failing).error(), "database error: x");
  EXPECT_EQ(asked, (std::vector<std::string>{"ai_feature_assistant", "ai_feature_categorize"}));
}

TEST(RecordSteps, SplitPartsInTheBackup) {
  using fin_db::Owner;
  using fin_db::Side;
  const std::vector<fin_db::ledger::SplitPart> parts{
      {"Food", -600, std::nullopt}, {"Office", -400, Side::Business}, {"Gifts", -1, std::nullopt}};
  // The three owner states are all here: none leaves the "owner" key out, joint is written as
  // "joint", and a person is written as their id.
  const std::vector<std::optional<Owner>> owners{std::nullopt, Owner::joint(), *Owner::parse("p2")};
  EXPECT_EQ(fin_json::json_value_to_string(split_parts_backup_json(parts, owners)),
            R"([{"category":"Food","cents":-600},)"
            R"({"category":"Office","cents":-400,"owner":"joint","side":"business"},)"
            R"({"category":"Gifts","cents":-1,"owner":"p2"}])");
  // An owner list shorter than the parts gives the rest no owner.
  EXPECT_EQ(fin_json::json_value_to_string(split_parts_backup_json(parts, {})),
            R"([{"category":"Food","cents":-600},)"
            R"({"category":"Office","cents":-400,"side":"business"},)"
            R"({"category":"Gifts","cents":-1}])");

  struct Case {
    std::string_view json;
    fin_db::ledger::SplitPart part;
  };
  // A field that is missing, of the wrong type or out of range falls back to its default without
  // spoiling the others: 1.5 cents becomes 0 while "Fee" is kept. The lowest 64-bit value is still
  // read, but 9223372036854775808, one above the highest, gives 0. Side text is trimmed and
  // matched in any case, and a value that is no object gives an empty part.
  const Case cases[] = {
      {R"({"category":"Food","cents":-600,"side":"business"})", {"Food", -600, Side::Business}},
      {R"({})", {"", 0, std::nullopt}},
      {R"({"category":5,"cents":"-600","side":"both"})", {"", 0, std::nullopt}},
      {R"({"category":"Fee","cents":1.5,"side":" Personal "})", {"Fee", 0, Side::Personal}},
      {R"({"cents":-9223372036854775808})", {"", INT64_MIN, std::nullopt}},
      {R"({"cents":9223372036854775808})", {"", 0, std::nullopt}},
      {R"("Food")", {"", 0, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_part_from_backup(*fin_json::json_read_value(c.json)), c.part) << c.json;
  }
}

TEST(RecordSteps, FolderFiles) {
  struct Case {
    std::string_view name;
    bool is_file, receipts, inbox, watched;
  };
  // The last extension decides, in any letter case, so "archive.pdf.zip" is refused and a bare
  // "pdf" has none. Names that start with "." or "~$" and entries that are not files are refused
  // everywhere. The folders differ on two groups: receipts refuses the bank formats, and watched
  // refuses plain text.
  const Case cases[] = {
      {"SCAN.PDF", true, true, true, true},           {"scan.Jpeg", true, true, true, true},
      {"note.txt", true, true, true, false},          {"march.csv", true, false, true, true},
      {"bank.QFX", true, false, true, true},          {"~$report.pdf", true, false, false, false},
      {".DS_Store", true, false, false, false},       {".hidden.pdf", true, false, false, false},
      {"folder.pdf", false, false, false, false},     {"pdf", true, false, false, false},
      {"archive.pdf.zip", true, false, false, false}, {"photo.heic", true, true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(takes_folder_file(FolderKind::receipts, c.name, c.is_file), c.receipts) << c.name;
    EXPECT_EQ(takes_folder_file(FolderKind::inbox, c.name, c.is_file), c.inbox) << c.name;
    EXPECT_EQ(takes_folder_file(FolderKind::watched, c.name, c.is_file), c.watched) << c.name;
  }
}

TEST(RecordSteps, BudgetFillKindsWidthsAndLocks) {
  EXPECT_EQ(budget_fill_cents(10001, 3), 3400);  // 3,334 up to whole dollars
  EXPECT_EQ(budget_fill_cents(30000, 3), 10000);
  // A twelfth of a cent still rounds up to a whole dollar. Rounding up means toward the larger
  // value, so -250 below becomes -200 and not -300.
  EXPECT_EQ(budget_fill_cents(1, 12), 100);
  EXPECT_EQ(budget_fill_cents(0, 3), 0);
  EXPECT_EQ(budget_fill_cents(-250, 1), -200);
  // The next whole dollar above INT64_MAX does not fit, so the result stays at the limit.
  // INT64_MIN ends in 808, and rounding up to a multiple of 100 adds 8. A divisor of 0 gives no
  // value.
  EXPECT_EQ(budget_fill_cents(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(budget_fill_cents(INT64_MIN, 1), INT64_MIN + 8);
  EXPECT_EQ(budget_fill_cents(100, 0), std::nullopt);

  EXPECT_EQ(shown_account_kind("other", "Vehicle"), "Vehicle");
  EXPECT_EQ(shown_account_kind("other", "Precious metals"), "Precious metals");
  // The label must match exactly, capitals included; otherwise the stored kind is shown.
  EXPECT_EQ(shown_account_kind("other", "vehicle"), "other");
  EXPECT_EQ(shown_account_kind("savings", std::nullopt), "savings");

  // Without a set width the result is the text length plus 2, held between 8 and 62: 3 would give
  // 5 and becomes 8, 100 would give 102 and becomes 62. A set width is used as it is, whatever the
  // length.
  EXPECT_EQ(xlsx_column_width(std::nullopt, 3), 8.0);
  EXPECT_EQ(xlsx_column_width(std::nullopt, 100), 62.0);
  EXPECT_EQ(xlsx_column_width(std::nullopt, 20), 22.0);
  EXPECT_EQ(xlsx_column_width(14.5, 100), 14.5);

  EXPECT_TRUE(is_locked_category("Transfer"));
  EXPECT_TRUE(is_locked_category("TRANSFER"));
  // The whole name has to match. Letter case is ignored, but blanks are not trimmed.
  EXPECT_FALSE(is_locked_category("Transfers"));
  EXPECT_FALSE(is_locked_category(" Transfer"));
}

}  // namespace
}  // namespace fin_app
