/*
 * Runs the guarded save against a real database, first over absent, readable and damaged values,
 * then with a write that fails halfway. Both tests read the two keys back, since the promise is
 * about what stays stored.
 */
#include "fin_app/guarded_save.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fin_app/app_test_support.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

// Looks at the two ends alone, so "[1" and empty text both count as unreadable.
bool is_list(std::string_view text) {
  return text.starts_with('[') && text.ends_with(']');
}

TEST(GuardedSave, KeepsOnlyAnUnreadableValue) {
  const struct {
    std::optional<std::string> stored;
    std::optional<std::string> kept;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"[1]", std::nullopt},
      {"[1", "[1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    auto db = test_support::prepared_db();
    if (c.stored) test_support::put_setting(db, "rules", *c.stored);
    ASSERT_TRUE(save_guarded_setting(db, "rules", "[2]", &is_list).has_value());
    EXPECT_EQ(fin_db::settings::get(db, "rules").value(), "[2]");
    EXPECT_EQ(fin_db::settings::get(db, "rules.unreadable").value(), c.kept);
  }
}

TEST(GuardedSave, AFailedWriteLeavesBothKeys) {
  auto db = test_support::prepared_db();
  test_support::put_setting(db, "rules", "[1");
  // Set up after "[1" is stored, and limited to the key rules: the copy to rules.unreadable
  // succeeds first, so its absence below proves the rollback.
  ASSERT_TRUE(db.execute_batch("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON setting "
                               "WHEN NEW.key = 'rules' BEGIN SELECT RAISE(ABORT, 'full'); END")
                  .has_value());
  auto saved = save_guarded_setting(db, "rules", "[2]", &is_list);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "database error: full");
  EXPECT_EQ(fin_db::settings::get(db, "rules").value(), "[1");
  EXPECT_EQ(fin_db::settings::get(db, "rules.unreadable").value(), std::nullopt);
}

}  // namespace
}  // namespace fin_app
