// Watched folders and the receipt folder: what a pass takes, files, records and deletes, the
// stored and argument forms of the folder records, and the receipt folder's passes.

#include "fin_app/filing/watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/receipts.h"
#include "fin_app/filing/vault.h"
#include "fin_app/filing/vault_test_support.h"
#include "fin_app/filing/watch_json.h"
#include "fin_core/test_folder.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"
#include "fin_json/value.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using fin_core::testing::TestFolder;

std::string stored(const App& app, std::string_view key) {
  return fin_db::settings::get(app.db(), key).value().value_or("<none>");
}

class WatchTest : public AppTest {
 protected:
  void SetUp() override {
    app.with_library_folder(library.path());
    // The clock reads the member on each call, so a test moves time by assigning to now.
    app.set_local_now([this] { return now; });
  }

  // Watches a new folder below the scratch folder.
  fs::path watched(std::string_view name, WatchMode mode = WatchMode::copy,
                   bool only_financial = false) {
    // only_financial is off unless a test asks for it, so that plain notes get filed. The check
    // below is EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    const fs::path folder = scratch / name;
    fs::create_directories(folder);
    const auto added = app.add_watched_folder(folder.string(), mode, only_financial);
    EXPECT_TRUE(added.has_value()) << added.error();
    return folder;
  }
  std::vector<FolderScanResult> pass() { return app.scan_watched_folders(); }
  std::vector<WatchedFolder> folders() { return app.watched_folders().value(); }
  std::size_t documents() { return app.vault_list("").value().size(); }

  TestFolder library;
  TestFolder scratch;
  std::string now = "2026-03-15 10:00";
};

// The numbers are padded to two digits because files are taken in path order: unpadded, doc10
// would sort before doc2 and the names checked at both ends of the first twenty would be different
// ones.
TEST_F(WatchTest, APassTakesTwentyFilesInPathOrderAndTheRestNext) {
  const fs::path folder = watched("downloads");
  for (int n = 1; n <= 25; ++n) {
    put_file(folder / fmt::format("doc{:02}.pdf", n), fmt::format("Note number {}", n));
  }
  auto first = pass();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].path, folder.string());
  ASSERT_EQ(first[0].filed.size(), 20u);
  EXPECT_EQ(first[0].filed.front().original, "doc01.pdf");
  EXPECT_EQ(first[0].filed.back().original, "doc20.pdf");
  // Five of the 25 files are still waiting, which is what more reports; the second pass takes them
  // and clears it.
  EXPECT_TRUE(first[0].more);
  EXPECT_EQ(folders()[0].last_scan, "2026-03-15 10:00");
  EXPECT_EQ(folders()[0].last_filed, 20u);
  // Logged under the folder's name; copy mode leaves the files where they are.
  EXPECT_EQ(app.filing_log().value().front().source, "downloads");
  EXPECT_TRUE(fs::exists(folder / "doc01.pdf"));

  auto second = pass();
  ASSERT_EQ(second[0].filed.size(), 5u);
  EXPECT_EQ(second[0].filed.front().original, "doc21.pdf");
  EXPECT_FALSE(second[0].more);
  // The files are still in the folder, since this is copy mode, so an empty third pass shows that
  // they are skipped because they are remembered, not because they are gone.
  EXPECT_TRUE(pass()[0].filed.empty());
  EXPECT_EQ(documents(), 25u);
}

