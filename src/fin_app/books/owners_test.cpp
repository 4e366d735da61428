/*
 * Tests how owners are checked, stored and resolved, mostly against the two-person household saved
 * in SetUp. Writes go through the app's setters, which can refuse, and drop to fin_db::owners or
 * plain SQL for states the app would not accept. Resolution is then read from an OwnerIndex, which
 * keeps what was stored when it was built, so an index has to be taken after the writes it should
 * show.
 */
#include "fin_app/books/owners.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/accounts.h"
#include "fin_db/ledger.h"
#include "fin_db/owners.h"

namespace fin_app {
namespace {

using namespace test_support;
using fin_db::Owner;
using Person = std::optional<std::string>;

class OwnersTest : public AppTest {
 protected:
  // One name has spaces around it and the other is blank, so the choices can show the first
  // trimmed to Ana and the second replaced by Person 2.
  void SetUp() override {
    put_setting("household", household_text_with({{"P-1", " Ana "}, {"ben", "  "}}));
  }

  // What check_owner gives: the owner's text or the message.
  std::string checked(std::string_view text) {
    auto owner = app.check_owner(text);
    return owner ? std::string(owner->text()) : owner.error();
  }
  void split_in_two(std::int64_t id) {
    // The parts add up to -1000, the amount of the lines this is called for. A failed ASSERT here
    // ends only this helper; the calling test goes on.
    ASSERT_TRUE(fin_db::ledger::replace_splits(
                    app.db(), id, {{"Food", -600, std::nullopt}, {"Fun", -400, std::nullopt}})
                    .has_value());
  }
  // Reads the column itself, since fin_db::owners gives Joint for a NULL and a test could not tell
  // that from a stored text.
  std::optional<std::string> stored_account_owner(std::int64_t id) {
    return app.db()
        .query_row("SELECT owner FROM account WHERE id = ?1", {id},
                   [](const fin_db::Row& r) { return r.optional_text(0); })
        .value();
  }
};

TEST_F(OwnersTest, CheckOwnerAndChoices) {
  // A text that could be an id but names nobody gets one message; the empty text and one with a
  // space inside cannot be ids and get the other. Spaces around an id are dropped, but its case
  // counts, unlike that of Joint.
  const struct {
    std::string text, want;
  } cases[] = {
      {" joint ", "joint"},
      {"JOINT", "joint"},
      {"P-1", "P-1"},
      {" ben", "ben"},
      {"p-1", "That person isn't in the household."},  // ids compare exactly
      {"zed", "That person isn't in the household."},
      {"", "Pick someone in the household, or Joint."},
      {"Ana Smith", "Pick someone in the household, or Joint."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(checked(c.text), c.want);
  }
  EXPECT_EQ(app.owner_choices().value(),
            (std::vector<OwnerChoice>{{"P-1", "Ana"}, {"ben", "Person 2"}, {"joint", "Joint"}}));

  // An unreadable household: Joint still passes, a person gets the household's message.
  put_setting("household", "{");
  EXPECT_EQ(checked(" joint "), "joint");
  EXPECT_EQ(checked("P-1"), "EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(app.owner_choices().error(), "EOF while parsing an object at line 1 column 1");
}

// Only owners that check_owner takes are offered; the example household's person has a fixed id
// that can stand as an owner.
TEST_F(AppTest, OwnerChoicesOfferOnlyWhatCanBeChosen) {
  // The case with nothing saved has to run first, because a household saved by one case stays for
  // the next. The fixture is AppTest, so the household of OwnersTest is not there either.
  const struct {
    std::optional<std::string> household;  // none: none saved, the example
    std::vector<OwnerChoice> choices;
  } cases[] = {
      {std::nullopt, {{"example-you", "You"}, {"joint", "Joint"}}},
      {household_text_with({{"p1", "Ana"}}), {{"p1", "Ana"}, {"joint", "Joint"}}},
  };
  for (const auto& c : cases) {
    if (c.household) put_setting("household", *c.household);
    const auto choices = app.owner_choices();
    ASSERT_TRUE(choices.has_value()) << choices.error();
    EXPECT_EQ(*choices, c.choices);
    // Feeding each offered id back to check_owner ties the list to the check.
    for (const OwnerChoice& choice : *choices) {
      EXPECT_TRUE(app.check_owner(choice.id).has_value()) << choice.id;
    }
  }
}

TEST_F(OwnersTest, ResolutionThroughTheIndex) {
  const auto ana_account = add_account("Ana's checking");
  const auto joint_account = add_account("Joint card");
  const auto stale_account = add_account("Old savings");
  ASSERT_TRUE(app.set_account_owner(ana_account, "P-1").has_value());
  // Owners stored when other people were in the household.
  ASSERT_TRUE(fin_db::owners::set_account_owner(app.db(), stale_account, Owner::person("gone"))
                  .has_value());

  const auto follows_account = add_line(ana_account, "2026-03-01", -100, "A");
  const auto own_owner = add_line(ana_account, "2026-03-02", -100, "B");
  const auto joint_line = add_line(joint_account, "2026-03-03", -100, "C");
  const auto stale_line = add_line(stale_account, "2026-03-04", -100, "D");
  const auto case_different = add_line(joint_account, "2026-03-05", -100, "E");
  const auto split = add_line(joint_account, "2026-03-06", -1000, "F");
  ASSERT_TRUE(app.set_txn_owner(own_owner, "ben").has_value());
  // check_owner refuses p-1, so this owner is written straight to the database.
  ASSERT_TRUE(
      fin_db::owners::set_txn_owner(app.db(), case_different, Owner::person("p-1")).has_value());
  // The line's owner differs from its joint account, so following the line can be told from
  // following the account. The split comes before set_split_owners, which wants one entry per
  // part.
  ASSERT_TRUE(app.set_txn_owner(split, "P-1").has_value());
  split_in_two(split);
  ASSERT_TRUE(app.set_split_owners(split, {std::nullopt, "joint"}).has_value());

  const auto index = app.owner_index();
  ASSERT_TRUE(index.has_value()) << index.error();
  EXPECT_EQ(index->people, (std::vector<std::string>{"P-1", "ben"}));
  const struct {
    std::string what;
    std::int64_t line, account;
    std::optional<std::size_t> part;
    Person want;
  } cases[] = {
      {"the account's owner", follows_account, ana_account, {}, "P-1"},
      {"its own owner", own_owner, ana_account, {}, "ben"},
      {"a joint account", joint_line, joint_account, {}, std::nullopt},
      {"a stale id reads as joint", stale_line, stale_account, {}, std::nullopt},
      {"a case-different id reads as joint", case_different, joint_account, {}, std::nullopt},
      {"a part following its line", split, joint_account, 0, "P-1"},
      {"a joint part", split, joint_account, 1, std::nullopt},
      {"a part past the list", split, joint_account, 5, "P-1"},
      {"a line without parts", own_owner, ana_account, 0, "ben"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Part 0 of the split line has no owner of its own and falls back to the line's P-1. Part 1 is
    // Joint, which ends the search and gives none. Part 5 has no entry and falls back as part 0
    // does.
    EXPECT_EQ(c.part ? index->line_owner(c.line, c.account, *c.part)
                     : index->account_owner(c.line, c.account),
              c.want);
  }
  EXPECT_EQ(listed_owner_of(*index, ana_account), "P-1");
  EXPECT_EQ(listed_owner_of(*index, stale_account), std::nullopt);

  // Giving the line's owner up: it follows its account again.
  ASSERT_TRUE(app.set_txn_owner(own_owner, std::nullopt).has_value());
  // A new index is built here, since the one above still holds ben for this line.
  EXPECT_EQ(app.owner_index()->account_owner(own_owner, ana_account), "P-1");
}

// The account list shows accounts' owners only, so an owner damaged on some line (a partner's
// newer build, a hand edit) does not keep it, or the forecast built on it, from showing.
TEST_F(OwnersTest, TheAccountListReadsNoLineOwner) {
  const auto account = add_account("Ana's checking");
  ASSERT_TRUE(app.set_account_owner(account, "P-1").has_value());
  const auto line = add_line(account, "2026-03-01", -100, "A");
  ASSERT_TRUE(app.db().execute("UPDATE txn SET owner = 'not an id!' WHERE id = ?1", {line}));

  // One line owner that does not parse fails the whole index, while the account list below still
  // shows P-1.
  EXPECT_FALSE(app.owner_index().has_value());
  const auto accounts = app.accounts();
  ASSERT_TRUE(accounts.has_value()) << accounts.error();
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(accounts->front().owner, "P-1");
}

TEST_F(OwnersTest, WritesAndRefusals) {
  put_setting("closed_months", R"(["2026-02"])");
  const auto account = add_account("Checking");
  const auto line = add_line(account, "2026-03-01", -1000, "A");
  const auto closed = add_line(account, "2026-02-10", -1000, "B");
  split_in_two(line);
  const std::string february = "February 2026 is closed. Reopen it on the Close page to change it.";

  EXPECT_EQ(app.set_txn_owner(line, "zed").error(), "That person isn't in the household.");
  EXPECT_EQ(app.set_txn_owner(line + 100, "joint").error(), "No such transaction.");
  // Giving an owner up counts as a change too, so the closed month refuses it even though this
  // line has none to give up.
  EXPECT_EQ(app.set_txn_owner(closed, std::nullopt).error(), february);
  EXPECT_EQ(app.set_split_owners(line, {"P-1"}).error(),
            "invalid: transaction " + std::to_string(line) + " has 2 split parts, not 1");
  EXPECT_EQ(app.set_split_owners(line, {"P-1", "zed"}).error(),
            "That person isn't in the household.");
  EXPECT_EQ(app.set_split_owners(line + 100, {}).error(), "No such transaction.");
  EXPECT_TRUE(fin_db::owners::split_owners(app.db()).value().empty());  // nothing written

  // The account's owner reaches the closed line, which has no owner of its own.
  EXPECT_EQ(app.set_account_owner(account, "P-1").error(), february);
  ASSERT_TRUE(app.set_txn_owner(line, "ben").has_value());
  // With a Joint of its own the closed line is no longer reached by the account's owner, so the
  // change refused above now passes. The write skips the app, which refuses changes in a closed
  // month.
  ASSERT_TRUE(fin_db::owners::set_txn_owner(app.db(), closed, Owner::joint()).has_value());
  ASSERT_TRUE(app.set_account_owner(account, "P-1").has_value());
  EXPECT_EQ(stored_account_owner(account), "P-1");
  ASSERT_TRUE(app.set_account_owner(account, "Joint").has_value());
  EXPECT_EQ(stored_account_owner(account), std::nullopt);  // Joint is stored as NULL
  EXPECT_EQ(fin_db::owners::account_owners(app.db()).value().at(account), Owner::joint());
  EXPECT_EQ(app.set_account_owner(account + 100, "joint").error(), "No such account.");
  EXPECT_EQ(app.set_account_owner(account, "?").error(),
            "Pick someone in the household, or Joint.");
}

// Joint needs no entry in the table but a person does: ana becomes P-1, while ben has no entry and
// gives none.
TEST(OwnerIfValid, MapsThroughTheCallersTable) {
  const std::unordered_map<std::string, std::string> table = {{"ana", "P-1"}};
  EXPECT_EQ(owner_if_valid(table, std::nullopt), std::nullopt);
  EXPECT_EQ(owner_if_valid(table, "not an id!"), std::nullopt);
  EXPECT_EQ(owner_if_valid(table, " Joint"), Owner::joint());
  EXPECT_EQ(owner_if_valid(table, "ana"), Owner::person("P-1"));
  EXPECT_EQ(owner_if_valid(table, "ben"), std::nullopt);
}

}  // namespace
}  // namespace fin_app
