/*
 * Exercises smart rules through a real App and its database: editing the list, the automatic run
 * with its mark, previews, the effect of each action, and hand-set merchant names. The tests add
 * accounts and lines with the fixture's helpers, call the App, then read settings and ledger
 * tables directly, so they check what was stored and not only what was returned. Where a broken or
 * closed state is needed, the setting is written as raw JSON.
 */
#include "fin_app/books/smart_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/filing.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"

namespace fin_app {
namespace {

using namespace test_support;
using fin_ledger::SmartRule;
using Count = std::expected<std::uint64_t, std::string>;

// Makes a rule that files lines whose merchant contains the text. The name is padded with spaces
// on purpose, so that a saved rule shows whether the name was trimmed. The default id of 0 makes
// it a new rule, while a positive one makes it an edit.
SmartRule filing(std::string merchant, std::string category, std::int64_t id = 0) {
  SmartRule rule;
  rule.id = id;
  rule.name = " " + merchant + " ";
  rule.when.merchant = fin_ledger::MerchantCondition{fin_ledger::TextMatch::contains, merchant};
  rule.then.category = std::move(category);
  return rule;
}

class SmartRulesTest : public AppTest {
 protected:
  std::optional<std::string> setting(std::string_view key) {
    return fin_db::settings::get(app.db(), key).value();
  }
  std::optional<std::string> category_of(std::int64_t id) {
    return fin_db::ledger::txn_by_id(app.db(), id).value().category;
  }
  // Gives the ids in list order, which is the order the tests on moving and editing compare.
  std::vector<std::int64_t> ids() {
    std::vector<std::int64_t> out;
    const auto views = app.smart_rules().value();
    for (const auto& view : views) out.push_back(view.id);
    return out;
  }
};

// Follows the list through new ids, refused calls, moves, an edit and a removal, and ends with a
// list that cannot be read.
TEST_F(SmartRulesTest, IdsOrderAndRemoval) {
  auto saved = app.save_smart_rule(filing("coffee", "Coffee"));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->id, 1);
  EXPECT_EQ(saved->name, "coffee");
  EXPECT_EQ(saved->summary, fin_ledger::describe_smart_rule(filing("coffee", "Coffee", 1)));

  // Writing the setting directly leaves a gap between the ids, so the next id of 8 shows that it
  // follows the highest one and neither fills the gap nor counts the rules.
  put_setting("smart_rules", R"([{"id":3,"when":{"merchant":{"text":"a"}},"then":{"hide":true}},)"
                             R"({"id":7,"when":{"merchant":{"text":"b"}},"then":{"hide":true}}])");
  EXPECT_EQ(app.save_smart_rule(filing("deli", "Lunch")).value().id, 8);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 7, 8}));

  // The calls up to the comparison with this text are refused or have nothing to move, so the
  // stored list must come out the same to the letter.
  const std::string before = *setting("smart_rules");
  EXPECT_EQ(app.save_smart_rule(filing("gone", "Gone", 5)).error(), "That rule no longer exists.");
  EXPECT_EQ(app.save_smart_rule(filing("", "Gone")).error(), "Add at least one condition.");
  auto bad_side = filing("deli", "Lunch");
  // With the category gone the split is the rule's only action, and the unknown side in its first
  // share is what has to be refused.
  bad_side.then.category.reset();
  bad_side.then.split = {{"A", 5000, "biz"}, {"B", 5000, std::nullopt}};
  EXPECT_EQ(app.save_smart_rule(bad_side).error(), "Unknown side biz.");
  EXPECT_EQ(app.move_smart_rule(3, true), (std::expected<void, std::string>()));   // first, up
  EXPECT_EQ(app.move_smart_rule(8, false), (std::expected<void, std::string>()));  // last, down
  EXPECT_EQ(app.move_smart_rule(5, true).error(), "That rule no longer exists.");
  EXPECT_EQ(app.delete_smart_rule(5).error(), "That rule no longer exists.");
  EXPECT_EQ(app.apply_smart_rule(5).error(), "That rule no longer exists.");
  EXPECT_EQ(setting("smart_rules"), before);

  ASSERT_TRUE(app.move_smart_rule(8, true).has_value());
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 8, 7}));
  // Saving with a stored id replaces the rule where it stands, so 8 stays in the middle and does
  // not go to the end.
  ASSERT_TRUE(app.save_smart_rule(filing("deli", "Dining", 8)).has_value());  // in its place
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 8, 7}));
  ASSERT_TRUE(app.delete_smart_rule(3).has_value());
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{8, 7}));

  // A rule without an id cannot be read; the error must carry the "saved rules: " prefix that
  // load_smart_rules puts before the parser's text.
  put_setting("smart_rules", R"([{"name":"x"}])");
  EXPECT_EQ(app.smart_rules().error(), "saved rules: missing field `id` at line 1 column 13");
}

