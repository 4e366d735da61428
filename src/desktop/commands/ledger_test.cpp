// The ledger commands through the program's own entry, as the page calls them.

#include "desktop/commands/ledger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_db/ledger.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// Each test gets a new fixture object and so a new database: one account with two lines whose
// payees differ only in the number at the end. Several tests rely on the App treating these as the
// same merchant.
class LedgerCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    auto app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    // The account comes first because both lines need its id.
    account = fin_app::test_support::add_account(app, "Checking");
    line = fin_app::test_support::add_line(app, account, "2026-03-02", -1250, "CORNER DELI #4",
                                           "Snacks");
    // Added without a category, so tests can tell a line that was filed from one that never was.
    other = fin_app::test_support::add_line(app, account, "2026-03-03", -900, "CORNER DELI #5");
    // Must come last: the App is moved away here, and from then on the tests reach it through
    // `shared` or through run().
    manage(std::move(app));
  }

  // Reads the category straight from the database, so a check doesn't depend on the reply of the
  // command under test. An empty optional means the line is uncategorized; an unknown id makes
  // value() throw and fails the test.
  std::optional<std::string> category_of(std::int64_t id) {
    return shared->with([&](fin_app::App& app) {
      return fin_db::ledger::txn_by_id(app.db(), id).value().category;
    });
  }
  std::int64_t account = 0, line = 0, other = 0;
};

TEST_F(LedgerCommandsTest, SetCategoryReadsItsArgumentsInOrder) {
  const std::string id = std::to_string(line);
  // Both "category" and "remember" are missing, and the error names "category": reading stops at
  // the first bad key in the registered order.
  expect_error(run("set_category", "{\"id\":" + id + "}"),
               R"("invalid args `category` for command `set_category`: command set_category )"
               R"(missing required key category")");
  expect_error(run("set_category", "{\"id\":" + id + ",\"category\":\"Lunch\"}"),
               R"("invalid args `remember` for command `set_category`: command set_category )"
               R"(missing required key remember")");
  // A number in quotes is not turned into a number, even where its text would parse.
  expect_error(run("set_category", R"({"id":"7","category":"Lunch","remember":false})"),
               R"("invalid args `id` for command `set_category`: invalid type: string \"7\", )"
               R"(expected i64")");
  // None of the three refused calls got as far as changing the line.
  EXPECT_EQ(category_of(line), "Snacks");
  // A blank category is well-formed JSON, so it passes the frame and is refused by the App. Its
  // message comes back alone, without the "invalid args" lead.
  expect_error(run("set_category", "{\"id\":" + id + ",\"category\":\" \",\"remember\":false}"),
               R"("Choose or type a category.")");
}

TEST_F(LedgerCommandsTest, TheUndoOfTheReplyGoesBackUnchanged) {
  const Answer change = run("set_category", "{\"id\":" + std::to_string(line) +
                                                ",\"category\":\"Lunch\",\"remember\":true}");
  // With remember on, the other line of the merchant follows: "alsoUpdated" is 1 and "also" holds
  // its id. "previous" is the old category of the line that was named in the call.
  expect_reply(change, "{\"category\":\"Lunch\",\"alsoUpdated\":1,\"undo\":{\"id\":" +
                           std::to_string(line) + ",\"previous\":\"Snacks\",\"also\":[" +
                           std::to_string(other) + "],\"rulesBefore\":[]}}");
  EXPECT_EQ(category_of(other), "Lunch");

  // The page keeps the reply's "undo" and sends it back as it came.
  const fin_json::Value reply = fin_json::json_read_value(change.json).value();
  // The undo text is made from the reply itself rather than typed out, so the test fails if the
  // command can't read what its partner wrote.
  const std::string undo = fin_json::json_value_to_string(*reply.find("undo"));
  expect_reply(run("undo_category", "{\"undo\":" + undo + "}"), "null");
  EXPECT_EQ(category_of(line), "Snacks");
  // The second line goes back to having no category, not to "Snacks", which was the previous
  // category of the first line only.
  EXPECT_EQ(category_of(other), std::nullopt);

  // For a nested object the error names the argument, `undo`, and then the field missing inside
  // it, `id`.
  expect_error(run("undo_category", R"({"undo":{"previous":"Snacks"}})"),
               R"("invalid args `undo` for command `undo_category`: missing field `id`")");
}

