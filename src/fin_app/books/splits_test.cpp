/*
 * Tests the split arithmetic by itself and then the splits an App stores, remembers and applies.
 * SplitByShares runs a table through split_by_shares without a database. The SplitsTest cases add
 * lines to a test App, call set_splits or apply_split_rules, and read the result back from the
 * ledger, the history and the raw "split_rules" setting, so they also pin the exact JSON and the
 * error texts.
 */
#include "fin_app/books/splits.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using namespace test_support;
using Parts = std::vector<SplitPart>;
using Count = std::expected<std::uint64_t, std::string>;
// The ends of the cents range, used where a product or a sum goes beyond 64 bits.
constexpr auto kMin = std::numeric_limits<fin_core::Cents>::min();
constexpr auto kMax = std::numeric_limits<fin_core::Cents>::max();

// The rows without a wanted value are the refusals: a part of 0, a total other than 10000, fewer
// than two shares, and a part too large for cents. In that last row the points do total 10000, so
// it is the size of the first part, twice kMax, that refuses it.
TEST(SplitByShares, Table) {
  const struct {
    fin_core::Cents amount;
    std::vector<std::int64_t> points;
    std::optional<std::vector<fin_core::Cents>> want;
  } cases[] = {
      {-3333, {6000, 4000}, std::vector<fin_core::Cents>{-2000, -1333}},  // 1999.8 rounds to 2000
      {-5, {5000, 5000}, std::vector<fin_core::Cents>{-3, -2}},           // halves away from zero
      {5, {5000, 5000}, std::vector<fin_core::Cents>{3, 2}},
      {10000, {3333, 3333, 3334}, std::vector<fin_core::Cents>{3333, 3333, 3334}},
      {1, {5000, 5000}, std::nullopt},  // the last part comes to 0
      {-10000, {5000, 4000}, std::nullopt},
      {-10000, {10000}, std::nullopt},
      {-10000, {}, std::nullopt},
      {kMin, {5000, 5000}, std::vector<fin_core::Cents>{kMin / 2, kMin / 2}},
      {kMax, {20000, -10000}, std::nullopt},  // a part beyond 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.amount) + " in " + std::to_string(c.points.size()));
    std::vector<SplitShare> shares;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      // The first share has a different side from the rest, so a side copied to the wrong part
      // would show.
      shares.push_back({"Part " + std::to_string(i), c.points[i], i == 0 ? "business" : ""});
    }
    const auto parts = split_by_shares(c.amount, shares);
    // An assertion, because the loop below reads both values and must not run when only one of
    // them is there.
    ASSERT_EQ(parts.has_value(), c.want.has_value());
    if (!parts) continue;
    for (std::size_t i = 0; i < parts->size(); ++i) {
      EXPECT_EQ((*parts)[i].cents, (*c.want)[i]);
      EXPECT_EQ((*parts)[i].category, shares[i].category);
      EXPECT_EQ((*parts)[i].side, shares[i].side);
    }
  }
}

class SplitsTest : public AppTest {
 protected:
  // The stored categories and cents of one line, or an empty list when the line has no split, so
  // tests can ask about unsplit lines too.
  std::vector<fin_db::ledger::CategoryCents> parts_of(std::int64_t id) {
    const auto all = fin_db::ledger::split_categories(app.db()).value();
    const auto found = all.find(id);
    return found == all.end() ? std::vector<fin_db::ledger::CategoryCents>() : found->second;
  }
  // The "split" history rows of the line, oldest first, as "before | after".
  std::vector<std::string> split_rows(std::int64_t id) {
    std::vector<std::string> rows;
    const auto history = fin_db::history::entries_for_txn(app.db(), id).value();
    for (const auto& row : history) {
      // Inserting at the front turns round the order in which the history hands out its entries.
      if (row.field == "split") rows.insert(rows.begin(), *row.before + " | " + *row.after);
    }
    return rows;
  }
};

