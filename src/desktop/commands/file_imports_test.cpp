// The file, mapped CSV and folder import commands and the CSV preview through the program's own
// entry.

#include "desktop/commands/file_imports.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/filing.h"
#include "fin_core/test_folder.h"

namespace vantry_desktop_lib {
namespace {

using fin_core::testing::TestFolder;
using fin_core::testing::write_file;
using testing::expect_error;
using testing::byte_list;
using testing::expect_reply;

constexpr std::string_view kOdd = "When,Who,Out\n2026-02-03,GROCER,25.00\n";

class FileImportCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
    // The guard is a temporary, so the App is unlocked again at the end of this statement; a guard
    // kept in a variable would still hold the lock while the fixture goes on.
    shared->lock()->with_library_folder(std::nullopt);
  }
};

TEST_F(FileImportCommandsTest, ImportFileLogsOnlyASuccess) {
  const std::string csv = "Date,Description,Amount\n2026-02-02,CORNER SHOP,-12.00\n";
  const auto answer = run("import_file", R"({"name":"feb.csv","bytes":)" + byte_list(csv) +
                                             R"(,"account":"Everyday","kind":"checking"})");
  expect_reply(answer,
               R"({"account":"Everyday","parsed":1,"added":1,"skippedDuplicates":0,)"
               R"("uncategorized":1,"totalCents":-1200,"periodEnd":"2026-02-02","filedAs":null,)"
               R"("statementBalanceCents":null,"balanceAfterCents":-1200,"reconciled":null,)"
               R"("differenceCents":null})");
  // An account of one space counts as blank. The byte list is empty too, yet the account is what
  // the error names. The log is read after both calls, so its single entry shows that this refusal
  // wrote none.
  expect_error(run("import_file", R"({"name":"x.csv","bytes":[],"account":" ","kind":"checking"})"),
               R"("Give the account a name.")");
  const auto log = shared->lock()->filing_log().value();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].source, "Added");
  EXPECT_EQ(log[0].original, "feb.csv");
  EXPECT_EQ(log[0].account, "Everyday");
}

TEST_F(FileImportCommandsTest, ImportFileMappedReadsThePickInBothForms) {
  // Left open after the last comma, so that each case below completes the object with its own
  // "pick" and closing brace.
  const std::string head =
      R"({"name":"odd.csv","bytes":)" + byte_list(kOdd) + R"(,"account":"Main","kind":"checking",)";
  // The object form: the unknown key "extra" and the null description are let through, and the
  // pick is refused only because it names no money column.
  expect_error(
      run("import_file_mapped", head + R"("pick":{"date":0,"description":null,"extra":1}})"),
      R"("Pick the amount column, or the money out and money in columns.")");
  // The list form gives the five columns by position. The last two both name column 2, which is
  // the repeat being refused.
  expect_error(run("import_file_mapped", head + R"("pick":[0,1,null,2,2]})"),
               R"("Each column can only be used once.")");
  const struct {
    const char* pick;
    const char* reason;
  } refused[] = {
      {"[]", "invalid length 0, expected struct ColumnPick with 5 elements"},
      {R"({"date":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"date":1.5})", "invalid type: floating point `1.5`, expected u64"},
  };
  // These picks fail while the argument is being read, before the import is called. The reader's
  // reason comes wrapped in the invalid-args text, so the test looks for it inside the reply
  // instead of comparing the whole.
  for (const auto& c : refused) {
    const auto answer = run("import_file_mapped", head + R"("pick":)" + c.pick + "}");
    ASSERT_EQ(answer.kind, Answer::Kind::error) << c.pick;
    EXPECT_NE(answer.json.find(c.reason), std::string::npos) << answer.json;
  }
  // The keys left out, amount and credit, are read as no column. One row added and no duplicate
  // skipped also shows that none of the refused calls above stored the row.
  expect_reply(run("import_file_mapped", head + R"("pick":{"date":0,"description":1,"debit":2}})"),
               R"({"account":"Main","parsed":1,"added":1,"skippedDuplicates":0,)"
               R"("uncategorized":1,"totalCents":-2500,"periodEnd":"2026-02-03","filedAs":null,)"
               R"("statementBalanceCents":null,"balanceAfterCents":-2500,"reconciled":null,)"
               R"("differenceCents":null})");
}

TEST_F(FileImportCommandsTest, ImportFolderTrimsThePathAndCsvPreview) {
  TestFolder folder;
  write_file(folder / "a.csv", "Date,Description,Amount\n2026-02-10,APPLE,-1.00\n");
  expect_reply(run("import_folder", R"({"path":"\u2003 )" + folder.path().string() +
                                        R"( \n","account":"","kind":"checking"})"),
               R"({"found":1,"alreadyImported":0,"imported":[],"failed":[{"name":"a.csv",)"
               R"("error":"Choose an account for CSV files; they don't say which account they are )"
               R"(from."}]})");
  expect_reply(run("csv_preview", R"({"bytes":)" + byte_list(kOdd) + "}"),
               R"({"headers":["When","Who","Out"],"rows":[["2026-02-03","GROCER","25.00"]],)"
               R"("guess":{"date":0,"description":1,"amount":null,"debit":2,"credit":null}})");
  expect_error(run("csv_preview", R"({"bytes":[]})"),
               R"("This doesn't look like a CSV table with a header row.")");
  // 256 is one more than a byte can hold, so the argument reader refuses it and names the key,
  // whereas the empty list above is read and then refused as a table.
  const auto refused = run("csv_preview", R"({"bytes":[256]})");
  ASSERT_EQ(refused.kind, Answer::Kind::error);
  EXPECT_NE(refused.json.find("invalid args `bytes` for command `csv_preview`"), std::string::npos)
      << refused.json;
}

}  // namespace
}  // namespace vantry_desktop_lib