TEST_F(LedgerCommandsTest, ListsAndHistory) {
  expect_reply(run("cancel_marks"), "[]");
  // The payee is trimmed, and the reply is the list of marks after the change.
  expect_reply(run("set_cancel_mark", R"({"payee":" Gym ","on":true})"), R"(["Gym"])");
  expect_reply(run("saved_views"), "[]");
  // Fields left out of the view are filled in: an empty query and side, and false for
  // onlyUncategorized.
  expect_reply(run("save_view", R"({"view":{"name":"Recent","days":30}})"),
               R"([{"name":"Recent","query":"","onlyUncategorized":false,"side":"","days":30}])");
  // "days" is read as an unsigned 32-bit number, so -1 is refused while the arguments are read and
  // the saved view stays as it was.
  expect_error(run("save_view", R"({"view":{"name":"Recent","days":-1}})"),
               R"("invalid args `view` for command `save_view`: invalid value: integer `-1`, )"
               R"(expected u32")");
  // The name is matched without regard to case: "recent" removes "Recent", and the reply is the
  // now empty list.
  expect_reply(run("delete_view", R"({"name":"recent"})"), "[]");
  // A watch list may be sent as a pair of name and query. Both are trimmed, and the reply gives
  // them as an object with named keys.
  expect_reply(run("save_watch_lists", R"({"lists":[["Coffee "," coffee"]]})"),
               R"([{"name":"Coffee","query":"coffee"}])");
  expect_reply(run("watch_lists"), R"([{"name":"Coffee","query":"coffee"}])");

  const Answer history = run("transaction_history", "{\"id\":" + std::to_string(line) + "}");
  EXPECT_EQ(history.kind, Answer::Kind::reply);
  // Only part of the reply is compared, since the test fixes just the text, the author and the
  // undo flag of the entry.
  EXPECT_NE(history.json.find(R"("what":"Added from a statement","who":"Statement import",)"
                              R"("canUndo":false)"),
            std::string::npos)
      << history.json;
  // An unknown line simply has no history, whereas undoing an unknown entry is an error.
  expect_reply(run("transaction_history", R"({"id":999999})"), "[]");
  expect_error(run("undo_history", R"({"entry":999999})"),
               R"("That change is no longer in the history.")");

  const Answer choices = run("category_choices");
  EXPECT_EQ(choices.kind, Answer::Kind::reply);
  EXPECT_NE(choices.json.find(R"("Snacks","Subscriptions","Taxes","Transfer")"), std::string::npos)
      << choices.json;
}

TEST_F(LedgerCommandsTest, SidesAndTotals) {
  const std::string id = std::to_string(line);
  // `remember` left out or null is false: the reply is a bare 0.
  expect_reply(run("set_txn_side", "{\"id\":" + id + ",\"side\":\"business\"}"), "0");
  // An explicit null for `remember` must act exactly like a missing key.
  expect_reply(run("set_txn_side", "{\"id\":" + id + ",\"side\":\"all\",\"remember\":null}"), "0");
  // With remember the other line of the merchant follows.
  expect_reply(run("set_txn_side", "{\"id\":" + id + ",\"side\":\"business\",\"remember\":true}"),
               "1");
  // To the frame a side is just a string, so "biz" is refused by the App and not as a bad
  // argument.
  expect_error(run("set_txn_side", R"({"id":1,"side":"biz"})"), R"("Unknown side biz.")");
  // The switch is still off although sides were set above, so setting a line's side doesn't depend
  // on it or turn it on.
  expect_reply(run("business_enabled"), "false");
  expect_reply(run("set_business_enabled", R"({"on":true})"), "null");
  expect_reply(run("business_enabled"), "true");
  expect_error(run("set_account_side", R"({"accountId":999,"side":"business"})"),
               R"("No such account.")");
  // Both lines are on the business side now.
  expect_reply(run("cash_flow", R"({"from":"2026-03-01","to":"2026-03-31","grain":"month",)"
                                R"("side":"personal"})"),
               R"([{"period":"2026-03","incomeCents":0,"spendingCents":0,"netCents":0,)"
               R"("count":0}])");
  // A day and the grain "month" select the whole month, so March 15 takes in the lines of March 2
  // and 3. Spending of -1250 and -900 cents comes back as positive amounts, and the line without a
  // category is counted under "Uncategorized".
  expect_reply(run("categories", R"({"day":"2026-03-15","grain":"month","income":false,)"
                                 R"("side":"business"})"),
               R"([{"category":"Snacks","cents":1250},{"category":"Uncategorized","cents":900}])");
  expect_reply(run("side_suggestions"), "[]");
}

