// The document vault, receipt and bill commands through the program's own entry.

#include "desktop/commands/vault.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_core/test_folder.h"

namespace vantry_desktop_lib {
namespace {

using fin_core::testing::TestFolder;
using testing::expect_error;
using testing::byte_list;
using testing::expect_reply;

// Adds the quotes but escapes nothing, so it suits only text without quotes, backslashes or
// control characters.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Each test has its own temporary folder, and the handle's data folder is placed inside it, so
// exports land there. The database starts with one account and no lines.
class VaultCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    auto app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    account = fin_app::test_support::add_account(app, "Everyday");
    manage(std::move(app));
    shared->lock()->with_library_folder(std::nullopt);
    handle.folder = root.path() / "data";
  }
  // The name is pasted into the JSON as it is, so it must need no escaping; the content goes as a
  // list of byte values. The reply is returned for comparison with later listings.
  std::string add(std::string_view name, std::string_view content) {
    const auto answer = run("vault_add", R"({"name":")" + std::string(name) + R"(","bytes":)" +
                                             byte_list(content) + "}");
    EXPECT_EQ(answer.kind, Answer::Kind::reply) << answer.json;
    return answer.json;
  }
  TestFolder root;
  std::int64_t account = 0;
};

TEST(VaultExportName, KeepsLettersDigitsAndSafeMarks) {
  struct Case {
    std::string_view name;
    std::string_view file;
  };
  // Slashes become "_" first and only leading dots are dropped: "../../etc/passwd" turns into
  // ".._.._etc_passwd" and then "_.._etc_passwd". Letters outside ASCII stay, while "№" and the
  // long dash each become one "_".
  const Case cases[] = {
      {"bank: march?.pdf", "vault-12-bank_ march_.pdf"},
      {".statement", "vault-12-statement"},
      {"...", "vault-12-"},
      {"../../etc/passwd", "vault-12-_.._etc_passwd"},
      {"Relevé № 3 – été.pdf", "vault-12-Relevé _ 3 _ été.pdf"},
      {"税金 2024.pdf", "vault-12-税金 2024.pdf"},
      {"tab\there", "vault-12-tab_here"},
  };
  for (const Case& c : cases) EXPECT_EQ(vault_export_file_name(12, c.name), c.file) << c.name;
}