// Takes one rule through the life of the mark: set by the save, moved by a run, kept by a failure,
// and moved again when the only rule is disabled.
TEST_F(SmartRulesTest, OnlyLinesAfterTheSaveRunAutomatically) {
  const auto a = add_account("Checking");
  const auto old_line = add_line(a, "2026-03-01", -500, "BLUE BOTTLE COFFEE");
  ASSERT_TRUE(app.save_smart_rule(filing("coffee", "Coffee")).has_value());
  EXPECT_EQ(setting("smart_rules_last_id"), std::to_string(old_line));

  const auto new_line = add_line(a, "2026-03-02", -450, "BLUE BOTTLE COFFEE");
  // A different actor is set first, so the checks below can tell that the run signs its changes as
  // "rule" and then hands the earlier actor back.
  ASSERT_TRUE(fin_db::history::set_actor(app.db(), std::string("import")).has_value());
  EXPECT_EQ(app.run_smart_rules_on_new(), Count(1));
  EXPECT_EQ(category_of(old_line), std::nullopt);
  EXPECT_EQ(category_of(new_line), "Coffee");
  EXPECT_EQ(fin_db::history::entries_for_txn(app.db(), new_line).value().front().who, "rule");
  EXPECT_EQ(fin_db::history::actor(app.db()).value(), "import");
  EXPECT_EQ(setting("smart_rules_last_id"), std::to_string(new_line));
  // The mark now stands on the newest line, so there is nothing left to read.
  EXPECT_EQ(app.run_smart_rules_on_new(), Count(0));

  // A failing run keeps the mark, so the same lines come again.
  const auto third = add_line(a, "2026-03-03", -450, "BLUE BOTTLE COFFEE");
  // Broken JSON makes the closed-month check fail in the middle of a run, after the line has
  // matched but before anything is written to it.
  put_setting("closed_months", "[");
  EXPECT_FALSE(app.run_smart_rules_on_new().has_value());
  EXPECT_EQ(setting("smart_rules_last_id"), std::to_string(new_line));
  put_setting("closed_months", "[]");
  EXPECT_EQ(app.run_smart_rules_on_new(), Count(1));
  EXPECT_EQ(category_of(third), "Coffee");

  // Only disabled rules: the mark moves all the same.
  auto rules = app.load_smart_rules().value();
  rules[0].enabled = false;
  // This store moves the mark to the third line, so only the fourth, added after it, is new to the
  // next run.
  ASSERT_TRUE(app.store_smart_rules(rules).has_value());
  const auto fourth = add_line(a, "2026-03-04", -450, "BLUE BOTTLE COFFEE");
  EXPECT_EQ(app.run_smart_rules_on_new(), Count(0));
  EXPECT_EQ(setting("smart_rules_last_id"), std::to_string(fourth));
  EXPECT_EQ(category_of(fourth), std::nullopt);
  // Asked for by id, the disabled rule runs over every line.
  EXPECT_EQ(app.apply_smart_rule(rules[0].id), Count(2));
  EXPECT_EQ(category_of(old_line), "Coffee");
}

