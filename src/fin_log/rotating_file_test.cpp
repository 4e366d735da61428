/*
 * Exercises RotatingFile and read_tail on real files: a TestFolder is filled or left empty, the
 * log is opened on it, and after some writes the files on disk are compared whole. Limits are
 * picked so that a line lands just below, on or past max_bytes, which makes the byte arithmetic,
 * line feed included, decide each outcome. The read_tail cases put rotated files in place by hand,
 * so they don't depend on rotation working.
 */
#include "fin_log/rotating_file.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "fin_core/test_folder.h"

namespace fin_log {
namespace {

using fin_core::testing::read_file;
using fin_core::testing::TestFolder;
using fin_core::testing::write_file;

// "lines" numbered lines "{prefix}{i}", each followed by a line feed.
std::string numbered_lines(std::string_view prefix, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += fmt::format("{}{}\n", prefix, i);
  return text;
}

TEST(RotatingFile, FullFileShiftsEveryRotatedFileAndStartsAFreshOne) {
  TestFolder folder;
  write_file(folder / "vantry.log", std::string(999'990, 'x'));
  // All five slots are taken, so the shift has to drop the oldest file to make room.
  for (int n = 1; n <= 5; ++n)
    write_file(folder / fmt::format("vantry.{}.log", n), fmt::format("old {}\n", n));

  auto file = RotatingFile::open(folder.path(), "vantry", 1'000'000, 5);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->size(), 999'990u);
  const std::string line(19, 'y');  // 20 bytes with its line feed
  // 999,990 + 20 = 1,000,010 passes the limit of 1,000,000, so the rotation comes before the
  // write.
  ASSERT_TRUE(file->write_line(line).has_value());

  EXPECT_EQ(read_file(folder / "vantry.log"), line + "\n");
  EXPECT_EQ(read_file(folder / "vantry.1.log"), std::string(999'990, 'x'));
  // Each text has moved up one number: file 2 holds "old 1", file 5 holds "old 4", and "old 5" is
  // gone.
  for (int n = 2; n <= 5; ++n) {
    EXPECT_EQ(read_file(folder / fmt::format("vantry.{}.log", n)), fmt::format("old {}\n", n - 1));
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "vantry.6.log"));
  EXPECT_EQ(file->size(), 20u);
}

TEST(RotatingFile, SmallLimitsKeepOnlyTheNewestFiles) {
  TestFolder folder;
  // Neither "deep" nor "Logs" exists yet, so open has to create both levels.
  auto file = RotatingFile::open(folder / "deep" / "Logs", "t", 20, 2);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  // Each line is 10 bytes with its line feed, so two fill a file exactly and the third rotates.
  for (int i = 1; i <= 9; ++i)
    ASSERT_TRUE(file->write_line(fmt::format("line {:04}", i)).has_value());

  const auto logs = folder / "deep" / "Logs";
  EXPECT_EQ(read_file(logs / "t.log"), "line 0009\n");
  EXPECT_EQ(read_file(logs / "t.1.log"), "line 0007\nline 0008\n");
  EXPECT_EQ(read_file(logs / "t.2.log"), "line 0005\nline 0006\n");
  EXPECT_FALSE(std::filesystem::exists(logs / "t.3.log"));
}

TEST(RotatingFile, LongLineGoesWholeIntoAnEmptyFile) {
  TestFolder folder;
  auto file = RotatingFile::open(folder.path(), "t", 10, 1);
  ASSERT_TRUE(file.has_value());
  const std::string long_line(30, 'z');
  // 31 bytes exceed the limit of 10, but the file is empty. Rotating would gain no room and only
  // leave an empty t.1.log.
  ASSERT_TRUE(file->write_line(long_line).has_value());
  EXPECT_EQ(read_file(folder / "t.log"), long_line + "\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "t.1.log"));

  // The file now holds 31 bytes, so even a short line moves it aside first.
  ASSERT_TRUE(file->write_line("next").has_value());
  EXPECT_EQ(read_file(folder / "t.log"), "next\n");
  EXPECT_EQ(read_file(folder / "t.1.log"), long_line + "\n");
}

TEST(RotatingFile, ReopenCountsWhatTheFileHoldsAndKeepIsAtLeastOne) {
  TestFolder folder;
  {
    // The inner scope closes this log before the folder is opened a second time. The keep of 0 is
    // raised to 1.
    auto file = RotatingFile::open(folder.path(), "t", 25, 0);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->keep(), 1u);
    ASSERT_TRUE(file->write_line("line 0001").has_value());
    ASSERT_TRUE(file->write_line("line 0002").has_value());
  }
  auto again = RotatingFile::open(folder.path(), "t", 25, 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->size(), 20u);
  // 20 bytes found on opening plus 10 make 30, past 25. A count restarted at zero would have
  // appended this line to the old file.
  ASSERT_TRUE(again->write_line("line 0003").has_value());
  EXPECT_EQ(read_file(folder / "t.log"), "line 0003\n");
  EXPECT_EQ(read_file(folder / "t.1.log"), "line 0001\nline 0002\n");
}

TEST(RotatingFile, FailedRotationWritesNothingAndIsTriedAgain) {
  TestFolder folder;
  auto file = RotatingFile::open(folder.path(), "t", 15, 1);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write_line("line 0001").has_value());
  // A non-empty folder where the rotated file belongs can be neither removed nor replaced.
  std::filesystem::create_directory(folder / "t.1.log");
  write_file(folder / "t.1.log" / "blocker", "x");

  // 10 + 10 = 20 passes 15, so this write needs the rotation that the blocked name prevents.
  EXPECT_FALSE(file->write_line("line 0002").has_value());
  EXPECT_EQ(read_file(folder / "t.log"), "line 0001\n");

  std::filesystem::remove_all(folder / "t.1.log");
  ASSERT_TRUE(file->write_line("line 0003").has_value());
  EXPECT_EQ(read_file(folder / "t.log"), "line 0003\n");
  EXPECT_EQ(read_file(folder / "t.1.log"), "line 0001\n");
}

TEST(RotatingFile, OpenReportsTheSystemError) {
  TestFolder folder;
  write_file(folder / "plain", "not a folder");
  // The path names a regular file, so no folder can be made there and no log opened below it.
  auto file = RotatingFile::open(folder / "plain", "t", 100, 1);
  ASSERT_FALSE(file.has_value());
  EXPECT_FALSE(file.error().message().empty());
}

TEST(ReadTail, TakesOlderFilesFirstUntilEnoughLines) {
  TestFolder folder;
  write_file(folder / "vantry.log", numbered_lines("current ", 4));
  write_file(folder / "vantry.1.log", numbered_lines("older ", 20));
  write_file(folder / "vantry.2.log", "never read\n");
  auto file = RotatingFile::open(folder.path(), "vantry", 1'000'000, 5);
  ASSERT_TRUE(file.has_value());

  // Ten lines are the 4 current ones plus the last 6 of the 20 older ones, 15 to 20, with the
  // older file's lines put first.
  std::string expected;
  for (int i = 15; i <= 20; ++i) expected += fmt::format("older {}\n", i);
  expected += "current 1\ncurrent 2\ncurrent 3\ncurrent 4";
  EXPECT_EQ(read_tail(*file, 10), expected);
  EXPECT_EQ(read_tail(*file, 2), "current 3\ncurrent 4");
  EXPECT_EQ(read_tail(*file, 0), "");
}

TEST(ReadTail, SkipsMissingAndNonTextFilesAndDropsCarriageReturns) {
  TestFolder folder;
  write_file(folder / "t.log", "c1\r\nc2\r\n");
  write_file(folder / "t.2.log", "b1\nb2");  // no final line feed; t.1.log is missing
  write_file(folder / "t.3.log", "bad \xff\n");
  write_file(folder / "t.4.log", "a1\n\n");
  write_file(folder / "t.5.log", "beyond keep\n");
  auto file = RotatingFile::open(folder.path(), "t", 1'000, 4);
  ASSERT_TRUE(file.has_value());
  // With keep = 4 the files are joined from t.4.log down to t.log. The blank line in t.4.log
  // counts as a line, and one invalid byte drops the whole of t.3.log.
  EXPECT_EQ(read_tail(*file, 100), "a1\n\nb1\nb2\nc1\nc2");
}

TEST(ReadTail, EmptyLogGivesEmptyText) {
  TestFolder folder;
  auto file = RotatingFile::open(folder.path(), "t", 1'000, 2);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(read_tail(*file, 5), "");
}

}  // namespace
}  // namespace fin_log