// One line is split and remembered among six of similar payees, and only one of the other five may
// take the split on. Each of the remaining four is held back by a different rule: the word
// boundary, the closed month, the Transfer category and the netted mark.
TEST_F(SplitsTest, ARememberedSplitReachesTheMerchantsOtherLines) {
  put_setting("closed_months", R"(["2026-01"])");
  const auto a = add_account("Checking");
  const auto line = add_line(a, "2026-03-01", -10000, "CORNER DELI #1");
  const auto other = add_line(a, "2026-03-02", -3333, "CORNER DELI NORTH");
  const auto lookalike = add_line(a, "2026-03-03", -3333, "CORNER DELIGHT");
  const auto closed = add_line(a, "2026-01-03", -3333, "CORNER DELI");
  const auto transfer = add_line(a, "2026-03-04", -3333, "CORNER DELI", "Transfer");
  const auto netted = add_line(a, "2026-03-05", -3333, "CORNER DELI");
  ASSERT_TRUE(fin_db::ledger::set_netted(app.db(), {netted}, true).has_value());

  // The count is 1 for the line of CORNER DELI NORTH. The edited line isn't counted, since it
  // already has its parts when the rules are applied.
  EXPECT_EQ(app.set_splits(line, {{" Food ", -6000, "Business"}, {"Fun", -4000, "all"}}, true),
            Count(1));
  // The key has lost the "#1" of the payee, which lets it apply to the merchant's other lines. The
  // category is trimmed, "Business" is stored in lower case, and "all" leaves the side out.
  EXPECT_EQ(fin_db::settings::get(app.db(), "split_rules").value(),
            R"({"corner deli":[{"category":"Food","basisPoints":6000,"side":"business"},)"
            R"({"category":"Fun","basisPoints":4000}]})");
  // 6000 points of -3333 is -1999.8, stored as -2000, and the last part takes the remaining -1333.
  EXPECT_EQ(parts_of(other),
            (std::vector<fin_db::ledger::CategoryCents>{{"Food", -2000}, {"Fun", -1333}}));
  for (const auto id : {lookalike, closed, transfer, netted}) EXPECT_TRUE(parts_of(id).empty());
  const auto with_side = fin_db::ledger::splits_with_side(app.db()).value();
  const auto& sides = with_side.at(other);
  EXPECT_EQ(sides[0].side, fin_db::Side::Business);
  EXPECT_EQ(sides[1].side, std::nullopt);
  EXPECT_EQ(split_rows(line), std::vector<std::string>{"not split | Food 60.00, Fun 40.00"});
  EXPECT_TRUE(split_rows(other).empty());  // a rule's split writes no history row

  // No parts with remember: the line's split and the merchant's rule both go.
  EXPECT_EQ(app.set_splits(line, {}, true), Count(0));
  EXPECT_TRUE(parts_of(line).empty());
  // The merchant's key is gone altogether, not kept with an empty list of shares.
  EXPECT_EQ(fin_db::settings::get(app.db(), "split_rules").value(), "{}");
  EXPECT_EQ(split_rows(line), (std::vector<std::string>{"not split | Food 60.00, Fun 40.00",
                                                        "Food 60.00, Fun 40.00 | not split"}));
}

