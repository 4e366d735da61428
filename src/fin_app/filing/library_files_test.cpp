/*
 * Exercises the library on real temporary folders: storing bytes under a wanted name, cleaning
 * names, moving older statement folders in, and choosing the folder through the app. The store and
 * move tests call free functions with a root path and compare the resulting tree with an exact set
 * of paths. The folder tests go through the app, which shares state with them through the
 * "library_folder" and "library_moved" settings. Order matters there: a stored setting takes
 * effect when with_library_folder runs, and the move then depends on which folder is in use.
 */
#include "fin_app/filing/library_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_core/test_folder.h"
#include "fin_db/settings.h"
#include "fin_ingest/library.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using fin_core::testing::bytes_of;
using fin_core::testing::files_under;
using fin_core::testing::read_file;
using fin_core::testing::TestFolder;
using fin_core::testing::write_file;
using namespace test_support;

// The calls build on one another: each expected name depends on the files the earlier calls left
// in the folder, so reordering them changes the expected numbers.
TEST(LibraryStore, ReusesAnIdenticalCopyAndNeverReplacesAFile) {
  TestFolder lib;
  const auto a = bytes_of("first");
  const auto b = bytes_of("second");
  EXPECT_EQ(library::store(lib.path(), a, "Bills/Acme/2025", "x.pdf").value(),
            "Bills/Acme/2025/x.pdf");
  // The same bytes again: the same path, nothing written.
  EXPECT_EQ(library::store(lib.path(), a, "Bills/Acme/2025", "x.pdf").value(),
            "Bills/Acme/2025/x.pdf");
  // Other bytes under a taken name, also in other ASCII case: the next free name.
  EXPECT_EQ(library::store(lib.path(), b, "Bills/Acme/2025", "X.PDF").value(),
            "Bills/Acme/2025/X (2).PDF");
  // The second copy is found again under its "(n)" name.
  EXPECT_EQ(library::store(lib.path(), b, "Bills/Acme/2025", "X.PDF").value(),
            "Bills/Acme/2025/X (2).PDF");
  // "x.pdf" is taken, and "x (2).pdf" clashes with "X (2).PDF" once ASCII case is ignored, so the
  // third content gets "(3)". The new name keeps the spelling of the request, not that of the file
  // it clashed with.
  EXPECT_EQ(library::store(lib.path(), bytes_of("third"), "Bills/Acme/2025", "x.pdf").value(),
            "Bills/Acme/2025/x (3).pdf");
  // Reuse looks only in the target folder.
  EXPECT_EQ(library::store(lib.path(), a, "Bills/Acme/2026", "x.pdf").value(),
            "Bills/Acme/2026/x.pdf");
  // Six calls leave four files. Comparing the whole set also catches a stray temporary file or a
  // needless extra copy.
  EXPECT_EQ(files_under(lib.path()),
            (std::set<std::string>{"Bills/Acme/2025/x.pdf", "Bills/Acme/2025/X (2).PDF",
                                   "Bills/Acme/2025/x (3).pdf", "Bills/Acme/2026/x.pdf"}));
  EXPECT_EQ(read_file(lib / "Bills/Acme/2025/x.pdf"), "first");
  EXPECT_EQ(read_file(lib / "Bills/Acme/2025/X (2).PDF"), "second");

  // The copies and the folders made for them are the owner's alone.
  for (const auto& [relative, mode] :
       {std::pair{"Bills/Acme/2025/x.pdf", 0600u}, std::pair{"Bills/Acme/2026/x.pdf", 0600u},
        std::pair{"Bills", 0700u}, std::pair{"Bills/Acme/2025", 0700u}}) {
    struct stat info {};
    // A failed stat ends the test here, because the zeroed struct would otherwise report a
    // misleading mode below.
    ASSERT_EQ(::stat((lib / relative).c_str(), &info), 0) << relative;
    // st_mode also carries the file type, so only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 0777, mode) << relative;
  }
}