TEST_F(WatchTest, ATouchIsRecognisedByContentAndAChangeIsTakenAgain) {
  const fs::path folder = watched("downloads");
  const fs::path note = folder / "note.pdf";
  put_file(note, "Garden meeting on Tuesday");
  ASSERT_EQ(pass()[0].filed.size(), 1u);

  // New time, same bytes: skipped by its hash, and its new stamp remembered.
  age(note, 120);
  EXPECT_TRUE(pass()[0].filed.empty());
  const auto stamp = watch::file_stamp(note).value();
  // The text from the first bar on is the size and the modification time in whole seconds. "Garden
  // meeting on Tuesday" is 25 bytes, hence |25|, and the time is read back from the file itself so
  // that the check does not depend on when the test runs.
  EXPECT_EQ(stamp.substr(stamp.find('|')), fmt::format("|25|{}", [&] {
              struct stat st {};
              ::stat(note.c_str(), &st);
              return st.st_mtim.tv_sec;
            }()));
  const auto stamps = text_list_setting(app.db(), "watched_docs_stamps");
  EXPECT_NE(std::find(stamps.begin(), stamps.end(), stamp), stamps.end());

  // Same name, new bytes: the content has not been seen, so it is filed as a document of its own
  // and not as a duplicate. The earlier version stays in the vault, which makes two documents.
  put_file(note, "Garden meeting moved to Wednesday", 90);
  const auto again = pass();
  ASSERT_EQ(again[0].filed.size(), 1u);
  EXPECT_FALSE(again[0].filed[0].duplicate);
  EXPECT_EQ(documents(), 2u);
}

TEST_F(WatchTest, OneContentInTwoCopyFoldersIsFiledOnce) {
  const fs::path a = watched("a");
  const fs::path b = watched("b");
  put_file(a / "letter.pdf", "Dear neighbour");
  put_file(b / "letter copy.pdf", "Dear neighbour");
  // Folders are passed in the order they were added, so a files the letter and b then meets a hash
  // already seen. In copy mode that file is skipped without any entry, not even one marked
  // duplicate.
  const auto results = pass();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].filed.size(), 1u);
  EXPECT_TRUE(results[1].filed.empty());
  EXPECT_EQ(documents(), 1u);
}

TEST_F(WatchTest, MoveModeDeletesASourceOnlyWhenTheLibraryHoldsItsContent) {
  const fs::path copied = watched("copied");
  put_file(copied / "letter.pdf", "Dear neighbour");
  ASSERT_EQ(pass()[0].filed.size(), 1u);

  // A seen hash is taken again in move mode: a duplicate of a filed copy, so the source goes.
  const fs::path moved = watched("moved", WatchMode::move);
  put_file(moved / "letter again.pdf", "Dear neighbour");
  put_file(moved / "fresh.pdf", "A fresh note");
  const auto results = pass();
  // Path order puts "fresh.pdf" at index 0 and "letter again.pdf" at index 1, so the duplicate
  // flag is checked on the second entry.
  ASSERT_EQ(results[1].filed.size(), 2u);
  EXPECT_TRUE(results[1].filed[1].duplicate);
  EXPECT_EQ(folders()[1].last_filed, 1u);  // the duplicate is not counted
  EXPECT_FALSE(fs::exists(moved / "letter again.pdf"));
  EXPECT_FALSE(fs::exists(moved / "fresh.pdf"));

  // Known to the vault but never copied into the library (stored before a library was set):
  // this filing makes the copy under the vault's name, and only then does the source go.
  ASSERT_TRUE(app.add_to_vault("kept.pdf", fin_core::testing::bytes_of("Only copy"), std::nullopt));
  put_file(moved / "kept.pdf", "Only copy");
  // The vault already knows these bytes, yet the entry is not a duplicate, because what counts
  // here is whether the library holds a copy. Deleting the source on the vault's word alone would
  // leave the library without the file.
  const auto kept = pass();
  ASSERT_EQ(kept[1].filed.size(), 1u);
  EXPECT_FALSE(kept[1].filed[0].duplicate);
  ASSERT_TRUE(kept[1].filed[0].filed_as.has_value());
  EXPECT_TRUE(fs::is_regular_file(library.path() / *kept[1].filed[0].filed_as));
  EXPECT_FALSE(fs::exists(moved / "kept.pdf"));
  // The count belongs to the latest pass and is not a running total: the pass before also left 1
  // here, and the sum would be 2.
  EXPECT_EQ(folders()[1].last_filed, 1u);
  // The letter, the fresh note and the kept file; the second letter added nothing.
  EXPECT_EQ(documents(), 3u);
}

