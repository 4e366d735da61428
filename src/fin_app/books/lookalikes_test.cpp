/*
 * Tests the look-alike key on its own, then the path from grouping through dismissal to merging
 * against a test database. The second test is one running story: the groups it expects depend on
 * the lines added and the dismissals made before.
 */
#include "fin_app/books/lookalikes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/smart_rules.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using namespace test_support;

// Covers aliases, stripped endings, the plain first word and the names that get no key. "Café
// Roma" keeps its accent, so it would not group with an unaccented spelling.
TEST(LookalikeKey, Table) {
  const struct {
    std::string name;
    std::optional<std::string> key;
  } cases[] = {
      {"AMZN Mktp US", "amazon"},
      {"Amazon.com", "amazon"},
      {"AMAZON.COM*2K4TZ", "amazon"},
      {"Wal-Mart #1234", "walmart"},
      {"WM SUPERCENTER", "walmart"},
      {"Trader Joe's", "traderjoes"},
      {"McDonald's 4411", "mcdonalds"},
      {"SBUX 1234", "starbucks"},
      {"Blue Bottle Coffee", "blue"},
      {"7-11", std::nullopt},
      {"Café Roma", "café"},
      {"AB", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lookalike_key(c.name), c.key);
  }
}

class LookalikesTest : public AppTest {
 protected:
  // The amounts run -100, -101 and so on, so no two lines of one call are identical.
  void lines(std::int64_t account, std::string_view payee, int count) {
    for (int i = 0; i < count; ++i) add_line(account, "2026-03-01", -100 - i, payee);
  }
  // Group keys in the order the app returns them, biggest group first.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    const auto groups = app.merchant_lookalikes().value();
    for (const auto& group : groups) out.push_back(group.key);
    return out;
  }
};

TEST_F(LookalikesTest, GroupsDismissalAndMerge) {
  const auto a = add_account("Checking");
  // The counts set the order: the amazon names have 5 + 2 = 7 lines against 2 for walmart.
  lines(a, "AMZN Mktp US", 5);
  lines(a, "Amazon.com", 2);
  lines(a, "Wal-Mart #1234", 1);
  lines(a, "WM SUPERCENTER", 1);
  lines(a, "Costco Wholesale", 3);  // one name alone: no group

  const auto groups = app.merchant_lookalikes();
  ASSERT_TRUE(groups.has_value()) << groups.error();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ(groups->front(), (MerchantLookalike{"amazon|AMZN Mktp US|Amazon.com",
                                                {{"AMZN Mktp US", 5}, {"Amazon.com", 2}},
                                                "AMZN Mktp US"}));
  // "WM" comes before "Wal" because capital M sorts before small a in byte order.
  EXPECT_EQ(groups->back().key, "walmart|WM SUPERCENTER|Wal-Mart #1234");
  EXPECT_EQ(groups->back().names.front().name, "WM SUPERCENTER");  // a tie: byte order

  // Hides just this set of names; the walmart group stays.
  ASSERT_TRUE(app.dismiss_lookalike("amazon|AMZN Mktp US|Amazon.com").has_value());
  EXPECT_EQ(keys(), std::vector<std::string>{"walmart|WM SUPERCENTER|Wal-Mart #1234"});
  lines(a, "AMAZON.COM*2K4TZ", 1);  // a new name: the group shows again under a new key
  EXPECT_EQ(keys(), (std::vector<std::string>{"amazon|AMAZON.COM*2K4TZ|AMZN Mktp US|Amazon.com",
                                              "walmart|WM SUPERCENTER|Wal-Mart #1234"}));
  // An unreadable setting counts as no dismissals, so both groups show and no error is raised.
  put_setting("merchants.dismissed", "not a list");
  EXPECT_EQ(keys().size(), 2u);

  // The name to keep is checked first, before the names to merge.
  EXPECT_EQ(
      app.merge_merchants({"Amazon.com"}, " "),
      (std::expected<std::uint64_t, std::string>(std::unexpected("Choose the name to keep."))));
  // After trimming, the one name equals the kept one, which leaves nothing to merge.
  EXPECT_EQ(app.merge_merchants({" Amazon "}, "Amazon").error(),
            "Choose at least one other name to merge.");
  EXPECT_EQ(app.merge_merchants({}, "Amazon").error(), "Choose at least one other name to merge.");

  // One rename rule per merchant behind the names, run at once.
  const auto merged = app.merge_merchants({"Amazon.com", "AMAZON.COM*2K4TZ", "Amazon"}, " Amazon ");
  ASSERT_TRUE(merged.has_value()) << merged.error();
  // Two lines of "Amazon.com" and one of "AMAZON.COM*2K4TZ". "Amazon" is the kept name and adds
  // none, and the AMZN lines were not asked for.
  EXPECT_EQ(*merged, 3u);
  const auto rules = app.smart_rules().value();
  ASSERT_FALSE(rules.empty());
  // The padded " Amazon " was trimmed before it went into the rules.
  for (const auto& rule : rules) {
    EXPECT_EQ(rule.name, "Merge into Amazon");
    EXPECT_EQ(rule.then.rename, "Amazon");
  }
  const auto overrides = fin_db::ledger::merchant_overrides(app.db()).value();
  // The renames are stored as merchant overrides, one for each of the three changed lines.
  EXPECT_EQ(std::count_if(overrides.begin(), overrides.end(),
                          [](const auto& e) { return e.second == "Amazon"; }),
            3);
  // The lines now show as Amazon beside AMZN Mktp US.
  EXPECT_EQ(app.merchant_lookalikes().value().front().names,
            (std::vector<LookalikeName>{{"AMZN Mktp US", 5}, {"Amazon", 3}}));
}

}  // namespace
}  // namespace fin_app
