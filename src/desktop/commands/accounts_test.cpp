// The account commands through the program's own entry, as the page calls them.

#include "desktop/commands/accounts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/commands/registry.h"
#include "desktop/commands/test_app_handle.h"
#include "fin_app/app_test_support.h"
#include "fin_app/shared_app.h"

namespace vantry_desktop_lib {
namespace {

using testing::AnswerLog;
using testing::TestAppHandle;

// Each test gets a fresh App over a prepared database and the program's full command table, so a
// payload takes the page's whole path: name lookup, argument decoding, the App call and the JSON
// answer.
class AccountsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_log_started();
    shared = std::make_shared<fin_app::SharedApp>(
        fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
    // The commands find the App through the handle's managed state, so it has to be registered
    // before the first `run`.
    ASSERT_TRUE(handle.managed.manage(shared));
  }

  // The answer arrives through a log, so the count is taken before the call and the log is then
  // waited on for one more entry. If none comes, an empty `Answer` is returned, which lets the
  // caller's comparison fail without reading a missing entry.
  Answer run(std::string name, std::string_view payload) {
    const std::size_t before = answers.entries().size();
    EXPECT_TRUE(invoke_entry_logged(handlers, handle, answers.message(std::move(name), payload)));
    const auto entries = answers.wait_for(before + 1);
    return entries.size() > before ? entries.back().answer : Answer{};
  }
  // The JSON is compared as exact text, so the order of the fields and the absence of spaces are
  // part of what is checked.
  void expect_reply(std::string name, std::string_view payload, std::string_view json) {
    const Answer answer = run(name, payload);
    EXPECT_EQ(answer.kind, Answer::Kind::reply) << name << " " << answer.json;
    EXPECT_EQ(answer.json, json) << name << " " << payload;
  }
  void expect_error(std::string name, std::string_view payload, std::string_view json) {
    const Answer answer = run(name, payload);
    EXPECT_EQ(answer.kind, Answer::Kind::error) << name << " " << answer.json;
    EXPECT_EQ(answer.json, json) << name << " " << payload;
  }

  TestAppHandle handle;
  AnswerLog answers;
  CommandHandlers handlers = program_command_handlers();
  std::shared_ptr<fin_app::SharedApp> shared;
};

TEST_F(AccountsCommandsTest, AddDebtObjectAndArrayForms) {
  expect_reply("add_debt",
               R"({"debt":{"name":"Home","kind":"Mortgage","owedCents":25000000,"aprBp":0,)"
               R"("paymentCents":0,"termMonths":100}})",
               "1");
  // The array lists the same fields by position. The next call leaves out the last one, the term,
  // and is still accepted, while two elements are too few.
  expect_reply("add_debt", R"({"debt":["Home 2","Mortgage",25000000,0,0,100]})", "2");
  expect_reply("add_debt", R"({"debt":["Card","Credit card",500,1999,2500]})", "3");
  expect_error("add_debt", R"({"debt":["Car","Auto loan"]})",
               R"("invalid args `debt` for command `add_debt`: invalid length 2, expected struct )"
               R"(NewDebt with 6 elements")");
  expect_error("add_debt",
               R"({"debt":{"name":"Car","kind":"Auto loan","aprBp":0,)"
               R"("paymentCents":0}})",
               R"("invalid args `debt` for command `add_debt`: missing field `owedCents`")");
  expect_error("add_debt", R"({"debt":"Car"})",
               R"("invalid args `debt` for command `add_debt`: invalid type: string \"Car\", )"
               R"(expected struct NewDebt")");

  // The array form stored exactly what the object form did.
  const auto terms = [&] {
    // The lock is held only inside this lambda. Kept in the test's own scope, it would block the
    // next command, which needs the App too.
    auto guard = shared->lock();
    return guard->read_setting("debt_terms").value();
  }();
  // A payment of 0 with a term is worked out from the debt: 25,000,000 cents over 100 months
  // without interest is 250,000 a month. The card gave its own 2500 and no term, so it has no
  // `termMonths`.
  EXPECT_EQ(terms, R"({"Card":{"aprBp":1999,"minCents":2500},)"
                   R"("Home":{"aprBp":0,"minCents":250000,"termMonths":100},)"
                   R"("Home 2":{"aprBp":0,"minCents":250000,"termMonths":100}})");
  // The refused "Car" entries left nothing behind. The debts add up to 2 × 25,000,000 + 500 =
  // 50,000,500, and with no assets the net worth is the negative of that.
  expect_reply("balance_sheet", "{}",
               R"({"assets":[],"debts":[{"name":"Home","kind":"Mortgage","cents":25000000,)"
               R"("group":null},{"name":"Home 2","kind":"Mortgage","cents":25000000,)"
               R"("group":null},{"name":"Card","kind":"Credit card","cents":500,"group":null}],)"
               R"("assetsCents":0,"debtsCents":50000500,"netWorthCents":-50000500,"groups":[]})");
}

TEST_F(AccountsCommandsTest, AccountEdits) {
  expect_reply("add_manual_account", R"({"name":"Cash jar","kind":"cash","balanceCents":2000})",
               "1");
  // The holding answers null but still becomes an account: it takes id 2 in the list below.
  expect_reply("add_holding", R"({"name":"Car","kind":"Vehicle","valueCents":900000})", "null");
  // This replaces the 2000 given at creation. The account has no other entries, so its balance
  // becomes 2500 as well.
  expect_reply("set_opening_balance", R"({"accountId":1,"cents":2500})", "null");
  // A number in quotes is refused, not converted, and the 2500 set just before stays in place.
  expect_error("set_opening_balance", R"({"accountId":"1","cents":2500})",
               R"("invalid args `accountId` for command `set_opening_balance`: invalid type: )"
               R"(string \"1\", expected i64")");
  expect_reply("set_amounts_reversed", R"({"accountId":1,"reversed":true})", "null");
  expect_reply("set_account_group", R"({"accountId":1,"group":"Everyday"})", "null");
  // Both kinds come back as "other", whatever word was entered. The holding's `amountsReversed` is
  // null because nothing was decided for it, which differs from false.
  expect_reply("accounts", "{}",
               R"([{"id":1,"name":"Cash jar","kind":"other","balanceCents":2500,)"
               R"("openingCents":2500,"amountsReversed":true,"side":"personal","owner":"joint",)"
               R"("group":"Everyday","visibility":"shared"},{"id":2,"name":"Car","kind":"other",)"
               R"("balanceCents":900000,"openingCents":900000,"amountsReversed":null,)"
               R"("side":"personal","owner":"joint","group":null,"visibility":"shared"}])");
  // Left out or null: none (not decided; out of the group).
  expect_reply("set_amounts_reversed", R"({"accountId":1})", "null");
  expect_reply("set_account_group", R"({"accountId":1,"group":null})", "null");
  const auto first = [&] {
    auto guard = shared->lock();
    return guard->read_setting("account_groups").value();
  }();
  // Leaving the group removes the account's entry from the stored setting; no null is kept under
  // its id.
  EXPECT_EQ(first, "{}");
  // The arguments decode well, so this text comes from the App itself: accounts 1 and 2 exist, 7
  // does not.
  expect_error("set_account_group", R"({"accountId":7,"group":"X"})", R"("No such account.")");
}

}  // namespace
}  // namespace vantry_desktop_lib