TEST_F(LedgerCommandsTest, OwnersAndTheTrash) {
  const std::string id = std::to_string(line);
  // The list is read by the frame: [] reaches the member, a wrong element never does.
  expect_reply(run("delete_transactions", R"({"ids":[]})"), "0");
  // One wrong element refuses the whole list, including the valid id in front of it.
  expect_error(run("delete_transactions", "{\"ids\":[" + id + ",\"4\"]}"),
               R"("invalid args `ids` for command `delete_transactions`: invalid type: string )"
               R"(\"4\", expected i64")");
  expect_error(run("delete_transactions", R"({"ids":[1.5]})"),
               R"("invalid args `ids` for command `delete_transactions`: invalid type: )"
               R"(floating point `1.5`, expected i64")");
  // Still empty, which proves that the valid id in the refused list was not deleted.
  expect_reply(run("recently_deleted"), "[]");
  // The same id given twice is deleted and counted once, so the reply is 1 and not 2.
  expect_reply(run("delete_transactions", "{\"ids\":[" + id + "," + id + "]}"), "1");
  expect_reply(run("recently_deleted"),
               "[{\"id\":" + id +
                   R"(,"deletedAt":"2026-03-15","day":"2026-03-02","payee":"CORNER DELI #4",)"
                   R"("cents":-1250,"account":"Checking"}])");
  expect_reply(run("restore_transaction", "{\"id\":" + id + "}"), "null");
  // The first restore took the line out of the trash, so a second one finds nothing to bring back.
  expect_error(run("restore_transaction", "{\"id\":" + id + "}"),
               R"("That line is no longer in Recently deleted.")");

  expect_reply(run("owner_choices"),
               R"([{"id":"example-you","label":"You"},{"id":"joint","label":"Joint"}])");
  // A null owner is a valid value here and is not taken for an unknown person.
  expect_reply(run("set_txn_owner", "{\"id\":" + id + ",\"owner\":null}"), "null");
  expect_error(run("set_txn_owner", "{\"id\":" + id + ",\"owner\":\"ann\"}"),
               R"("That person isn't in the household.")");
  expect_reply(run("set_account_owner",
                   "{\"accountId\":" + std::to_string(account) + ",\"owner\":\"joint\"}"),
               "null");
  // The owners must match the line's split parts one for one. This line has no parts and two
  // owners are sent. The null among them is accepted as an element, since the complaint is about
  // the count.
  expect_error(run("set_split_owners", "{\"id\":" + id + ",\"owners\":[null,\"joint\"]}"),
               "\"invalid: transaction " + id + " has 0 split parts, not 2\"");
}

TEST_F(LedgerCommandsTest, SplitsAndSmartRulesReplyKinds) {
  const std::string id = std::to_string(line);
  // The rows run in order against one App and build on each other: the first saves a rule that
  // gets id 1, later rows use that id, and the last sees the list empty after the delete. The rule
  // matches both deli lines regardless of case, hence the 2. In set_splits a part may be an object
  // or an array, and -1000 plus -250 makes up the line's -1250 cents.
  const struct {
    std::string name, payload, reply;
  } cases[] = {
      // A record: the rule as saved, with its new id and summary.
      {"save_smart_rule",
       R"({"rule":{"id":0,"name":" Deli ","when":{"merchant":["contains","corner deli"]},)"
       R"("then":{"category":"Lunch"}}})",
       R"({"id":1,"name":"Deli","enabled":true,"when":{"merchant":{"how":"contains",)"
       R"("text":"corner deli"}},"then":{"category":"Lunch"},)"
       R"("summary":"When merchant contains \"corner deli\": file under Lunch"})"},
      {"smart_rules", "{}", ""},  // checked below
      // Counts are bare numbers.
      {"apply_smart_rule", R"({"id":1})", "2"},
      {"set_splits",
       "{\"id\":" + id + R"(,"parts":[{"category":"Food","cents":-1000},["Fun",-250,null]]})", "0"},
      {"set_splits",
       "{\"id\":" + id +
           R"(,"parts":[{"category":"Food","cents":-1000},["Fun",-250,null]],"remember":null})",
       "0"},
      // Nothing to give back: null.
      {"move_smart_rule", R"({"id":1,"up":true})", "null"},
      {"set_merchant_name", "{\"id\":" + id + R"(,"name":null})", "null"},
      {"set_merchant_name", "{\"id\":" + id + R"(,"name":""})", "null"},
      {"delete_smart_rule", R"({"id":1})", "null"},
      {"smart_rules", "{}", "[]"},
  };
  for (const auto& c : cases) {
    // Some commands appear in more than one row, so the payload is needed to tell which row
    // failed.
    SCOPED_TRACE(c.name + " " + c.payload);
    const Answer answer = run(c.name, c.payload);
    EXPECT_EQ(answer.kind, Answer::Kind::reply) << answer.json;
    // A row with an empty expected reply is checked only for being a reply and not an error.
    if (!c.reply.empty()) {
      EXPECT_EQ(answer.json, c.reply);
    }
  }
  // The merchant condition is sent without "how" and is read as "contains", as the summary shows.
  // The rule also needs no name to be previewed.
  expect_reply(
      run("preview_smart_rule", R"({"rule":{"id":0,"when":{"merchant":{"text":"nothing here"}},)"
                                R"("then":{"hide":true}}})"),
      R"({"summary":"When merchant contains \"nothing here\": hide from totals",)"
      R"("matched":0,"wouldChange":0,"closed":0,"lines":[]})");
  expect_error(run("set_splits", "{\"id\":" + id + R"(,"parts":[{"cents":-500}]})"),
               R"("invalid args `parts` for command `set_splits`: missing field `category`")");
  // A part that is neither an object nor an array is refused as a whole, before its fields are
  // looked at.
  expect_error(run("set_splits", "{\"id\":" + id + R"(,"parts":[7]})"),
               R"("invalid args `parts` for command `set_splits`: invalid type: integer `7`, )"
               R"(expected struct SplitPart")");
  // The table above deleted rule 1, so applying it must now fail.
  expect_error(run("apply_smart_rule", R"({"id":1})"), R"("That rule no longer exists.")");
}

