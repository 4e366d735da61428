// The transaction export commands through the program's own entry.

#include "desktop/commands/exports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_core/test_folder.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// One account with one payment of 1250 cents inside February 2026. The data folder lies in a
// temporary folder of the test, so exports never touch a real one.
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
  // Left without its closing brace so that each call can add a side or just close it.
  const std::string range = R"({"from":"2026-02-01","to":"2026-02-28")";
  expect_reply(run("export_transactions", range + "}"),
               "\"" + exports + "/vantry-transactions-2026-02-01-to-2026-02-28.csv\"");
  // The same range again gets a (2) in its name and does not overwrite the first file. A null side
  // is taken like one left out.
  expect_reply(run("export_transactions", range + R"(,"side":null})"),
               "\"" + exports + "/vantry-transactions-2026-02-01-to-2026-02-28 (2).csv\"");
  // No number here, as no file with this extension exists yet.
  expect_reply(run("export_transactions_xlsx", range + R"(,"side":"all"})"),
               "\"" + exports + "/vantry-transactions-2026-02-01-to-2026-02-28.xlsx\"");
  // The amount of -1250 cents is written as -12.50. Memo and category are empty but keep their
  // commas, and lines end with a carriage return and line feed.
  EXPECT_EQ(
      fin_core::testing::read_file(exports + "/vantry-transactions-2026-02-01-to-2026-02-28.csv"),
      "Date,Account,Payee,Memo,Amount,Category\r\n"
      "2026-02-03,Everyday,CORNER SHOP,,-12.50,\r\n");
  // February has no 31st; the date is refused, not moved into March.
  expect_error(run("export_transactions", R"({"from":"2026-02-31","to":"2026-02-28"})"),
               R"("not a date: 2026-02-31")");
  expect_error(run("export_transactions_xlsx", range + R"(,"side":"owner"})"),
               R"("Unknown side owner.")");
  expect_error(run("export_transactions", R"({"from":"2026-02-01"})"),
               "\"invalid args `to` for command `export_transactions`: command "
               "export_transactions missing required key to\"");
}

// The chooser is asked first; cancelled, nothing is gathered or written; a bad period is refused
// after the chooser; a chosen name without extension is written with ".xlsx".
TEST_F(ExportCommandsTest, TheHouseholdWorkbookGoesWhereTheUserChose) {
  const std::string range = R"({"from":"2026-02-01","to":"2026-02-28"})";
  // No answer is queued for the chooser, which counts as cancelling: the reply is null and not an
  // error.
  expect_reply(run("export_household_workbook", range), "null");
  ASSERT_EQ(handle.pickers.asked_save.size(), 1u);
  const SaveFileRequest& asked = handle.pickers.asked_save.front();
  EXPECT_EQ(asked.title, "Save household workbook");
  EXPECT_EQ(asked.filter_name, "Excel workbook");
  EXPECT_EQ(asked.extension, "xlsx");
  // The proposed name carries the day the command runs, not the period asked for.
  EXPECT_EQ(asked.proposed_name, "vantry-household-2026-03-15.xlsx");

  // The test does not make the picked folder; saving has to create it.
  const auto chosen = root.path() / "picked" / "books";
  handle.pickers.save_answers.push_back(std::optional<std::filesystem::path>(chosen));
  expect_reply(run("export_household_workbook", range), "\"" + chosen.string() + ".xlsx\"");
  EXPECT_TRUE(std::filesystem::exists(root.path() / "picked" / "books.xlsx"));

  // A new answer is queued because each call asks the chooser again, even when the period then
  // proves to be the wrong way round.
  handle.pickers.save_answers.push_back(std::optional<std::filesystem::path>(chosen));
  expect_error(run("export_household_workbook", R"({"from":"2026-03-01","to":"2026-02-01"})"),
               R"("The start date is after the end date.")");
  // A failure of the chooser itself reaches the page with its text unchanged, unlike a cancelled
  // choice.
  handle.pickers.save_answers.push_back(std::unexpected(std::string(kNotALocalFile)));
  expect_error(run("export_household_workbook", range), "\"" + std::string(kNotALocalFile) + "\"");
}

}  // namespace
}  // namespace vantry_desktop_lib