TEST_F(VaultCommandsTest, AddsListsExportsAndDeletes) {
  // The spaces around the name are dropped when it is stored; the export path below has plain
  // notes.txt.
  const std::string added = add("  notes.txt ", "paid 50% now");
  // The bytes 104 and 105 are "hi", hence a size of 2 and a document with text.
  expect_reply(run("vault_add", R"({"name":"a.txt","bytes":[104,105]})"),
               R"({"id":2,"name":"a.txt","kind":"Document","year":null,"added":"2026-03-15",)"
               R"("size":2,"fields":[],"hasText":true})");
  expect_error(run("vault_add", R"({"name":" ","bytes":[1]})"), R"("Give the document a name.")");
  expect_error(run("vault_add", R"({"name":"x","bytes":[]})"), R"("That file is empty.")");
  // 256 doesn't fit in a byte and is refused while the arguments are read, so no document is
  // added.
  expect_error(run("vault_add", R"({"name":"x","bytes":[256]})"),
               "\"invalid args `bytes` for command `vault_add`: invalid value: integer `256`, "
               "expected u8\"");
  // The query is found in the document's content, as its name has no "50%". The listing repeats
  // the very JSON that adding it returned.
  expect_reply(run("vault_list", R"({"query":"50%"})"), "[" + added + "]");
  expect_reply(run("vault_list", R"({"query":"nothing like it"})"), "[]");

  // A missing document is refused before anything is written; no Exports folder appears.
  const auto exports = root.path() / "data" / "Exports";
  expect_error(run("vault_export", R"({"id":99})"), R"("That document isn't in the vault.")");
  EXPECT_FALSE(std::filesystem::exists(exports));
  const std::string path = (exports / "vault-1-notes.txt").string();
  expect_reply(run("vault_export", R"({"id":1})"), quoted(path));
  // The exported file is changed by hand so that the second export must be seen to restore the
  // content, not merely to return the same path.
  fin_core::testing::write_file(path, "changed since");
  expect_reply(run("vault_export", R"({"id":1})"), quoted(path));  // replaced, not numbered
  EXPECT_EQ(fin_core::testing::read_file(path), "paid 50% now");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(exports)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind

  expect_reply(run("vault_delete", R"({"id":1})"), "null");
  expect_error(run("vault_delete", R"({"id":1})"), R"("That document isn't in the vault.")");
  // The one document left already has its text, and the count replied is 0.
  expect_reply(run("vault_read_again"), "0");
}

TEST_F(VaultCommandsTest, MatchesReceiptsAndBills) {
  // The lock lives only until the end of this statement. Held any longer, it would block the
  // commands below, which take the same App.
  const auto line =
      fin_app::test_support::add_line(*shared->lock(), account, "2026-03-10", -4217, "CORNER CAFE");
  add("cafe.txt", "Corner Cafe\n2026-03-10\nSubtotal 40.00\nTotal 42.17\n");
  const std::string linked = R"({"id":)" + std::to_string(line) +
                             R"(,"day":"2026-03-10","payee":"CORNER CAFE","cents":-4217})";
  // The receipt's total of 42.17 and its day equal the bank line's -4217 cents on 2026-03-10, so
  // the match is linked without being asked for.
  expect_reply(run("match_receipts"),
               R"({"autoLinked":1,"items":[{"documentId":1,"name":"cafe.txt",)"
               R"("merchant":"Corner Cafe","totalCents":4217,"day":"2026-03-10",)"
               R"("status":"linked","linked":)" +
                   linked + R"(,"candidates":[]}]})");
  expect_reply(run("unlink_receipt", R"({"documentId":1})"), "null");
  // After unlinking, a link by hand to an unknown transaction is refused, and the one to the real
  // line is accepted.
  expect_error(run("link_receipt", R"({"documentId":1,"txnId":777})"),
               R"("not found: transaction 777")");
  expect_reply(run("link_receipt", R"({"documentId":1,"txnId":)" + std::to_string(line) + "}"),
               "null");
  expect_error(run("link_receipt", R"({"documentId":1})"),
               "\"invalid args `txnId` for command `link_receipt`: command link_receipt missing "
               "required key txnId\"");

  // The bill commands reach the bill members: a bill whose only payment is taken stays due.
  add("power bill.txt",
      "City Power\nStatement date: 2026-03-01\nDue date: 2026-03-20\nAmount due: $42.17\n");
  const std::string bills = run("match_bills").json;
  EXPECT_NE(bills.find(R"("autoLinked":0,"bills":[{"documentId":2,)"), std::string::npos) << bills;
  EXPECT_NE(bills.find(R"("status":"due")"), std::string::npos) << bills;
  // Unlinking a bill from document 1, which is a receipt, still replies null.
  expect_reply(run("unlink_bill", R"({"documentId":1})"), "null");
  // A link by hand is accepted even though the receipt holds the same bank line, and it turns the
  // bill from due to paid.
  expect_reply(run("link_bill", R"({"documentId":2,"txnId":)" + std::to_string(line) + "}"),
               "null");
  EXPECT_NE(run("match_bills").json.find(R"("status":"paid")"), std::string::npos);
  expect_reply(run("rename_biller", R"({"documentId":2,"name":"Metro Power"})"), "1");
  expect_error(run("rename_biller", R"({"documentId":2,"name":"  "})"),
               R"("Enter the company's name (up to 60 letters).")");
  // An unknown document is an error here, whereas a successful rename replies with a number.
  expect_error(run("rename_biller", R"({"documentId":9,"name":"X Co"})"),
               R"("That document isn't in the vault.")");
}

}  // namespace
}  // namespace vantry_desktop_lib
