/*
 * Checks the log from the single line up to the process-wide functions. The WriteRecord tests
 * build their own Logger on a temporary folder and call write_record directly, which ignores the
 * maximum level, so they need no level set. The LoggerFacade test goes through Logger::log and
 * does set it. The last test runs init and walks through its stages in order, each block relying
 * on the log and level the blocks before it left behind.
 */
#include "fin_log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fin_core/test_folder.h"

namespace fin_log {
namespace {

using fin_core::testing::read_file;
using fin_core::testing::TestFolder;
using fin_core::testing::write_file;
using ::testing::EndsWith;
using ::testing::MatchesRegex;

// 2026-03-01 09:15:02.042 UTC.
std::chrono::system_clock::time_point fixed_time() {
  using namespace std::chrono;
  // The 42 milliseconds check that the fraction is padded to three digits, ".042".
  return sys_days{year{2026} / March / 1} + hours{9} + minutes{15} + seconds{2} + milliseconds{42};
}

// Returns null when the file can't be opened, so each caller asserts on the pointer before using
// it. Small max_bytes values force rotations.
std::unique_ptr<Logger> test_logger(const TestFolder& folder, std::uint64_t max_bytes = 1'000'000,
                                    unsigned keep = 5) {
  auto file = RotatingFile::open(folder.path(), "vantry", max_bytes, keep);
  if (!file) return nullptr;
  return std::make_unique<Logger>(std::move(*file), [] { return fixed_time(); });
}

TEST(WriteRecord, LineHoldsTimeLevelTargetAndMessage) {
  TestFolder folder;
  auto logger = test_logger(folder);
  ASSERT_NE(logger, nullptr);
  write_record(*logger, Level::error, "fin_db", "open failed");
  write_record(*logger, Level::warn, "fin_db::settings", "kept old value");
  write_record(*logger, Level::info, "vantry_desktop_lib::household_sync", "pass done");
  // An empty message still leaves the space after the target, so the expected line ends in a
  // blank.
  write_record(*logger, Level::debug, "fin_log", "");
  // Target and message are sanitised apart: "password:" as a target stays as it is and masks
  // nothing in the message, while the token, the mail address and the amount inside the message
  // are replaced.
  write_record(*logger, Level::trace, "password:", "token: abc123 for bob@example.com paid $12.00");
  EXPECT_EQ(read_file(folder / "vantry.log"),
            "2026-03-01T09:15:02.042Z ERROR fin_db open failed\n"
            "2026-03-01T09:15:02.042Z WARN  fin_db::settings kept old value\n"
            "2026-03-01T09:15:02.042Z INFO  vantry_desktop_lib::household_sync pass done\n"
            "2026-03-01T09:15:02.042Z DEBUG fin_log \n"
            "2026-03-01T09:15:02.042Z TRACE password: token: [redacted] for [email] paid [amt]\n");
}

TEST(WriteRecord, CutsAt600CharactersAndFlattensLineBreaks) {
  TestFolder folder;
  auto logger = test_logger(folder);
  ASSERT_NE(logger, nullptr);
  std::string exactly_600;
  // Two bytes each in UTF-8, so the text has 1,200 bytes but 600 characters: a cut that counted
  // bytes would show up here.
  for (int i = 0; i < 600; ++i) exactly_600 += "é";
  write_record(*logger, Level::info, "t", exactly_600);
  // The 601st character triggers the cut, and the ellipsis takes its place.
  write_record(*logger, Level::info, "t", exactly_600 + "x");
  // Carriage return and line feed are replaced one by one, so the pair leaves two spaces after
  // "one".
  write_record(*logger, Level::info, "t", "one\r\ntwo\nthree\rfour");
  // A target is one word of the line too: a line break in it must not start a forged record.
  write_record(*logger, Level::info, "ui:page\n2026-01-01T00:00:00.000Z ERROR", "x");
  // 699 characters as given, 599 once masked: the cut measures the masked text.
  std::string numbers = "123456";
  std::string masked = "[num]";
  for (int i = 1; i < 100; ++i) {
    numbers += " 123456";
    masked += " [num]";
  }
  // Had the cut come before the masking, this line would end in an ellipsis.
  write_record(*logger, Level::info, "t", numbers);

  const std::string prefix = "2026-03-01T09:15:02.042Z INFO  t ";
  EXPECT_EQ(read_file(folder / "vantry.log"),
            prefix + exactly_600 + "\n" + prefix + exactly_600 + "\u2026\n" + prefix +
                "one  two three four\n" + "2026-03-01T09:15:02.042Z INFO  ui:page [num] ERROR x\n" +
                prefix + masked + "\n");
}

TEST(WriteRecord, NeverFailsWhenTheFileCannotBeWritten) {
  TestFolder folder;
  // With a limit of 60 bytes, the first line takes 39 with its line feed, so another line no
  // longer fits and each later write has to rotate first. One old file is kept.
  auto logger = test_logger(folder, 60, 1);
  ASSERT_NE(logger, nullptr);
  write_record(*logger, Level::info, "t", "first");
  // A folder with something in it, standing where the old file should go, can be neither unlinked
  // nor replaced by the rename, so the rotation fails and the second record is lost.
  std::filesystem::create_directory(folder / "vantry.1.log");
  write_file(folder / "vantry.1.log" / "blocker", "x");
  write_record(*logger, Level::info, "t", "lost because the rotation cannot happen");
  std::filesystem::remove_all(folder / "vantry.1.log");
  // The failed rotation left vantry.log in place and its size unchanged, so this write tries to
  // rotate again and now succeeds: "first" moves to vantry.1.log and "third" starts the new file.
  write_record(*logger, Level::info, "t", "third");
  EXPECT_EQ(read_file(folder / "vantry.1.log"), "2026-03-01T09:15:02.042Z INFO  t first\n");
  EXPECT_EQ(read_file(folder / "vantry.log"), "2026-03-01T09:15:02.042Z INFO  t third\n");
}

TEST(WriteRecord, SystemClockGivesUtcMilliseconds) {
  TestFolder folder;
  auto file = RotatingFile::open(folder.path(), "vantry", 1'000'000, 5);
  ASSERT_TRUE(file.has_value());
  // No clock is passed, so the constructor falls back to the system clock. The time can't be known
  // in advance, and only its shape is matched.
  Logger logger(std::move(*file));
  write_record(logger, Level::info, "t", "now");
  EXPECT_THAT(read_file(folder / "vantry.log"),
              MatchesRegex("20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"
                           "\\.[0-9][0-9][0-9]Z INFO  t now\n"));
}

TEST(WriteRecord, ThreadsWriteWholeLinesAcrossRotations) {
  TestFolder folder;
  // The 800 lines of 51 to 53 bytes come to about 42,000 bytes, which makes some eleven files of
  // 4,000. Keeping 100 old ones means no line is deleted before it is counted.
  auto logger = test_logger(folder, 4'000, 100);
  ASSERT_NE(logger, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kRecords; ++i) {
        write_record(*logger, Level::info, "t", fmt::format("thread {} record {}", t, i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Asks for one line more than was written, so that a surplus line, such as one half of a torn
  // record, would change the count.
  const std::string all = logger->tail(kThreads * kRecords + 1);
  std::vector<std::string> lines;
  // The tail has no final line feed. On the last line find gives npos, min turns that into the
  // size, and start then passes the end and stops the loop.
  for (std::size_t start = 0; start <= all.size();) {
    const std::size_t end = std::min(all.find('\n', start), all.size());
    lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
  for (const std::string& line : lines) {
    EXPECT_THAT(line, MatchesRegex("2026-03-01T09:15:02.042Z INFO  t thread [0-3] record [0-9]+"));
  }
  // Proves that a rotation took place, without which the test would say nothing about them.
  EXPECT_TRUE(std::filesystem::exists(folder / "vantry.1.log"));
}

TEST(LoggerFacade, DropsRecordsBeyondTheMaximumLevel) {
  TestFolder folder;
  auto logger = test_logger(folder);
  ASSERT_NE(logger, nullptr);
  // The maximum level belongs to the whole process, so it is put back for later tests. With no
  // level set there is nothing to put back, as set_max_level takes only a real Level.
  const auto saved = max_level();
  set_max_level(Level::info);
  EXPECT_TRUE(logger->enabled(Level::error));
  EXPECT_TRUE(logger->enabled(Level::info));
  EXPECT_FALSE(logger->enabled(Level::debug));
  logger->log({Level::warn, "t", "kept"});
  logger->log({Level::debug, "t", "dropped"});
  logger->log({Level::trace, "t", "dropped"});
  set_max_level(Level::trace);
  logger->log({Level::trace, "t", "kept too"});
  if (saved) set_max_level(*saved);
  EXPECT_EQ(logger->tail(10),
            "2026-03-01T09:15:02.042Z WARN  t kept\n"
            "2026-03-01T09:15:02.042Z TRACE t kept too");
}

// The process-wide logger can be started only once per process, so its whole life is one test:
// before the start, the start, a second start, and the page's lines.
TEST(ProcessLogger, StartsOnceAndServesThePage) {
  // The installed logger can't be removed, so a repeated run in the same process would find it
  // already started.
  if (log_folder().has_value())
    GTEST_SKIP() << "the process-wide log was started by an earlier run";
  TestFolder folder;
  const auto logs = folder / "Logs";
  const std::string start_line =
      "[0-9-]+T[0-9:.]+Z INFO  fin_log log started \\(vantry 0\\.1\\.0, linux\\)";

  {
    SCOPED_TRACE("not started");
    EXPECT_FALSE(log_folder().has_value());
    EXPECT_EQ(log_tail(10), "");
    EXPECT_FALSE(enabled(Level::error));
    info("fin_db", "goes nowhere");
    client_log("error", "page", "goes nowhere");
    // A plain file stands where a parent folder is needed, so creating the folder fails. init must
    // report that and install nothing, or the first start below would meet an existing log.
    write_file(folder / "plain", "x");
    const auto failed = init(folder / "plain" / "Logs", 0);
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().empty());
    EXPECT_FALSE(log_folder().has_value());
  }
  {
    SCOPED_TRACE("first start");
    ASSERT_TRUE(init(logs, 0).has_value());
    EXPECT_EQ(log_folder(), logs);
    EXPECT_EQ(max_level(), Level::info);
    EXPECT_THAT(log_tail(10), MatchesRegex(start_line));
    EXPECT_TRUE(enabled(Level::info));
    EXPECT_FALSE(enabled(Level::debug));
  }
  {
    SCOPED_TRACE("second start keeps the first file");
    const auto other = folder / "Other";
    // The second call opens a file in its own folder, finds a logger installed and closes that
    // file unwritten. Its start line goes to the first log, and verbosity 1 raises the level to
    // debug.
    ASSERT_TRUE(init(other, 1).has_value());
    EXPECT_EQ(log_folder(), logs);
    EXPECT_EQ(read_file(other / "vantry.log"), "");
    EXPECT_THAT(log_tail(10), MatchesRegex(start_line + "\n" + start_line));
    EXPECT_EQ(max_level(), Level::debug);
  }
  {
    SCOPED_TRACE("facade and page lines");
    set_max_level(Level::info);
    warn("fin_db::settings", "password=abc");
    debug("fin_db", "dropped at info");
    // Level names are matched exactly, so "WARN" in capitals counts as unknown and becomes info,
    // as "trace" does below.
    client_log("WARN", "main", "capitals are info");
    client_log("warn", "main", "warned");
    client_log("error", "main", "failed");
    client_log("trace", "main", "trace is info");
    client_log("debug", "main", "dropped at info");
    set_max_level(Level::debug);
    client_log("debug", "settings page", "now written");
    // Exactly six of the lines above are written. If one of the two dropped debug lines had got
    // through, it would push the first one out of the tail and the match would fail.
    EXPECT_THAT(log_tail(6), MatchesRegex("[^\n]+ WARN  fin_db::settings password=\\[redacted\\]\n"
                                          "[^\n]+ INFO  ui:main capitals are info\n"
                                          "[^\n]+ WARN  ui:main warned\n"
                                          "[^\n]+ ERROR ui:main failed\n"
                                          "[^\n]+ INFO  ui:main trace is info\n"
                                          "[^\n]+ DEBUG ui:settings page now written"));
    EXPECT_THAT(read_file(logs / "vantry.log"), EndsWith("DEBUG ui:settings page now written\n"));
  }
}

}  // namespace
}  // namespace fin_log