TEST_F(WatchTest, AFreshFileWaitsForTheTimedPassButNotForWatchFolder) {
  const fs::path folder = watched("downloads");
  // The last argument makes the file too recent for the timed pass, which leaves it alone without
  // remembering it as done; otherwise the import below could not take it.
  put_file(folder / "new.pdf", "Just saved", 2);
  EXPECT_TRUE(pass()[0].filed.empty());
  // The folder is already on the list, so this call renews its entry and does not refuse it as
  // add_watched_folder would.
  ASSERT_TRUE(app.watch_folder(folder.string(), "", ""));
  app.import_watched_folders();
  EXPECT_EQ(documents(), 1u);
  EXPECT_EQ(app.filing_log().value().size(), 0u);  // that pass logs nothing
}

TEST_F(WatchTest, ACsvWithoutAnAccountIsNeverImportedUntilItChanges) {
  const fs::path folder = watched("bank");
  const std::string csv = "Date,Description,Amount\n2026-03-01,Coffee,-4.50\n";
  put_file(folder / "export.csv", csv);
  // With no account to import into, the file is passed over and remembered. Naming an account
  // afterwards does not bring it back, as the next two passes show; its content has to change
  // first.
  EXPECT_TRUE(pass()[0].filed.empty());
  ASSERT_TRUE(app.watch_folder(folder.string(), " Everyday ", "checking"));
  app.import_watched_folders();
  EXPECT_TRUE(pass()[0].filed.empty());

  put_file(folder / "export.csv", csv + "2026-03-02,Bakery,-3.25\n");
  const auto results = pass();
  ASSERT_EQ(results[0].filed.size(), 1u);
  const FiledDocument& filed = results[0].filed[0];
  EXPECT_EQ(filed.kind, "Bank statement");
  ASSERT_TRUE(filed.imported.has_value());
  EXPECT_EQ(filed.imported->account, "Everyday");
  // Both lines count as new although just the bakery line was appended. Had the coffee line been
  // imported by an earlier pass, this would be 1.
  EXPECT_EQ(filed.imported->added, 2u);
}

TEST_F(WatchTest, OnlyFinancialDropsWhatIsNoDocumentButReportsABrokenDownload) {
  const fs::path folder = watched("mixed", WatchMode::copy, true);
  // A picture that is no financial document is dropped without a word, while a file with a bank
  // download's name and header that cannot be read is reported, since the user would expect its
  // contents to arrive.
  put_file(folder / "cat.jpg",
           std::string(reinterpret_cast<const char*>(tiny_jpeg(7).data()), tiny_jpeg(7).size()));
  put_file(folder / "bank.ofx", "OFXHEADER:100 but nothing else");
  const auto results = pass();
  EXPECT_TRUE(results[0].filed.empty());
  ASSERT_EQ(results[0].failed.size(), 1u);
  EXPECT_EQ(results[0].failed[0].first, "bank.ofx");
  // Both are remembered: neither is tried again until it changes.
  const auto again = pass();
  EXPECT_TRUE(again[0].failed.empty());
  EXPECT_EQ(text_list_setting(app.db(), "watched_docs_seen").size(), 2u);
}

TEST_F(WatchTest, PausedAndVanishedFoldersKeepTheirStamp) {
  const fs::path paused = watched("paused");
  const fs::path gone = watched("gone");
  const fs::path empty = watched("empty");
  put_file(paused / "a.pdf", "Note A");
  // All three folders are stamped 10:00 here, including the two with nothing in them, so the
  // stamps compared after the second pass have a known start.
  ASSERT_EQ(pass().size(), 3u);
  EXPECT_EQ(folders()[0].last_filed, 1u);

  WatchedFolder pause = folders()[0];
  pause.paused = true;
  ASSERT_TRUE(app.update_watched_folder(pause));
  fs::remove_all(gone);
  now = "2026-03-15 11:00";
  const auto results = pass();
  // Paused and missing folders give no entry at all, so a result's index is not the folder's
  // index: results[0] belongs to the third folder. Match results to folders by path.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].path, empty.string());
  const auto after = folders();
  EXPECT_EQ(after[0].last_scan, "2026-03-15 10:00");
  // A pass that skips a folder leaves its count alone too; a pass that ran and found nothing would
  // have set it to 0.
  EXPECT_EQ(after[0].last_filed, 1u);
  EXPECT_EQ(after[1].last_scan, "2026-03-15 10:00");
  EXPECT_EQ(after[2].last_scan, "2026-03-15 11:00");
}