// Lines deleted above the mark (a partner's lines withdrawn, say) free their ids, and the next
// lines take them: an import after that still runs the rules over its new lines.
TEST_F(SmartRulesTest, LinesThatTakeTheIdsOfDeletedOnesAreNewToo) {
  const auto a = add_account("Checking");
  const auto kept = add_line(a, "2026-03-01", -500, "BLUE BOTTLE COFFEE");
  const auto gone = add_line(a, "2026-03-02", -500, "CORNER SHOP");
  ASSERT_TRUE(app.save_smart_rule(filing("coffee", "Coffee")).has_value());
  // The mark stands on the line about to be deleted, so a new line that takes its id is not above
  // the mark unless the mark comes down first.
  ASSERT_EQ(setting("smart_rules_last_id"), std::to_string(gone));
  ASSERT_TRUE(app.db().execute("DELETE FROM txn WHERE id = ?1", {gone}).has_value());
  const std::string csv = "Date,Description,Amount\n2026-03-05,COFFEE CART,-3.50\n";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                            csv.size());
  const auto imported = app.import_statement(bytes, "Checking", "checking");
  ASSERT_TRUE(imported.has_value()) << imported.error();
  const auto line = app.db().query_row("SELECT id FROM txn WHERE payee = 'COFFEE CART'", {},
                                       [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(line.has_value());
  // Makes sure an id was really taken again; with a higher id the line would be new in any case
  // and the test would show nothing.
  EXPECT_LE(*line, gone);
  EXPECT_EQ(category_of(*line), "Coffee");
  // The older line stays unfiled, so the mark came down only as far as the highest line left and
  // not to zero.
  EXPECT_EQ(category_of(kept), std::nullopt);
}

TEST_F(SmartRulesTest, PreviewCountsAndCap) {
  put_setting("closed_months", R"(["2025-01"])");
  const auto a = add_account("Checking");
  // One line a day from 2025-06-01 gives 250 open lines; the last is 249 days on, which is the
  // 2026-02-05 expected at the front of the preview.
  for (int i = 0; i < 250; ++i) {
    add_line(a, fin_core::format_day(fin_core::add_days(*fin_core::parse_day("2025-06-01"), i)),
             -100, "GROCER");
  }
  add_line(a, "2025-01-10", -100, "GROCER");               // closed
  add_line(a, "2025-05-01", -100, "GROCER", "Groceries");  // already filed
  add_line(a, "2025-05-02", -100, "GROCER", "Transfer");   // left alone
  const std::string mark_before = setting("smart_rules_last_id").value_or("");

  const auto preview = app.preview_smart_rule(filing("grocer", "Groceries"));
  ASSERT_TRUE(preview.has_value()) << preview.error();
  // The 252 are the 250 open lines, the closed one and the one already filed. The Transfer line is
  // skipped before matching and so is not among them.
  EXPECT_EQ(preview->matched, 252u);
  EXPECT_EQ(preview->would_change, 250u);
  EXPECT_EQ(preview->closed, 1u);
  // The rows stop at the cap of 200 while would_change still counts all 250.
  ASSERT_EQ(preview->lines.size(), 200u);
  EXPECT_EQ(preview->lines.front().day, "2026-02-05");  // the newest first
  EXPECT_EQ(preview->lines.front().account, "Checking");
  EXPECT_EQ(preview->lines.front().changes,
            std::vector<std::string>{"Category: Uncategorized \u2192 Groceries"});
  // Nothing is stored.
  EXPECT_EQ(setting("smart_rules"), std::nullopt);
  EXPECT_EQ(setting("smart_rules_last_id").value_or(""), mark_before);

  auto transfers = filing("grocer", "Groceries");
  // Naming the category in capitals lets Transfer lines take part whatever the letter case. The
  // same condition keeps out the other lines, so just the one is left to change.
  transfers.when.categories = {"TRANSFER"};
  EXPECT_EQ(app.preview_smart_rule(transfers)->would_change, 1u);
}

// Tries all actions but a category at once on a plain line and on one already split, first as
// preview texts and then as stored data.
TEST_F(SmartRulesTest, ActionsAndChangeTexts) {
  const auto a = add_account("Checking");
  const auto plain = add_line(a, "2026-03-01", -1000, "ACME");
  const auto split = add_line(a, "2026-03-02", -1000, "ACME", "Tools");
  ASSERT_TRUE(fin_db::ledger::replace_splits(app.db(), split,
                                             {{"A", -500, std::nullopt}, {"B", -500, std::nullopt}})
                  .has_value());
  // The tags are stored in mixed case with a space, so the test also covers their cleaning: the
  // rule's Work must be seen as already there, leaving only Tax to add.
  ASSERT_TRUE(fin_db::ledger::set_note_tags(app.db(), plain, "keep", "Work, home").has_value());

  SmartRule rule;
  rule.when.merchant = fin_ledger::MerchantCondition{fin_ledger::TextMatch::exact, "acme"};
  rule.then.rename = "Acme Supply";
  rule.then.add_tags = {"Work", "Tax"};
  rule.then.side = "business";
  rule.then.hide = true;
  rule.then.split = {{"Office", 5000, "business"}, {"Travel", 5000, std::nullopt}};
  const auto preview = app.preview_smart_rule(rule).value();
  ASSERT_EQ(preview.lines.size(), 2u);
  // The preview lists the newest first, so index 1 is the plain line of March 1 and index 0 the
  // split line of March 2.
  EXPECT_EQ(preview.lines[1].changes,
            (std::vector<std::string>{"Name: Acme Supply", "Split: 50% Office / 50% Travel",
                                      "Tags: +Tax", "Side: business", "Hidden from totals"}));
  // A split line keeps its parts and category.
  EXPECT_EQ(preview.lines[0].changes,
            (std::vector<std::string>{"Name: Acme Supply", "Tags: +Work, +Tax", "Side: business",
                                      "Hidden from totals"}));

  const auto saved = app.save_smart_rule(rule).value();
  EXPECT_EQ(app.apply_smart_rule(saved.id), Count(2));
  // Every change text must vanish once its write is done; one that stayed would make this count
  // higher than 0.
  EXPECT_EQ(app.apply_smart_rule(saved.id), Count(0));  // nothing left to change
  EXPECT_EQ(fin_db::ledger::merchant_overrides(app.db()).value().at(plain), "Acme Supply");
  // The note has to survive a run that only adds tags, as the two are written together.
  EXPECT_EQ(fin_db::ledger::notes_and_tags(app.db()).value().at(plain),
            (fin_db::ledger::NoteTags{"keep", "work,home,tax"}));
  EXPECT_EQ(fin_db::ledger::split_categories(app.db()).value().at(plain),
            (std::vector<fin_db::ledger::CategoryCents>{{"Office", -500}, {"Travel", -500}}));
  EXPECT_EQ(fin_db::ledger::split_categories(app.db()).value().at(split),
            (std::vector<fin_db::ledger::CategoryCents>{{"A", -500}, {"B", -500}}));
  // The line's own category is still there beneath its parts, while hiding, which does not depend
  // on the split, did reach the line.
  EXPECT_EQ(category_of(split), "Tools");
  EXPECT_TRUE(fin_db::ledger::hidden_ids(app.db()).value().contains(split));
  const auto sides = fin_db::sides::txn_sides(app.db()).value();
  EXPECT_EQ(sides.at(plain), fin_db::Side::Business);
  EXPECT_FALSE(fin_db::sides::txn_side_sources(app.db()).value().contains(plain));  // by hand
}

TEST_F(SmartRulesTest, MerchantName) {
  put_setting("closed_months", R"(["2026-02"])");
  const auto a = add_account("Checking");
  const auto line = add_line(a, "2026-03-01", -1000, "ACME");
  const auto closed = add_line(a, "2026-02-01", -1000, "ACME");
  // Reads the stored name afresh at each call. No entry and an empty entry give different results,
  // which the steps below rely on.
  const auto merchant = [&] {
    const auto all = fin_db::ledger::merchant_overrides(app.db()).value();
    const auto found = all.find(line);
    return found == all.end() ? std::optional<std::string>() : found->second;
  };
  ASSERT_TRUE(app.set_merchant_name(line, " Acme ").has_value());
  EXPECT_EQ(merchant(), " Acme ");  // as given
  // An empty name is stored as an empty override; only passing no name at all takes the override
  // away.
  ASSERT_TRUE(app.set_merchant_name(line, "").has_value());
  EXPECT_EQ(merchant(), "");
  ASSERT_TRUE(app.set_merchant_name(line, std::nullopt).has_value());
  EXPECT_EQ(merchant(), std::nullopt);
  EXPECT_EQ(app.set_merchant_name(closed, "X").error(),
            "February 2026 is closed. Reopen it on the Close page to change it.");
  // No line has this id, so the lookup fails and its error is returned before the month is
  // checked.
  EXPECT_EQ(app.set_merchant_name(line + 100, "X").error(),
            "not found: transaction " + std::to_string(line + 100));
}

}  // namespace
}  // namespace fin_app