// Each row breaks one rule and expects the exact text for it. All calls ask to remember the split,
// so the checks at the end also show that a refusal comes before any rule is saved.
TEST_F(SplitsTest, RefusedSplitsChangeNothing) {
  put_setting("closed_months", R"(["2026-02"])");
  const auto a = add_account("Checking");
  const auto line = add_line(a, "2026-03-01", -10000, "CORNER DELI");
  const auto closed = add_line(a, "2026-02-01", -10000, "CORNER DELI");
  // The amount equals the sum of 10001 parts of -1 cent, so the number of parts is the only thing
  // wrong with that row.
  const auto many = add_line(a, "2026-03-02", -10001, "CORNER DELI");
  const struct {
    std::int64_t id;
    Parts parts;
    std::string error;
  } cases[] = {
      {line, {{"Food", -10000, std::nullopt}}, "A split needs at least two parts."},
      {line,
       {{"Food", -6000, std::nullopt}, {" ", -4000, std::nullopt}},
       "Give every part a category."},
      {line,
       {{"Food", -10000, std::nullopt}, {"Fun", 0, std::nullopt}},
       "Every part must be a non-zero amount in the same direction as the line."},
      {line,
       {{"Food", -10100, std::nullopt}, {"Fun", 100, std::nullopt}},
       "Every part must be a non-zero amount in the same direction as the line."},
      {line,
       {{"Food", -6000, std::nullopt}, {"Fun", -3999, std::nullopt}},
       "The parts add up to -9999 cents but the line is -10000 cents."},
      {line,
       {{"Food", kMin, std::nullopt}, {"Fun", kMin, std::nullopt}},
       "The parts add up to less than -9223372036854775808 cents but the line is -10000 cents."},
      {line, {{"Food", -6000, "biz"}, {"Fun", -4000, std::nullopt}}, "Unknown side biz."},
      {closed,
       {{"Food", -6000, std::nullopt}, {"Fun", -4000, std::nullopt}},
       "February 2026 is closed. Reopen it on the Close page to change it."},
      {line + 100, {}, "not found: transaction " + std::to_string(line + 100)},
      {many, Parts(10'001, {"Food", -1, std::nullopt}), "A split can have at most 10000 parts."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(app.set_splits(c.id, c.parts, true).error(), c.error);
  }
  // The rows share this line, so a part stored by any of the refused calls for it would show up
  // here.
  EXPECT_TRUE(parts_of(line).empty());
  EXPECT_TRUE(split_rows(line).empty());
  EXPECT_TRUE(split_rows(many).empty());
  // The setting was never written, which differs from the "{}" left behind when the last rule is
  // erased.
  EXPECT_EQ(fin_db::settings::get(app.db(), "split_rules").value(), std::nullopt);
}

// The second call differs only in a space before the category and in the side. Neither counts as a
// change for the history, which compares trimmed categories and cents, yet the parts are stored
// again and the new side is kept.
TEST_F(SplitsTest, SameSplitAgainWritesNoHistory) {
  const auto a = add_account("Checking");
  const auto line = add_line(a, "2026-03-01", -1234, "SHOP");
  const Parts parts = {{"Food", -1000, std::nullopt}, {"Fun", -234, std::nullopt}};
  EXPECT_EQ(app.set_splits(line, parts, false), Count(0));
  EXPECT_EQ(
      app.set_splits(line, {{" Food", -1000, "personal"}, {"Fun", -234, std::nullopt}}, false),
      Count(0));
  EXPECT_EQ(split_rows(line), std::vector<std::string>{"not split | Food 10.00, Fun 2.34"});
  EXPECT_EQ(fin_db::ledger::splits_with_side(app.db()).value().at(line)[0].side,
            fin_db::Side::Personal);  // the side still changes
}

// The rules are written straight into the setting, so this covers reading and matching them
// without set_splits having made them.
TEST_F(SplitsTest, StoredRules) {
  const auto a = add_account("Checking");
  // The longer whole-word key wins; a key that is only the start of a word does not apply.
  put_setting(
      "split_rules",
      R"({"acme":[{"category":"A","basisPoints":5000},{"category":"B","basisPoints":5000}],)"
      R"("acme supply":[{"category":"C","basisPoints":2500},)"
      R"({"category":"D","basisPoints":7500}]})");
  const auto supply = add_line(a, "2026-03-01", -1000, "ACME SUPPLY CO");
  const auto tools = add_line(a, "2026-03-02", -1000, "ACME TOOLS");
  const auto acmeco = add_line(a, "2026-03-03", -1000, "ACMECO");
  // Two of the three lines are split: ACME SUPPLY CO by "acme supply", though "acme" fits it as
  // well, and ACME TOOLS by "acme". ACMECO matches neither key.
  EXPECT_EQ(app.apply_split_rules(), Count(2));
  // 2500 points of -1000 is -250 and the rest is -750. The shorter key would have given A and B at
  // -500 each.
  EXPECT_EQ(parts_of(supply),
            (std::vector<fin_db::ledger::CategoryCents>{{"C", -250}, {"D", -750}}));
  EXPECT_EQ(parts_of(tools),
            (std::vector<fin_db::ledger::CategoryCents>{{"A", -500}, {"B", -500}}));
  EXPECT_TRUE(parts_of(acmeco).empty());
  EXPECT_EQ(app.apply_split_rules(), Count(0));  // split lines keep their parts

  // An unreadable value counts as empty and is kept aside before a remembered split replaces it.
  put_setting("split_rules", "{\"acme\":");
  EXPECT_EQ(app.apply_split_rules(), Count(0));
  // The count is 0 because the new key fits only ACMECO, which this call has just split itself.
  EXPECT_EQ(app.set_splits(acmeco, {{"E", -400, std::nullopt}, {"F", -600, std::nullopt}}, true),
            Count(0));
  // The old text is kept exactly as it was, while the new setting holds only the newly remembered
  // merchant: -400 of -1000 is 4000 points, and the last part takes the other 6000.
  EXPECT_EQ(fin_db::settings::get(app.db(), "split_rules.unreadable").value(), "{\"acme\":");
  EXPECT_EQ(
      fin_db::settings::get(app.db(), "split_rules").value(),
      R"({"acmeco":[{"category":"E","basisPoints":4000},{"category":"F","basisPoints":6000}]})");
}

}  // namespace
}  // namespace fin_app