TEST_F(WatchTest, AddingUpdatingAndRemovingFolders) {
  const fs::path folder = watched("downloads");
  const std::string with_slash = folder.string() + "/";
  fs::create_directories(library.path() / "Tax");
  const std::string_view inside =
      "That's inside your Vantry folder, where Vantry files things. Use its Inbox instead, which "
      "Vantry already checks.";
  // Adding tidies the path before it compares: outer spaces and a closing slash do not get a
  // folder past the checks for the library or for one already watched. Blank text is answered like
  // a missing folder.
  const std::vector<std::pair<std::string, std::string_view>> refusals = {
      {"  ", "That folder doesn't exist."},
      {(scratch / "missing").string(), "That folder doesn't exist."},
      {(library.path() / "Tax").string(), inside},
      {library.path().string() + "/", inside},
      {" " + with_slash, "Vantry already watches that folder."},
  };
  for (const auto& [path, message] : refusals) {
    EXPECT_EQ(app.add_watched_folder(path, WatchMode::copy, true).error(), message) << path;
  }

  // A new folder's record; removal compares the text exactly, so the slashed form removes none.
  EXPECT_EQ(folders(), std::vector<WatchedFolder>{[&] {
              WatchedFolder f = WatchedFolder::make(folder.string());
              f.only_financial = false;
              return f;
            }()});
  EXPECT_EQ(app.remove_watched_folder(with_slash).value().size(), 1u);

  // Updating finds its folder by the exact stored text, like removal, so the slashed path is
  // unknown here although adding would recognise it.
  WatchedFolder update = folders()[0];
  update.path = with_slash;
  EXPECT_EQ(app.update_watched_folder(update).error(), "Vantry doesn't watch that folder.");
  update.path = folder.string();
  update.mode = WatchMode::move;
  update.account = "  Everyday ";
  update.kind = "";
  update.last_filed = 99;
  const WatchedFolder stored_back = app.update_watched_folder(update).value()[0];
  EXPECT_EQ(stored_back.mode, WatchMode::move);
  EXPECT_EQ(stored_back.account, "Everyday");
  EXPECT_EQ(stored_back.kind, "checking");  // an empty kind keeps the stored one
  // The 99 sent by the caller is ignored: the pass figures belong to the passes, and none has run
  // yet.
  EXPECT_EQ(stored_back.last_filed, 0u);

  // watch_folder replies the kind it was given but keeps the stored one when that is empty.
  const fs::path other = scratch / "other";
  fs::create_directories(other);
  const WatchedFolder watched_other = app.watch_folder(" " + other.string(), " Card ", "").value();
  EXPECT_EQ(watched_other.kind, "");
  EXPECT_EQ(watched_other.account, "Card");
  EXPECT_EQ(folders()[1].kind, "checking");
  // The call for a single folder answers with the first of the list, here "downloads" and not the
  // one watched last.
  EXPECT_EQ(app.watched_folder().value()->path, folder.string());

  EXPECT_EQ(app.remove_watched_folder(folder.string()).value().size(), 1u);
  ASSERT_TRUE(app.stop_watching());
  EXPECT_FALSE(app.watched_folder().value().has_value());
  EXPECT_EQ(stored(app, "watched_folders"), "[]");
}