// Covers the race between picking a free name and creating the file. The store has to notice that
// the name was taken meanwhile and go on to the next one instead of overwriting.
TEST(LibraryStore, AFileMadeBetweenListingAndWritingIsKept) {
  TestFolder lib;
  // Limits the interference to the first attempt. A hook that took every chosen name would make
  // each retry lose as well.
  int calls = 0;
  library::testing::set_before_place_hook([&](const fs::path& chosen) {
    // Someone else takes the chosen name just before the file goes into place.
    if (calls++ == 0) write_file(chosen, "theirs");
  });
  const auto stored = library::store(lib.path(), bytes_of("ours"), "Other/2025", "a.txt");
  // The hook is set outside this test's scope and its lambda refers to the local counter, so it is
  // cleared before anything else can store a file and call it after the counter is gone.
  library::testing::set_before_place_hook({});
  EXPECT_EQ(stored.value(), "Other/2025/a (2).txt");
  EXPECT_EQ(read_file(lib / "Other/2025/a.txt"), "theirs");
  EXPECT_EQ(read_file(lib / "Other/2025/a (2).txt"), "ours");
  EXPECT_EQ(files_under(lib.path()),
            (std::set<std::string>{"Other/2025/a.txt", "Other/2025/a (2).txt"}));
}

// A statement's path is worked out from its facts, while a plain store takes folder and name from
// the caller and has to refuse those that climb out of the library.
TEST(LibraryStore, StatementsAndRefusedPaths) {
  TestFolder lib;
  const fin_ingest::library::StatementOriginal original{
      .institution = "First Bank",
      .account = "Checking",
      .extension = "csv",
      .last4 = "1234",
      .date = fin_core::Day{std::chrono::year{2025}, std::chrono::May, std::chrono::day{31}}};
  const auto stored = library::store_statement(lib.path(), bytes_of("a,b"), original);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  // The expected path is built with the same two helpers, so this checks that the store joins
  // folder and file name, not how either is spelled.
  EXPECT_EQ(*stored, fin_ingest::library::statement_folder(original) + "/" +
                         fin_ingest::library::statement_file_name(original));
  EXPECT_EQ(read_file(lib / *stored), "a,b");
  // A ".." is refused in the folder as well as in the file name, and the refusal comes back as an
  // error value.
  EXPECT_FALSE(library::store(lib.path(), bytes_of("x"), "../out", "x.pdf").has_value());
  EXPECT_FALSE(library::store(lib.path(), bytes_of("x"), "Other", "../x.pdf").has_value());
  // "../out" seen from the library would land beside the temporary folder, so that is where a
  // leaked folder would show.
  EXPECT_FALSE(fs::exists(lib.path().parent_path() / "out"));
}

TEST(LibraryNames, LongNamePartsAreCutAtACharacterBoundary) {
  // 99 ASCII bytes then a two-byte letter: the letter would straddle the limit.
  const std::string long_name = std::string(99, 'a') + "\xC3\xA9" + " tail";
  const std::string cleaned = fin_ingest::library::clean_name(long_name);
  EXPECT_EQ(cleaned, std::string(99, 'a'));
  // 60 letters, the space and 39 letters make exactly 100 bytes, so the other 21 letters are
  // dropped and the space inside the name stays.
  EXPECT_EQ(fin_ingest::library::clean_name(std::string(60, 'b') + " " + std::string(60, 'c')),
            std::string(60, 'b') + " " + std::string(39, 'c'));
  // A cut that ends on a space or dot leaves neither at the end.
  EXPECT_EQ(fin_ingest::library::clean_name(std::string(99, 'd') + " x" + std::string(9, 'y')),
            std::string(99, 'd'));
  // Colon, slash and backslash each turn into one space, while the dot of the extension stays.
  EXPECT_EQ(blank_unsafe_file_chars("a:b/c\\d.e"), "a b c d.e");
  // The backslash is read as a separator. The byte 0xFF can't occur in UTF-8, so it becomes
  // U+FFFD, which is EF BF BD when encoded.
  EXPECT_EQ(path_text_slashes(fs::path("Stat\\ements/\xff.pdf")), "Stat/ements/\xEF\xBF\xBD.pdf");
}