TEST_F(LedgerCommandsTest, TransactionListsAndHandEntry) {
  const std::string acct = std::to_string(account);
  const Answer added =
      run("add_transaction", "{\"accountId\":" + acct +
                                 R"(,"day":"2026-03-04","cents":-500,)"
                                 R"("payee":"SAFEWAY","category":null,"note":""})");
  // An assertion that stops the test, because the reply is used as the new line's id in what
  // follows.
  ASSERT_EQ(added.kind, Answer::Kind::reply) << added.json;
  const std::string id = added.json;  // a bare number
  // The fixture added `other` last, so the new line gets the id right after it.
  EXPECT_EQ(id, std::to_string(other + 1));
  // "category" is left out and yet the error is about the amount, so that key is optional. An
  // amount of 0 is refused by the App.
  expect_error(
      run("add_transaction",
          "{\"accountId\":" + acct + R"(,"day":"2026-03-04","cents":0,"payee":"X","note":""})"),
      R"("Enter an amount.")");
  // Tags are split at commas, trimmed and put in lower case, and repeats are dropped in order of
  // first appearance: "B, a,b" becomes "b" and "a".
  expect_reply(run("set_note_tags", "{\"id\":" + id + R"(,"note":" n ","tags":"B, a,b"})"), "null");
  // The category was sent as null, but the line comes back filed under one, chosen by the App.
  // There is no "merchant" key as long as no merchant name has been set.
  expect_reply(run("all_transactions", R"({"from":"2026-03-04","to":"2026-03-04"})"),
               "[{\"id\":" + id +
                   R"(,"day":"2026-03-04","payee":"SAFEWAY","memo":"","amountCents":-500,)"
                   R"("category":"Groceries","account":"Checking","note":"n","tags":["b","a"],)"
                   R"("splits":[],"refunded":false,"partialRefund":false,"side":"personal",)"
                   R"("sideByHand":false,"owner":"joint","ownerByHand":false,"hidden":false,)"
                   R"("byHand":true,"private":false}])");
  expect_reply(run("set_merchant_name", "{\"id\":" + id + R"(,"name":"Safeway"})"), "null");
  expect_reply(run("set_hidden", "{\"id\":" + id + R"(,"hidden":true})"), "null");
  const Answer listed =
      run("transactions", R"({"from":"2026-03-01","to":"2026-03-31","onlyUncategorized":false})");
  // The merchant name now shows up, and a hidden line is still listed, only marked as hidden.
  EXPECT_NE(listed.json.find(R"("ownerByHand":false,"merchant":"Safeway","hidden":true,)"),
            std::string::npos)
      << listed.json;
  // The fixture's two deli lines look alike; dismissed, the group is gone.
  expect_reply(
      run("merchant_lookalikes"),
      R"([{"key":"corner|CORNER DELI #4|CORNER DELI #5","names":[{"name":"CORNER DELI #4",)"
      R"("lines":1},{"name":"CORNER DELI #5","lines":1}],"suggested":"CORNER DELI #4"}])");
  // The key identifies the group and is sent back exactly as the list gave it.
  expect_reply(run("dismiss_lookalike", R"({"key":"corner|CORNER DELI #4|CORNER DELI #5"})"),
               "null");
  expect_reply(run("merchant_lookalikes"), "[]");
  // With no names there is nothing to merge, so the call is refused rather than answered with an
  // empty success.
  expect_error(run("merge_merchants", R"({"names":[],"into":"Amazon"})"),
               R"("Choose at least one other name to merge.")");
}

}  // namespace
}  // namespace vantry_desktop_lib
