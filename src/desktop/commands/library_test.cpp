// The library folder and filing-log commands through the program's own entry.

#include "desktop/commands/library.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/filing.h"
#include "fin_core/test_folder.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

class LibraryCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    auto app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    // Fixes the clock so that the log's "at" values can be compared exactly. It has to be set
    // before the App is moved into manage().
    app.set_local_now([] { return std::string("2026-03-15 09:30"); });
    manage(std::move(app));
  }
  fin_core::testing::TestFolder root;
};

TEST_F(LibraryCommandsTest, LibraryFolder) {
  expect_reply(run("library_folder"), "null");
  // Only the path matters: the test never creates "books", so a folder needn't exist to be chosen.
  const std::string chosen = (root / "books").string();
  // The blanks around the path are trimmed, and the reply is the folder now in use.
  expect_reply(run("set_library_folder", R"({"path":" )" + chosen + R"( "})"),
               "\"" + chosen + "\"");
  expect_reply(run("library_folder"), "\"" + chosen + "\"");
  // A relative path is refused.
  expect_error(run("set_library_folder", R"({"path":"books"})"),
               R"("Enter the full path of the folder, for example /Users/you/Documents/Vantry )"
               R"(or C:\\Users\\you\\Documents\\Vantry.")");
  // No default folder here: blank leaves none in use.
  expect_reply(run("set_library_folder", R"({"path":""})"), R"("")");
  expect_reply(run("library_folder"), "null");
}

TEST_F(LibraryCommandsTest, FilingLog) {
  expect_reply(run("filing_log"), "[]");
  // The entries are written directly through the shared App, and the temporary lock ends with this
  // statement, before the next command runs.
  shared->lock()->log_filings(
      "Inbox", std::vector<fin_app::FiledDocument>{{.original = "a.pdf", .name = "b.pdf"}},
      std::vector<std::pair<std::string, std::string>>{{"c.pdf", "That file is empty."}});
  // The log comes back newest first. Both entries carry the same minute, so their order can't come
  // from the time: the failed document was logged after the filed one and is listed before it.
  expect_reply(run("filing_log"),
               R"([{"at":"2026-03-15 09:30","source":"Inbox","original":"c.pdf","name":"",)"
               R"("kind":"","filedAs":null,"account":null,"added":0,"already":0,)"
               R"("duplicate":false,"note":null,"error":"That file is empty."},)"
               R"({"at":"2026-03-15 09:30","source":"Inbox","original":"a.pdf","name":"b.pdf",)"
               R"("kind":"","filedAs":null,"account":null,"added":0,"already":0,)"
               R"("duplicate":false,"note":null,"error":null}])");
  expect_reply(run("clear_filing_log"), "null");
  expect_reply(run("filing_log"), "[]");
}

}  // namespace
}  // namespace vantry_desktop_lib