// The source tree is year/account/file. The target folder comes from the file's own name where
// that can be read, so the account folders "acct-1" and "acct-2" appear nowhere in the result.
TEST(LibraryMove, EarlierStatementsGoIntoTheLibrary) {
  TestFolder data;
  TestFolder lib;
  const fs::path earlier = library::earlier_statements_folder(data.path());
  EXPECT_EQ(earlier, data / "Statements");
  fs::create_directories(earlier / "2023/acct-1");
  fs::create_directories(earlier / "2024/acct-2");
  fs::create_directories(earlier / "misc");
  write_file(earlier / "2023/acct-1/2023-05 First Bank Checking 1234 statement.pdf", "may");
  // This name holds neither a month nor an account, so the file goes under "Earlier", and the year
  // 2023 can only come from its folder.
  write_file(earlier / "2023/acct-1/notes.pdf", "notes");
  write_file(earlier / "2023/acct-1/2023-06 First Bank Checking 1234 statement.pdf", "june");
  // The colon is blanked in the folder made from this name, giving "A B", but the file itself
  // keeps its name unchanged.
  write_file(earlier / "2024/acct-2/2024-01 A:B statement.csv", "ab");
  write_file(earlier / "misc/kept.pdf", "kept");  // not a year folder: left alone
  // Already in the library: an equal twin (not written again) and a different file of the same
  // name (kept, the moved one takes "(2)").
  fs::create_directories(lib / "Statements/First Bank Checking/2023");
  write_file(
      lib / "Statements/First Bank Checking/2023/2023-05 First Bank Checking 1234 statement.pdf",
      "may");
  write_file(
      lib / "Statements/First Bank Checking/2023/2023-06 First Bank Checking 1234 statement.pdf",
      "other june");

  ASSERT_TRUE(library::move_statements(earlier, lib.path()).has_value());
  // The May statement is listed once although both sides had it, and June is listed twice because
  // the contents differ.
  EXPECT_EQ(
      files_under(lib.path()),
      (std::set<std::string>{
          "Statements/First Bank Checking/2023/2023-05 First Bank Checking 1234 statement.pdf",
          "Statements/First Bank Checking/2023/2023-06 First Bank Checking 1234 statement.pdf",
          "Statements/First Bank Checking/2023/2023-06 First Bank Checking 1234 statement (2).pdf",
          "Statements/Earlier/2023/notes.pdf",
          "Statements/A B/2024/2024-01 A:B statement.csv",
      }));
  // The set above shows names only. Reading both June files proves that the one already in the
  // library kept the plain name and the moved one took the number.
  EXPECT_EQ(read_file(lib / "Statements/First Bank Checking/2023/"
                            "2023-06 First Bank Checking 1234 statement (2).pdf"),
            "june");
  EXPECT_EQ(read_file(lib / "Statements/First Bank Checking/2023/"
                            "2023-06 First Bank Checking 1234 statement.pdf"),
            "other june");
  // The emptied year and account folders are gone; the rest stays.
  EXPECT_EQ(files_under(data.path()), (std::set<std::string>{"Statements/misc/kept.pdf"}));
  // The listing above holds files only, so an empty folder left behind would go unnoticed without
  // this check.
  EXPECT_FALSE(fs::exists(earlier / "2023"));
}

// A source folder that doesn't exist and an empty one that is the library itself both count as
// success, so a first start without earlier statements is no error.
TEST(LibraryMove, NothingToMove) {
  TestFolder lib;
  EXPECT_TRUE(library::move_statements(lib / "missing", lib.path()).has_value());
  EXPECT_TRUE(library::move_statements(lib.path(), lib.path()).has_value());
}

// Adds a scratch folder to the app fixture. GoogleTest builds a new fixture object for each test,
// so folders made by one test aren't seen by the next.
class LibraryFolderTest : public AppTest {
 protected:
  TestFolder root;
};

TEST_F(LibraryFolderTest, SetLibraryFolder) {
  const fs::path fallback = root / "Documents/Vantry";
  app.with_library_folder(fallback);
  const std::string chosen = (root / "books").string();
  // The blanks around the path are trimmed before use, and the trimmed path is what is returned
  // and stored.
  EXPECT_EQ(app.set_library_folder("  " + chosen + "\t").value(), chosen);
  // The flag is true for a folder the user chose and false for the default.
  EXPECT_EQ(app.library_folder(), (LibraryFolder{chosen, true}));
  EXPECT_EQ(fin_db::settings::get(app.db(), "library_folder").value(), chosen);
  EXPECT_TRUE(fs::is_directory(chosen));
  // No file of this name may stay behind in the user's folder.
  EXPECT_FALSE(fs::exists(fs::path(chosen) / ".vantry-write-test"));
  EXPECT_EQ(app.library_folder_text(), chosen);

  // Blank goes back to the default and stores the empty text.
  EXPECT_EQ(app.set_library_folder(" \t ").value(), fallback.string());
  EXPECT_EQ(app.library_folder(), app.default_library_folder());
  EXPECT_EQ(fin_db::settings::get(app.db(), "library_folder").value(), "");

  // Refusals leave the folder in use as it was.
  app.set_library_folder(chosen).value();
  EXPECT_EQ(app.set_library_folder("Documents/Books").error(),
            "Enter the full path of the folder, for example /Users/you/Documents/Vantry or "
            "C:\\Users\\you\\Documents\\Vantry.");
  write_file(root / "plain", "x");
  // A folder can't be made below a regular file. Only the start of the message is compared, since
  // the rest is the reason for the failure.
  const auto below_file = app.set_library_folder((root / "plain/sub").string());
  ASSERT_FALSE(below_file.has_value());
  EXPECT_TRUE(below_file.error().starts_with("Couldn't use that folder: ")) << below_file.error();
  // Root may write despite the permission bits, so the refusal can't be provoked when the tests
  // run as root.
  if (::geteuid() != 0) {
    fs::create_directories(root / "locked");
    // Read and execute without write: the folder exists and can be entered, but no file can be
    // made in it.
    fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const auto locked = app.set_library_folder((root / "locked").string());
    // Restored before the assertions, since a failing ASSERT leaves the test at once and the
    // folder would stay locked.
    fs::permissions(root / "locked", fs::perms::owner_all);
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error(), "Vantry can't write to that folder: Permission denied");
  }
  // Without the table the new folder can't be stored. The folder in use must then still be the
  // earlier one, so it may change only after the setting is written.
  ASSERT_TRUE(app.db().execute_batch("DROP TABLE setting").has_value());
  EXPECT_FALSE(app.set_library_folder((root / "third").string()).has_value());
  EXPECT_EQ(app.library_folder(), (LibraryFolder{chosen, true}));
}