TEST_F(WatchTest, StoredFormsReadWithDefaultsAndTheOlderSettingMovesOnSave) {
  // The older setting held one folder as an object under its own key. The mode is given in its
  // object form, which is still read; saving writes it back as the plain text "move".
  put_setting("watched_folder", R"({"path":"/old","mode":{"move":null}})");
  auto read = folders();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].path, "/old");
  EXPECT_EQ(read[0].mode, WatchMode::move);
  EXPECT_TRUE(read[0].only_financial);
  // The reader's default for a missing kind is empty text, unlike a folder added through the app,
  // which starts as "checking".
  EXPECT_EQ(read[0].kind, "");
  ASSERT_TRUE(app.save_watched_folders(read));
  EXPECT_EQ(stored(app, "watched_folder"), "");
  EXPECT_EQ(stored(app, "watched_folders"),
            R"([{"path":"/old","mode":"move","onlyFinancial":true,"paused":false,"account":"",)"
            R"("kind":"","lastScan":null,"lastFiled":0}])");

  // Unreadable stored values read as no folders; a key given twice is unreadable.
  for (const std::string_view bad :
       {R"([{"path":"/a","path":"/b"}])", R"([{"path":"/a","mode":"Move"}])",
        R"([{"path":"/a","lastFiled":-1}])", "not json"}) {
    // The older key is already empty, so no folder can come from there and an empty list means
    // that the bad text itself was given up.
    put_setting("watched_folders", bad);
    EXPECT_TRUE(folders().empty()) << bad;
  }
  // The list reader does report the error that folders() hides. Column 20 is the closing quote of
  // the second "path" key, the point at which the name is known to be repeated.
  EXPECT_EQ(read_watched_folder_list(R"([{"path":"/a","path":"/b"}])").error(),
            "duplicate field `path` at line 1 column 20");

  // The argument forms: an object or an array of one to eight values.
  struct Case {
    std::string_view json;
    std::string_view result;  // the folder written back, or the error
  };
  const std::vector<Case> cases = {
      {R"({"path":"/a"})", R"({"path":"/a","mode":"copy","onlyFinancial":true,"paused":false,)"
                           R"("account":"","kind":"","lastScan":null,"lastFiled":0})"},
      {R"(["/a",{"move":null},false])",
       R"({"path":"/a","mode":"move","onlyFinancial":false,"paused":false,)"
       R"("account":"","kind":"","lastScan":null,"lastFiled":0})"},
      {R"(["/a","Move"])", "unknown variant `Move`, expected `copy` or `move`"},
      {"[]", "invalid length 0, expected struct WatchedFolder with 8 elements"},
      {R"({"path":"/a","account":null})", "invalid type: null, expected a string"},
      {R"("/a")", R"(invalid type: string "/a", expected struct WatchedFolder)"},
  };
  for (const Case& c : cases) {
    const auto value = fin_json::json_read_value(c.json).value();
    const auto folder = fin_json::json_from_value<WatchedFolder>(value);
    // One text column serves both outcomes: a folder that reads is compared by its full written
    // form, which shows each default, and one that does not by its error message.
    EXPECT_EQ(folder ? fin_json::json_to_text(*folder) : folder.error().message, c.result)
        << c.json;
  }
}

class ReceiptFolderTest : public WatchTest {
 protected:
  // Setting the receipt folder runs its first pass at once and answers with that pass. On failure
  // an empty result is returned, so the calling test goes on and reports its own checks.
  ReceiptScanResult watch(const fs::path& folder) {
    auto result = app.watch_receipts(folder.string());
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? *result : ReceiptScanResult{};
  }
};

