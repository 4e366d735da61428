// The watched-folder and receipt-folder commands through the program's own entry, and the
// folder chooser they start from.

#include "desktop/commands/watch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/commands/entry_test_support.h"
#include "desktop/setup.h"
#include "fin_app/app_test_support.h"
#include "fin_core/test_folder.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;
using fin_core::testing::TestFolder;
using testing::expect_error;
using testing::expect_reply;

void put_old_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
  const timespec old[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
}

std::string quoted(const fs::path& path) {
  return "\"" + path.string() + "\"";
}

class WatchCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    fin_app::App app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    app.with_library_folder(library.path());
    app.set_local_now([] { return std::string("2026-03-15 10:00"); });
    manage(std::move(app));
  }
  fs::path folder(std::string_view name) {
    const fs::path path = scratch / name;
    fs::create_directories(path);
    return path;
  }
  std::string folder_json(const fs::path& path, std::string_view rest) {
    return R"({"path":)" + quoted(path) + std::string(rest);
  }

  TestFolder library;
  TestFolder scratch;
};

TEST_F(WatchCommandsTest, AddingScansAtOnceAndTheListFollowsEveryChange) {
  const fs::path downloads = folder("Downloads");
  put_old_file(downloads / "note.pdf", "A note to self");
  const std::string stamped = folder_json(
      downloads,
      R"(,"mode":"copy","onlyFinancial":false,"paused":false,"account":"","kind":"checking",)"
      R"("lastScan":"2026-03-15 10:00","lastFiled":1})");
  expect_reply(run("add_watched_folder",
                   "{\"path\":" + quoted(downloads) + R"(,"mode":"copy","onlyFinancial":false})"),
               "[" + stamped + "]");
  expect_error(run("add_watched_folder",
                   "{\"path\":" + quoted(downloads) + R"(,"mode":"copy","onlyFinancial":true})"),
               R"("Vantry already watches that folder.")");
  struct ModeCase {
    std::string_view mode;
    std::string_view error;
  };
  for (const ModeCase& c :
       std::vector<ModeCase>{{R"("Move")", "unknown variant `Move`, expected `copy` or `move`"},
                             {"3", "invalid type: integer `3`, expected string or map"},
                             {R"({"move":null,"copy":null})",
                              "invalid value: map, expected map with a single key"}}) {
    expect_error(
        run("add_watched_folder", "{\"path\":" + quoted(folder("Other")) + ",\"mode\":" +
                                      std::string(c.mode) + R"(,"onlyFinancial":true})"),
        "\"invalid args `mode` for command `add_watched_folder`: " + std::string(c.error) + "\"");
  }
  const fs::path phone = folder("Phone");
  const auto moved =
      run("add_watched_folder",
          "{\"path\":" + quoted(phone) + R"(,"mode":{"move":null},"onlyFinancial":true})");
  ASSERT_EQ(moved.kind, Answer::Kind::reply) << moved.json;
  EXPECT_NE(moved.json.find(R"("mode":"move")"), std::string::npos);

  // Every later pass stamps it again: the adding of the second folder filed nothing here.
  expect_reply(run("watched_folder"),
               stamped.substr(0, stamped.size() - std::string_view("1}").size()) + "0}");
  expect_reply(run("scan_watched_folders"),
               "[" + folder_json(downloads, R"(,"filed":[],"failed":[],"more":false})") + "," +
                   folder_json(phone, R"(,"filed":[],"failed":[],"more":false})") + "]");

  // An object of only the path: every switch to its default.
  const auto updated =
      run("update_watched_folder", "{\"folder\":" + folder_json(downloads, "}") + "}");
  ASSERT_EQ(updated.kind, Answer::Kind::reply) << updated.json;
  EXPECT_EQ(updated.json.substr(0, updated.json.find(R"(,"lastScan")")),
            "[" + folder_json(downloads, R"(,"mode":"copy","onlyFinancial":true,"paused":false,)"
                                         R"("account":"","kind":"checking")"));
  expect_error(run("update_watched_folder",
                   "{\"folder\":" + folder_json(downloads, R"(,"account":null})") + "}"),
               "\"invalid args `folder` for command `update_watched_folder`: invalid type: null, "
               "expected a string\"");
  expect_error(run("update_watched_folder", R"({"folder":{"path":"/not/watched"}})"),
               R"("Vantry doesn't watch that folder.")");

  expect_reply(
      run("watch_folder", "{\"path\":" + quoted(phone) + R"(,"account":" Card ","kind":""})"),
      folder_json(phone, R"(,"mode":"move","onlyFinancial":true,"paused":false,)"
                         R"("account":"Card","kind":"","lastScan":"2026-03-15 10:00",)"
                         R"("lastFiled":0})"));
  const auto left = run("remove_watched_folder", "{\"path\":" + quoted(downloads) + "}");
  EXPECT_EQ(left.json.find(downloads.string() + "\""), std::string::npos) << left.json;
  expect_reply(run("stop_watching"), "null");
  expect_reply(run("watched_folders"), "[]");
  expect_reply(run("watched_folder"), "null");
}

TEST_F(WatchCommandsTest, TheReceiptFolderIsSetScannedAndForgotten) {
  expect_reply(run("receipt_folder"), "null");
  const fs::path receipts = folder("Receipts");
  put_old_file(receipts / "coffee.txt", "Corner Cafe\nTotal 4.50\n");
  expect_reply(run("watch_receipts", "{\"path\":" + quoted(receipts) + "}"),
               R"({"added":1,"matched":0,"skipped":[],"more":false})");
  expect_reply(run("receipt_folder"),
               folder_json(receipts, R"(,"lastScan":"2026-03-15","lastAdded":1,"lastMatched":0})"));
  expect_error(run("watch_receipts", R"({"path":" "})"), R"("That folder doesn't exist.")");
  expect_reply(run("stop_watching_receipts"), "null");
  expect_reply(run("receipt_folder"), "null");
}

TEST_F(WatchCommandsTest, TheChooserStartsWhereItsPurposeSays) {
  struct Case {
    std::string_view payload;
    bool library;
  };
  const std::vector<Case> cases = {{"{}", false},
                                   {R"({"purpose":null})", false},
                                   {R"({"purpose":"Vantry"})", false},
                                   {R"({"purpose":" vantry"})", false},
                                   {R"({"purpose":"vantry"})", true}};
  for (const Case& c : cases) {
    handle.pickers.answers.push_back(std::optional<fs::path>("/home/u/Statements"));
    expect_reply(run("choose_watch_folder", c.payload), R"("/home/u/Statements")");
    const FolderPickRequest& asked = handle.pickers.asked.back();
    EXPECT_EQ(asked.title, c.library ? "Choose where Vantry files your documents"
                                     : "Choose a folder for Vantry to watch")
        << c.payload;
    EXPECT_EQ(asked.start_folder, c.library ? documents_folder() : system_downloads_folder())
        << c.payload;
  }
  expect_reply(run("choose_watch_folder"), "null");  // cancelled
}

TEST_F(WatchCommandsTest, TheDownloadsFolderIsGivenOnlyWhenItIsAFolder) {
  const fs::path file = scratch / "file";
  std::ofstream(file) << "x";
  EXPECT_EQ(existing_folder_text(std::nullopt), std::nullopt);
  EXPECT_EQ(existing_folder_text(scratch / "deleted"), std::nullopt);
  EXPECT_EQ(existing_folder_text(file), std::nullopt);
  EXPECT_EQ(existing_folder_text(scratch.path()), scratch.path().string());
  const auto system = existing_folder_text(system_downloads_folder());
  expect_reply(run("downloads_folder"), system ? "\"" + *system + "\"" : std::string("null"));
}

}  // namespace
}  // namespace vantry_desktop_lib