// with_library_folder is not called here, so there is no default to fall back to. A blank choice
// still succeeds and yields an empty text.
TEST_F(LibraryFolderTest, NoFolderWithoutADefault) {
  EXPECT_EQ(app.library_folder_text(), std::nullopt);
  EXPECT_EQ(app.set_library_folder("").value(), "");
  EXPECT_EQ(app.library_folder(), std::nullopt);
}

// Three phases on one database: a folder of the user's own, then the default, then the default
// again after the move was recorded.
TEST_F(LibraryFolderTest, EarlierStatementsMoveOnceAndOnlyIntoTheDefault) {
  const fs::path earlier = root / "data/Statements";
  const fs::path fallback = root / "Documents/Vantry";
  fs::create_directories(earlier / "2023/acct");
  write_file(earlier / "2023/acct/2023-05 Bank statement.pdf", "one");
  const fs::path moved = fallback / "Statements/Bank/2023/2023-05 Bank statement.pdf";

  // The user's own folder: nothing moves and nothing is recorded.
  put_setting("library_folder", (root / "mine").string());
  app.with_library_folder(fallback);
  ASSERT_TRUE(app.move_earlier_statements(earlier).has_value());
  EXPECT_TRUE(fs::exists(earlier / "2023/acct/2023-05 Bank statement.pdf"));
  // No value at all, not an empty one: the move stays open for the day the user goes back to the
  // default.
  EXPECT_EQ(fin_db::settings::get(app.db(), "library_moved").value(), std::nullopt);

  // Blanking the setting isn't enough by itself; with_library_folder has to run again to put the
  // default back in use.
  put_setting("library_folder", "");
  app.with_library_folder(fallback);
  ASSERT_TRUE(app.move_earlier_statements(earlier).has_value());
  EXPECT_EQ(read_file(moved), "one");
  EXPECT_EQ(fin_db::settings::get(app.db(), "library_moved").value(), "1");

  // Not a second time.
  fs::create_directories(earlier / "2023/acct");
  write_file(earlier / "2023/acct/2023-06 Bank statement.pdf", "two");
  // With "1" recorded the call succeeds without touching the new June file, even though it would
  // qualify for a move.
  ASSERT_TRUE(app.move_earlier_statements(earlier).has_value());
  EXPECT_TRUE(fs::exists(earlier / "2023/acct/2023-06 Bank statement.pdf"));
}

TEST_F(LibraryFolderTest, AFailedMoveIsTriedAgain) {
  const fs::path earlier = root / "data/Statements";
  fs::create_directories(earlier / "2023/acct");
  write_file(earlier / "2023/acct/2023-05 Bank statement.pdf", "one");
  // The library lies below a regular file, so its folders can't be made.
  write_file(root / "plain", "x");
  app.with_library_folder(root / "plain/Vantry");
  const auto failed = app.move_earlier_statements(earlier);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().empty());
  // The move is recorded only after it succeeds. A mark left here would keep the statement out of
  // the library for good.
  EXPECT_EQ(fin_db::settings::get(app.db(), "library_moved").value(), std::nullopt);
  EXPECT_TRUE(fs::exists(earlier / "2023/acct/2023-05 Bank statement.pdf"));
}

}  // namespace
}  // namespace fin_app