TEST_F(ReceiptFolderTest, TwentyReceiptsAPassAndOneMatchingRunAfterThem) {
  const fs::path folder = scratch / "receipts";
  fs::create_directories(folder);
  const auto account = add_account("Everyday");
  // The amount is in cents: -1800 fits the receipt's "Total 18.00". The subtotal of 16.00 is there
  // as a wrong candidate.
  add_line(account, "2026-03-09", -1800, "LUNCH SPOT");
  put_file(folder / "a lunch.txt", "Lunch Spot\n2026-03-09\nSubtotal 16.00\nTotal 18.00\n");
  // 29 photos and the lunch receipt make 30 files: 20 in the first pass, 10 in the second. Each
  // photo is built from a different number, because equal bytes would be stored once. "a
  // lunch.txt" sorts before the photos, so the match falls in the first pass.
  for (int n = 1; n < 30; ++n) {
    const auto jpeg = tiny_jpeg(static_cast<std::uint8_t>(n));
    put_file(folder / fmt::format("photo{:02}.jpg", n),
             std::string(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
  }
  const auto first = watch(folder);
  EXPECT_EQ(first.added, 20u);
  EXPECT_EQ(first.matched, 1u);
  EXPECT_TRUE(first.more);
  // The receipt folder is stamped with the date alone, while watched folders keep the time as
  // well.
  EXPECT_EQ(app.receipt_folder().value(), (ReceiptFolder{folder.string(), "2026-03-15", 20, 1}));
  const auto docs = app.vault_list("").value();
  EXPECT_TRUE(std::all_of(docs.begin(), docs.end(),
                          [](const DocSummary& d) { return d.kind == "Receipt"; }));
  // Stored in the vault only: nothing is copied into the library.
  EXPECT_TRUE(fin_core::testing::files_under(library.path()).empty());

  // The outer value is the store's answer and the inner one is absent when no receipt folder is
  // set, hence the two calls to value().
  const auto second = app.scan_receipt_folder().value().value();
  EXPECT_EQ(second, (ReceiptScanResult{10, 0, {}, false}));
  EXPECT_EQ(app.scan_receipt_folder().value().value().added, 0u);
}

TEST_F(ReceiptFolderTest, AnOversizedFileIsListedEveryPassAndNeverRead) {
  const fs::path folder = scratch / "receipts";
  fs::create_directories(folder);
  {
    const int fd = ::open((folder / "big scan.pdf").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Setting the length gives a file of 30 MB without writing any data, enough to pass the 25 MB
    // limit.
    ASSERT_EQ(::ftruncate(fd, 30 * 1024 * 1024), 0);
    ::close(fd);
  }
  put_file(folder / "empty.jpg", "");
  EXPECT_EQ(watch(folder).skipped, std::vector<std::string>{"big scan.pdf (over 25 MB)"});
  // The oversized file is not remembered as seen, so the user is told again on the next pass. The
  // empty picture is neither listed nor stored.
  EXPECT_EQ(app.scan_receipt_folder().value()->skipped,
            std::vector<std::string>{"big scan.pdf (over 25 MB)"});
  EXPECT_EQ(documents(), 0u);
}

TEST_F(ReceiptFolderTest, TheStatementsFolderIsRefusedAndSeenReceiptsStaySeen) {
  const fs::path statements = watched("statements");
  const fs::path second = watched("second");
  // The first watched folder is the one refused, even with a closing slash. The second is watched
  // too, yet it is accepted for receipts below.
  EXPECT_EQ(app.watch_receipts(statements.string() + "/").error(),
            "That's your statements folder. Use a separate folder for receipts.");
  EXPECT_EQ(app.watch_receipts((scratch / "missing").string()).error(),
            "That folder doesn't exist.");
  EXPECT_FALSE(app.receipt_folder().value().has_value());

  put_file(second / "coffee.txt", "Corner Cafe\nTotal 4.50\n");
  EXPECT_EQ(watch(second).added, 1u);

  // Another folder later: the same receipt is not stored twice.
  ASSERT_TRUE(app.stop_watching_receipts());
  EXPECT_EQ(stored(app, "receipt_folder"), "");
  EXPECT_FALSE(app.receipt_folder().value().has_value());
  EXPECT_FALSE(app.scan_receipt_folder().value().has_value());
  const fs::path phone = scratch / "phone";
  fs::create_directories(phone);
  put_file(phone / "coffee again.txt", "Corner Cafe\nTotal 4.50\n");
  // The receipt is recognised by its content, under another name and in another folder, so what
  // was seen must outlast the folder setting that was just cleared.
  EXPECT_EQ(watch(phone).added, 0u);
  EXPECT_EQ(documents(), 1u);

  // A path of the wrong type reads as no folder set, not as an error.
  put_setting("receipt_folder", R"({"path":7})");
  EXPECT_FALSE(app.receipt_folder().value().has_value());
}

}  // namespace
}  // namespace fin_app
