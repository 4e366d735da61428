/*
 * Builds Apps over in-memory databases, fills them through the store's own functions and searches
 * the whole store for a text. A test usually prepares a connection, writes any settings the
 * constructor should see, wraps it in an App, and then passes the id from add_account to add_line.
 * Store failures are recorded as non-fatal test failures, so a helper can still return a value and
 * the test runs on.
 */
#include "fin_app/app_test_support.h"

#include "fin_app/household/household.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_db/test_support.h"

#include <fmt/format.h>

namespace fin_app::test_support {

fin_db::DbConnection prepared_db() {
  return fin_db::test_support::memory_db();
}

App app_over(fin_db::DbConnection db, fin_core::Day today) {
  // The constructor runs before the clock is replaced, so it does not see `today`.
  App app(std::move(db));
  // The day is captured by value because the App keeps the function after this call has returned;
  // a reference to the parameter would dangle.
  app.set_clock([today] { return today; });
  return app;
}

std::int64_t add_account(App& app, std::string_view name, std::string_view kind) {
  auto id = fin_db::ledger::insert_account(app.db(), name, kind, std::nullopt, std::nullopt);
  if (!id) {
    // ADD_FAILURE is used because the fatal ASSERT macros return without a value and so cannot be
    // used in a function that returns an id.
    ADD_FAILURE() << "add_account " << name << ": " << id.error().text();
    return 0;
  }
  return *id;
}

std::int64_t add_category(App& app, std::string_view name, std::string_view kind) {
  // The upsert comes first because it is the step that carries the kind. The lookup below gets
  // just the name, and serves to obtain the id.
  if (auto done = fin_db::ledger::upsert_category(app.db(), name, kind); !done) {
    ADD_FAILURE() << "add_category " << name << ": " << done.error().text();
    return 0;
  }
  auto id = fin_db::ledger::category_id_or_create(app.db(), name);
  if (!id) {
    ADD_FAILURE() << "add_category " << name << ": " << id.error().text();
    return 0;
  }
  return *id;
}

std::int64_t add_line(App& app, std::int64_t account_id, std::string_view day,
                      fin_core::Cents cents, std::string_view payee,
                      std::optional<std::string> category) {
  // A day that does not parse ends the helper before the store is touched, so no line is added.
  auto parsed = fin_core::parse_day(day);
  if (!parsed) {
    ADD_FAILURE() << "add_line: not a day: " << day;
    return 0;
  }
  fin_db::ledger::NewTxn line;
  line.account_id = account_id;
  line.day = *parsed;
  line.cents = cents;
  line.payee = std::string(payee);
  line.category = std::move(category);
  auto id = fin_db::ledger::insert_manual_txn(app.db(), line);
  if (!id) {
    ADD_FAILURE() << "add_line " << payee << ": " << id.error().text();
    return 0;
  }
  return *id;
}

// Walks the tables by name and the columns within each, and counts the rows that contain the text.
// However many rows match, a column is listed once, for example as "txn.note". The search is
// case-sensitive.
std::vector<std::string> places_holding(const App& app, std::string_view text) {
  std::vector<std::string> found;
  const auto tables =
      app.db().query_list("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", {},
                          [](const fin_db::Row& r) { return r.text(0); });
  EXPECT_TRUE(tables.has_value());
  // If the list of tables cannot be read, the loop is skipped and the result is empty. The EXPECT
  // above has by then failed the test, so a caller that hopes for an empty result does not pass by
  // accident.
  for (const auto& table : tables.value_or(std::vector<std::string>{})) {
    const auto columns = app.db().query_list("SELECT name FROM pragma_table_info(?1)", {table},
                                             [](const fin_db::Row& r) { return r.text(0); });
    EXPECT_TRUE(columns.has_value());
    for (const auto& column : columns.value_or(std::vector<std::string>{})) {
      // Names from the schema itself, quoted; the text is bound.
      const auto rows = app.db().query_row(
          fmt::format("SELECT count(*) FROM \"{}\" WHERE instr(CAST(\"{}\" AS TEXT), ?1) > 0",
                      table, column),
          {std::string(text)}, [](const fin_db::Row& r) { return r.int64(0); });
      EXPECT_TRUE(rows.has_value());
      if (rows.value_or(0) != 0) found.push_back(fmt::format("{}.{}", table, column));
    }
  }
  return found;
}

void put_setting(const fin_db::DbConnection& db, std::string_view key, std::string_view value) {
  if (auto done = fin_db::settings::set(db, key, value); !done) {
    ADD_FAILURE() << "put_setting " << key << ": " << done.error().text();
  }
}

void put_setting(App& app, std::string_view key, std::string_view value) {
  put_setting(app.db(), key, value);
}

// Only the people change; the rest of the example household stays, so an empty list gives a
// household that is complete but for its people.
std::string household_text_with(
    std::initializer_list<std::pair<std::string_view, std::string_view>> people) {
  Household household = Household::example();
  // This has to be a copy, because clear() below destroys the person it is taken from. It also
  // relies on the example household having at least one person.
  const PersonRow model = household.people.front();
  household.people.clear();
  for (const auto& [id, name] : people) {
    PersonRow person = model;
    person.id = id;
    person.name = name;
    household.people.push_back(std::move(person));
  }
  return household.to_text();
}

}  // namespace fin_app::test_support
