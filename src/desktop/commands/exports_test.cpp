// The transaction export commands through the program's own entry.

#include "desktop/commands/exports.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_core/test_folder.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

class ExportCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    auto app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    const auto id = fin_app::test_support::add_account(app, "Everyday");
    fin_app::test_support::add_line(app, id, "2026-02-03", -1250, "CORNER SHOP");
    manage(std::move(app));
    handle.folder = root.path() / "data";
  }
  fin_core::testing::TestFolder root;
};

TEST_F(ExportCommandsTest, ExportsGoToTheExportsFolderOfTheDataFolder) {
  const std::string exports = (root.path() / "data" / "Exports").string();
  const std::string range = R"({"from":"2026-02-01","to":"2026-02-28")";
  expect_reply(run("export_transactions", range + "}"),
               "\"" + exports + "/vantry-transactions-2026-02-01-to-2026-02-28.csv\"");
  expect_reply(run("export_transactions", range + R"(,"side":null})"),
               "\"" + exports + "/vantry-transactions-2026-02-01-to-2026-02-28 (2).csv\"");
  expect_reply(run("export_transactions_xlsx", range + R"(,"side":"all"})"),
               "\"" + exports + "/vantry-transactions-2026-02-01-to-2026-02-28.xlsx\"");
  EXPECT_EQ(
      fin_core::testing::read_file(exports + "/vantry-transactions-2026-02-01-to-2026-02-28.csv"),
      "Date,Account,Payee,Memo,Amount,Category\r\n"
      "2026-02-03,Everyday,CORNER SHOP,,-12.50,\r\n");
  expect_error(run("export_transactions", R"({"from":"2026-02-31","to":"2026-02-28"})"),
               R"("not a date: 2026-02-31")");
  expect_error(run("export_transactions_xlsx", range + R"(,"side":"owner"})"),
               R"("Unknown side owner.")");
  expect_error(run("export_transactions", R"({"from":"2026-02-01"})"),
               "\"invalid args `to` for command `export_transactions`: command "
               "export_transactions missing required key to\"");
}

}  // namespace
}  // namespace vantry_desktop_lib
