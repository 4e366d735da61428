// The Inbox and library folders opened in the file manager, and the scanning program, through
// the program's own entry; the programs started are recording fakes on PATH.

#include "desktop/commands/inbox.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/commands/entry_test_support.h"
#include "desktop/commands/folders.h"
#include "desktop/opener.h"
#include "fin_app/app_test_support.h"
#include "fin_core/test_folder.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;
using testing::expect_error;
using testing::expect_reply;

// PATH holds only a folder of fakes that append "{program} {arguments}" to one file; the old
// PATH comes back at the end.
class FakePrograms {
 public:
  // The constructor changes PATH for the whole process, so only one of these should live at a
  // time. An unset PATH is remembered as an empty text.
  FakePrograms() {
    if (const char* old = ::getenv("PATH")) old_path_ = old;
    fs::create_directories(bin());
    ::setenv("PATH", bin().c_str(), 1);
  }
  // This body runs before the members are destroyed, so PATH points away from the folder before it
  // is deleted.
  ~FakePrograms() { ::setenv("PATH", old_path_.c_str(), 1); }
  // A copy would set PATH back a second time when it is destroyed.
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  void add(const std::string& program) {
    const fs::path path = bin() / program;
    // The script for simple-scan appends "simple-scan " and its arguments to the record. It needs
    // nothing from PATH: the shell has a full path, and echo is built into it.
    std::ofstream(path) << "#!/bin/sh\necho \"" << program << " $*\" >>'" << record().string()
                        << "'\n";
    // Without the execute right the program couldn't be started. The stream above is a temporary,
    // so the file is already closed here.
    fs::permissions(path, fs::perms::owner_all);
  }
  // The lines recorded once `count` starts have arrived (the fakes run on by themselves).
  std::vector<std::string> started(std::size_t count) const {
    std::vector<std::string> lines;
    // Waits at most 100 x 50 ms, about five seconds, and then returns what has arrived, so a
    // missing start shows up as a failed comparison and not as a hang.
    for (int wait = 0; wait < 100; ++wait) {
      // The file is read from the beginning on each try, so the earlier lines have to go first.
      lines.clear();
      std::ifstream in(record());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }

 private:
  fs::path bin() const { return folder_ / "bin"; }
  fs::path record() const { return folder_ / "started"; }
  fin_core::testing::TestFolder folder_;
  std::string old_path_;
};

class FolderCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }
  fin_core::testing::TestFolder root;
};

// Goes from no library at all, through opening both folders, to an Inbox that is missing or
// blocked.
TEST_F(FolderCommandsTest, OpeningTheInboxAndTheLibrary) {
  FakePrograms fakes;
  fakes.add("xdg-open");
  // Before a library is set, asking for the Inbox gives null, while opening it is an error.
  expect_reply(run("inbox_folder"), "null");
  expect_error(run("open_vantry_folder", R"({"which":"inbox"})"),
               R"("There's no Vantry folder yet.")");

  const fs::path library = root / "books";
  expect_reply(run("set_library_folder", R"({"path":")" + library.string() + R"("})"),
               "\"" + library.string() + "\"");
  // The Inbox folder is there after this call, as the next line checks.
  expect_reply(run("open_vantry_folder", R"({"which":"inbox"})"), "null");
  EXPECT_TRUE(fs::is_directory(library / "Inbox"));
  // Only the exact text "inbox" means the Inbox; another case, an empty text or a leading blank
  // opens the library itself.
  for (const char* which : {"Inbox", "", " inbox"}) {
    expect_reply(run("open_vantry_folder", std::string(R"({"which":")") + which + R"("})"), "null");
  }
  const std::string inbox = (library / "Inbox").string();
  // The file manager starts detached, so the four can be seen in any order.
  auto started = fakes.started(4);
  std::ranges::sort(started);
  // The loop opened the library three times and the call before it opened the Inbox once, which
  // makes four.
  std::vector<std::string> expected(3, "xdg-open " + library.string());
  expected.push_back("xdg-open " + inbox);
  std::ranges::sort(expected);
  EXPECT_EQ(started, expected);

  // Asking for the path also puts a deleted Inbox back.
  fs::remove(library / "Inbox");
  expect_reply(run("inbox_folder"), "\"" + inbox + "\"");
  EXPECT_TRUE(fs::is_directory(library / "Inbox"));

  // A file standing where the folder should be.
  fs::remove(library / "Inbox");
  std::ofstream(library / "Inbox") << "in the way";
  const auto blocked = run("open_vantry_folder", R"({"which":"inbox"})");
  EXPECT_EQ(blocked.kind, Answer::Kind::error);
  // Only the start is compared, as the rest is the reason and may differ between systems.
  EXPECT_TRUE(blocked.json.starts_with(R"("Couldn't open that folder: )")) << blocked.json;
}

TEST_F(FolderCommandsTest, TheFileManagerMissing) {
  // No program is added, so PATH leads to an empty folder and the start must fail.
  const FakePrograms none;
  const auto opened = open_in_explorer("/tmp");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "Couldn't open your browser: No such file or directory");
}

TEST_F(FolderCommandsTest, TheScanningProgramOrTheScannerSettings) {
  struct Case {
    std::vector<std::string> installed;
    bool ok;
    std::string reply;
  };
  // The scanning program wins when both are installed, the printer settings come second, and with
  // neither the answer is an error.
  const Case cases[] = {
      {{"simple-scan", "system-config-printer"}, true, R"("Document Scanner")"},
      {{"system-config-printer"}, true, R"("Printers & scanners")"},
      {{}, false, R"("Couldn't open the scanner settings: No such file or directory")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Made anew for each case, so no program or record is left over from the one before.
    FakePrograms fakes;
    for (const auto& program : c.installed) fakes.add(program);
    const auto answer = run("open_scanner_app");
    EXPECT_EQ(answer.kind, c.ok ? Answer::Kind::reply : Answer::Kind::error);
    EXPECT_EQ(answer.json, c.reply);
    if (c.ok) {
      const auto started = fakes.started(1);
      ASSERT_EQ(started.size(), 1u);
      // The program gets no arguments, so $* is empty and the blank after the name remains. The
      // first name installed is the one that should have started.
      EXPECT_EQ(started[0], c.installed.front() + " ");
    }
  }
}

}  // namespace
}  // namespace vantry_desktop_lib
