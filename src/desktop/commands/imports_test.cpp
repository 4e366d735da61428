// The statement import command through the program's own entry.

#include "desktop/commands/imports.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/books/accounts.h"
#include "fin_app/app_test_support.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::byte_list;
using testing::expect_reply;

// Starts from a book without accounts, so account_count shows whether a call created one.
class ImportCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }
  // The temporary guard lives until the end of the whole expression, so the lock covers both the
  // query and the count.
  std::size_t account_count() { return shared->lock()->accounts().value().size(); }
};

TEST_F(ImportCommandsTest, ImportStatement) {
  // One header and one row: -12.00 has to arrive as -1200 cents.
  const std::string csv = "Date,Description,Amount\n2026-02-02,CORNER SHOP,-12.00\n";
  // The account doesn't exist yet, so the import creates it, and its balance afterwards equals the
  // imported total.
  expect_reply(
      run("import_statement",
          R"({"bytes":)" + byte_list(csv) + R"(,"account":"Everyday","kind":"checking"})"),
      R"({"account":"Everyday","parsed":1,"added":1,"skippedDuplicates":0,"uncategorized":1,)"
      R"("totalCents":-1200,"periodEnd":"2026-02-02","filedAs":null,"statementBalanceCents":null,)"
      R"("balanceAfterCents":-1200,"reconciled":null,"differenceCents":null})");
  EXPECT_EQ(account_count(), 1u);

  // Elements that are no bytes are refused by the frame before the App is touched.
  const struct {
    // In the first case 68 passes and 256 is named, since a byte ends at 255.
    const char* bytes;
    // Quotes are already escaped as JSON here, because the text is put straight into the expected
    // answer.
    const char* reason;
  } refused[] = {
      {"[68,256]", "invalid value: integer `256`, expected u8"},
      {"[-1]", "invalid value: integer `-1`, expected u8"},
      {"[1.5]", "invalid type: floating point `1.5`, expected u8"},
      {"\"Date\"", "invalid type: string \\\"Date\\\", expected a sequence"},
  };
  for (const auto& c : refused) {
    expect_error(
        run("import_statement",
            std::string(R"({"bytes":)") + c.bytes + R"(,"account":"New","kind":"checking"})"),
        std::string("\"invalid args `bytes` for command `import_statement`: ") + c.reason + "\"");
  }
  expect_error(run("import_statement", R"({"bytes":[1],"kind":"checking"})"),
               "\"invalid args `account` for command `import_statement`: command "
               "import_statement missing required key account\"");
  // Blanks are a valid string to the frame, so this refusal comes from the App.
  expect_error(run("import_statement", R"({"bytes":[],"account":"  ","kind":"checking"})"),
               R"("Give the account a name.")");
  // Still one: neither "New" nor a blank name became an account.
  EXPECT_EQ(account_count(), 1u);
}

}  // namespace
}  // namespace vantry_desktop_lib
