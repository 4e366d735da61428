#pragma once

// For the tests of fin_app and of the modules above it: an App over a private in-memory
// database prepared like the real open, with a clock that always gives the same day, and
// helpers that add accounts, categories and lines through the store. Link fin_app_test_support.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/app.h"
#include "fin_core/money.h"

namespace fin_app::test_support {

// The day the fixed clock gives.
inline constexpr fin_core::Day kToday{std::chrono::year{2026}, std::chrono::March,
                                      std::chrono::day{15}};

// A fresh database prepared like the real open (foreign keys on, every migration run). Store
// settings on it before building an App over it to test what the App reads at construction.
[[nodiscard]] fin_db::DbConnection prepared_db();

// App::new over the connection, with the clock fixed on `today`.
[[nodiscard]] App app_over(fin_db::DbConnection db, fin_core::Day today = kToday);

// Each helper fails the running test when the store refuses and then gives 0.
std::int64_t add_account(App& app, std::string_view name, std::string_view kind = "checking");
// Adds the category, or gives an existing one the kind; returns its id.
std::int64_t add_category(App& app, std::string_view name, std::string_view kind = "expense");
// A line typed by hand; a category named here is created as an expense when it is new.
std::int64_t add_line(App& app, std::int64_t account_id, std::string_view day,
                      fin_core::Cents cents, std::string_view payee,
                      std::optional<std::string> category = std::nullopt);

// Each place of the store where a text shows: "table.column" for every table and column whose
// value, read as text, holds it. For tests that nothing of a text is left anywhere.
[[nodiscard]] std::vector<std::string> places_holding(const App& app, std::string_view text);
// Stores a setting's text.
void put_setting(const fin_db::DbConnection& db, std::string_view key, std::string_view value);
void put_setting(App& app, std::string_view key, std::string_view value);

// The stored text of the example household with these people (id and name; the other members
// of each person are the example person's).
[[nodiscard]] std::string household_text_with(
    std::initializer_list<std::pair<std::string_view, std::string_view>> people);

// A test with a ready App over a fresh database and the fixed clock.
class AppTest : public ::testing::Test {
 protected:
  std::int64_t add_account(std::string_view name, std::string_view kind = "checking") {
    return test_support::add_account(app, name, kind);
  }
  std::int64_t add_category(std::string_view name, std::string_view kind = "expense") {
    return test_support::add_category(app, name, kind);
  }
  std::int64_t add_line(std::int64_t account_id, std::string_view day, fin_core::Cents cents,
                        std::string_view payee,
                        std::optional<std::string> category = std::nullopt) {
    return test_support::add_line(app, account_id, day, cents, payee, std::move(category));
  }
  void put_setting(std::string_view key, std::string_view value) {
    test_support::put_setting(app, key, value);
  }

  App app = app_over(prepared_db());
};

}  // namespace fin_app::test_support
