/*
 * Checks two lists kept as text in the settings table: the hashes of imported files and the log of
 * filings. The tests write through App and read back either the parsed list or the raw stored
 * text, since only the raw text shows whether a call rewrote it. Filed documents and failures go
 * through log_filings and come back as FilingEntry values, newest first. Both lists drop their
 * oldest entries at a cap. Dropping the setting table causes a store failure, so that step comes
 * last in its tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_core/test_folder.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/filing_json.h"
#include "fin_app/filing/imported_files.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using namespace test_support;
using fin_core::testing::bytes_of;

// Reads the raw text without App's parsing, so a test can see line ends and malformed values that
// the parsed lists hide.
std::optional<std::string> stored(App& app, std::string_view key) {
  return fin_db::settings::get(app.db(), key).value();
}

TEST(FileHash, IsTheSha256OfAllTheBytes) {
  EXPECT_EQ(file_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(file_hash(bytes_of("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(AppTest, ImportedFileList) {
  const auto a = bytes_of("a");
  EXPECT_FALSE(app.is_already_imported(a));
  ASSERT_TRUE(app.remember_imported_file(a).has_value());
  EXPECT_TRUE(app.is_already_imported(a));
  EXPECT_EQ(stored(app, "imported_file_hashes"), file_hash(a));
  // A repeat writes nothing: a marker put in the stored text stays.
  put_setting("imported_file_hashes", file_hash(a) + "\n");
  // Adding the hash would rejoin the entries and lose the trailing line feed, so finding it
  // unchanged shows that the known hash was found and nothing was stored.
  ASSERT_TRUE(app.remember_imported_file(a).has_value());
  EXPECT_EQ(stored(app, "imported_file_hashes"), file_hash(a) + "\n");

  // Carriage returns are read like line feeds; a final line end adds no entry.
  put_setting("imported_file_hashes", "one\r\ntwo\r\n");
  EXPECT_EQ(app.imported_file_hashes(), (std::vector<std::string>{"one", "two"}));
  // Writing normalises the old text: entries are joined with single line feeds, so the carriage
  // returns and the final line end go, and the new hash lands last.
  ASSERT_TRUE(app.remember_imported_file(a).has_value());
  EXPECT_EQ(stored(app, "imported_file_hashes"), "one\ntwo\n" + file_hash(a));
}

TEST_F(AppTest, TheImportedFileListKeepsTheNewest5000) {
  std::string full;
  for (int i = 0; i < 5000; ++i) full += (i ? "\n" : "") + std::to_string(i);
  put_setting("imported_file_hashes", full);
  ASSERT_TRUE(app.remember_imported_file(bytes_of("new")).has_value());
  const auto hashes = app.imported_file_hashes();
  ASSERT_EQ(hashes.size(), 5000u);
  // 5000 entries plus one make 5001, so the oldest, 0, is dropped from the front and 1 moves up.
  EXPECT_EQ(hashes.front(), "1");
  EXPECT_EQ(hashes.back(), file_hash(bytes_of("new")));

  // Without the table, reading the list gives an empty one while adding to it returns the error,
  // so a caller learns of a failed write but not of a failed read.
  ASSERT_TRUE(app.db().execute_batch("DROP TABLE setting").has_value());
  EXPECT_TRUE(app.imported_file_hashes().empty());
  EXPECT_FALSE(app.remember_imported_file(bytes_of("x")).has_value());
}

TEST(FilingEntryForm, ReadsDefaultsAndRefusesRepeats) {
  // An entry may be an object or an array of values in field order. The array gives at, source and
  // original; the other nine fields take their defaults.
  const auto entries = read_filing_entry_list(
      R"([{"at":"2026-03-15 09:30","source":"Inbox","original":"a.pdf"},["t","s","o"]])");
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0],
            (FilingEntry{.at = "2026-03-15 09:30", .source = "Inbox", .original = "a.pdf"}));
  // Writing uses the object form with all twelve keys: unset optionals become null, unset strings
  // stay empty text, and filed_as is spelled filedAs.
  EXPECT_EQ(serialize_filing_entry_list(std::span(entries->data(), 1)),
            R"([{"at":"2026-03-15 09:30","source":"Inbox","original":"a.pdf","name":"","kind":"",)"
            R"("filedAs":null,"account":null,"added":0,"already":0,"duplicate":false,)"
            R"("note":null,"error":null}])");
  struct Case {
    const char* text;
    const char* error_part;
  };
  // The fields without defaults are at, source and original. An object reports the first one
  // missing in field order, so the second case names at although source is absent too; an array
  // must reach original, so two values are refused.
  for (const Case& c : {
           Case{R"([{"at":"t","source":"s"}])", "missing field `original`"},
           Case{R"([{"original":"o"}])", "missing field `at`"},
           Case{R"([["t","s"]])", "invalid length 2, expected struct FilingEntry with 12 elements"},
           Case{R"([{"at":"t","source":"s","original":"o","at":"u"}])", "duplicate field `at`"},
       }) {
    const auto read = read_filing_entry_list(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
  }
}

// The clock starts at 2026-03-15 09:30 and moves on a minute at each reading, so minute is also
// the number of readings so far.
class FilingLogTest : public AppTest {
 protected:
  void SetUp() override {
    app.set_local_now([this] { return "2026-03-15 09:" + std::to_string(30 + minute++); });
  }
  std::vector<FilingEntry> log() { return app.filing_log().value(); }
  int minute = 0;
};

TEST_F(FilingLogTest, OneBatchUnderOneTimeFiledBeforeFailed) {
  const ImportSummary summary{
      .account = "First Bank Checking", .added = 4, .skipped_duplicates = 2};
  const std::vector<FiledDocument> filed = {
      {.original = "w2.pdf",
       .name = "2025 W-2 Acme.pdf",
       .kind = "W-2",
       .filed_as = "Tax/2025/2025 W-2 Acme.pdf",
       .document_id = 7,
       .note = "check"},
      {.original = "stmt.pdf",
       .name = "s.pdf",
       .kind = "Bank statement",
       .imported = summary,
       .duplicate = true},
  };
  const std::vector<std::pair<std::string, std::string>> failed = {{"bad.pdf", "too big"},
                                                                   {"worse.pdf", "empty"}};
  app.log_filings("Inbox", filed, failed);
  const auto entries = log();
  ASSERT_EQ(entries.size(), 4u);
  // Newest first: the failures (last recorded first), then the filed documents.
  EXPECT_EQ(
      entries[0],
      (FilingEntry{
          .at = "2026-03-15 09:30", .source = "Inbox", .original = "worse.pdf", .error = "empty"}));
  EXPECT_EQ(entries[1].original, "bad.pdf");
  EXPECT_EQ(entries[2], (FilingEntry{.at = "2026-03-15 09:30",
                                     .source = "Inbox",
                                     .original = "stmt.pdf",
                                     .name = "s.pdf",
                                     .kind = "Bank statement",
                                     .account = "First Bank Checking",
                                     .added = 4,
                                     .already = 2,
                                     .duplicate = true}));
  // This document brought no import, so account stays null and both counts stay 0. Its document_id
  // of 7 has no field in the entry and is not logged.
  EXPECT_EQ(entries[3], (FilingEntry{.at = "2026-03-15 09:30",
                                     .source = "Inbox",
                                     .original = "w2.pdf",
                                     .name = "2025 W-2 Acme.pdf",
                                     .kind = "W-2",
                                     .filed_as = "Tax/2025/2025 W-2 Acme.pdf",
                                     .note = "check"}));
  EXPECT_EQ(minute, 1);  // the clock was read once for the batch
}

TEST_F(FilingLogTest, KeepsTheNewest100) {
  std::vector<std::pair<std::string, std::string>> failed;
  for (int i = 0; i < 100; ++i) failed.emplace_back("f" + std::to_string(i), "no");
  app.log_filings("Added", {}, failed);
  // The 101st entry pushes out f0, the oldest, so f1 becomes the last one shown.
  app.log_filings("Added", {}, std::vector<std::pair<std::string, std::string>>{{"late", "no"}});
  auto entries = log();
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front().original, "late");
  EXPECT_EQ(entries.back().original, "f1");

  // One batch of 150: only its last 100, its failed files here.
  std::vector<FiledDocument> filed(50, FiledDocument{.original = "doc"});
  // The 50 documents are recorded first and the 100 failures after them, so the cap cuts the
  // documents along with everything logged earlier and leaves f99 down to f0.
  app.log_filings("Scanner", filed, failed);
  entries = log();
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front().original, "f99");
  EXPECT_EQ(entries.back().original, "f0");
}

TEST_F(FilingLogTest, UnreadableStoredLogs) {
  // One entry without "source" makes the whole value unreadable: it reads as empty and is
  // replaced by the next batch.
  const std::string broken = R"([{"at":"t","original":"o"}])";
  put_setting("filing_log", broken);
  EXPECT_TRUE(log().empty());
  // An empty batch reads and writes nothing.
  app.log_filings("Inbox", {}, {});
  // Compares the raw text, because log() would be empty whether or not the broken value had been
  // replaced.
  EXPECT_EQ(stored(app, "filing_log"), broken);
  app.log_filings("Inbox", {}, std::vector<std::pair<std::string, std::string>>{{"a", "b"}});
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].original, "a");

  // Clearing stores the empty text; the next batch starts a new list.
  ASSERT_TRUE(app.clear_filing_log().has_value());
  EXPECT_EQ(stored(app, "filing_log"), "");
  EXPECT_TRUE(log().empty());
  app.log_filings("Camera", {}, std::vector<std::pair<std::string, std::string>>{{"c", "d"}});
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].source, "Camera");

  // A store failure: reading and clearing report it, recording stays silent.
  ASSERT_TRUE(app.db().execute_batch("DROP TABLE setting").has_value());
  EXPECT_FALSE(app.filing_log().has_value());
  EXPECT_FALSE(app.clear_filing_log().has_value());
  app.log_filings("Camera", {}, std::vector<std::pair<std::string, std::string>>{{"e", "f"}});
}

TEST_F(FilingLogTest, ImportedStatementFiles) {
  ImportSummary summary{.account = "First Bank Checking",
                        .added = 3,
                        .skipped_duplicates = 1,
                        .filed_as =
                            "Statements/First Bank/2025/2025-05 First Bank Checking "
                            "statement (2).csv"};
  app.import_file_core("Added", "download.csv", summary);
  summary.filed_as.reset();
  summary.account = "Card";
  app.import_file_core("Added", "card.ofx", summary);
  const auto entries = log();
  ASSERT_EQ(entries.size(), 2u);
  // With no filed path the entry's name is the given file name. The time is 09:31 because each
  // import logs its own batch, the first at 09:30.
  EXPECT_EQ(entries[0], (FilingEntry{.at = "2026-03-15 09:31",
                                     .source = "Added",
                                     .original = "card.ofx",
                                     .name = "card.ofx",
                                     .kind = "Bank statement",
                                     .account = "Card",
                                     .added = 3,
                                     .already = 1}));
  EXPECT_EQ(entries[1].name, "2025-05 First Bank Checking statement (2).csv");
  EXPECT_EQ(entries[1].filed_as,
            "Statements/First Bank/2025/2025-05 First Bank Checking statement (2).csv");
  EXPECT_EQ(entries[1].kind, "Bank statement");
}

TEST(FilingRecords, FiledDocumentKeys) {
  const FiledDocument doc{.original = "a.pdf", .name = "b.pdf", .kind = "Bill"};
  // Unset optionals are written as null instead of being left out, and the keys are camel case, so
  // document_id becomes documentId.
  EXPECT_EQ(fin_json::json_to_text(doc),
            R"({"original":"a.pdf","name":"b.pdf","kind":"Bill","filedAs":null,)"
            R"("documentId":null,"imported":null,"duplicate":false,"note":null,"pages":null})");
}

// The form YYYY-MM-DD HH:MM has 16 characters, with the space at index 10 and the colon at 13.
TEST(LocalNowText, HasTheMinuteForm) {
  const std::string now = local_now_text();
  ASSERT_EQ(now.size(), 16u);
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], ' ');
  EXPECT_EQ(now[13], ':');
}

}  // namespace
}  // namespace fin_app
