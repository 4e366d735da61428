/*
 * Checks the texts a crash leaves behind and where they land. The fixture points HOME and
 * USERPROFILE into a temporary folder, so the real home folder is not written to, and puts both
 * variables back afterwards. The crash path itself runs in a death test, whose file the parent
 * process then reads.
 */
#include "desktop/crash.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <iterator>

#include "fin_core/test_folder.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;
using fin_core::testing::read_file;
using fin_core::testing::TestFolder;

// Saves both variables before a test body changes them; nullopt records "was not set", which
// TearDown restores with unsetenv rather than with an empty value.
class StartupError : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    dir_ = folder_.path();
    for (const char* name : {"HOME", "USERPROFILE"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }
  TestFolder folder_;
  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(StartupError, ReplacesTheFileInHomeElseUserProfile) {
  ::setenv("HOME", dir_.c_str(), 1);
  ::unsetenv("USERPROFILE");
  ::testing::internal::CaptureStderr();
  write_startup_error("Vantry could not start: first");
  write_startup_error("Vantry crashed: second\nline");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Vantry could not start: first\nVantry crashed: second\nline\n");
  EXPECT_EQ(read_file(dir_ / "Vantry-startup-error.txt"), "Vantry crashed: second\nline\n");
  // A single entry in the folder shows that the temporary files of both writes were renamed away.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  ::unsetenv("HOME");
  ::setenv("USERPROFILE", (dir_ / "profile").c_str(), 1);
  // The folder must exist before the write, because write_startup_error_file creates no folders.
  fs::create_directory(dir_ / "profile");
  ::testing::internal::CaptureStderr();
  write_startup_error("third");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(dir_ / "profile" / "Vantry-startup-error.txt"), "third\n");
}

TEST_F(StartupError, WithoutHomeOnlyStandardError) {
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(startup_error_path(), std::nullopt);
  ::testing::internal::CaptureStderr();
  write_startup_error("Vantry crashed: x");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vantry crashed: x\n");
}

TEST_F(StartupError, UnwritableFolderIsSilent) {
  ::setenv("HOME", (dir_ / "missing").c_str(), 1);
  ::testing::internal::CaptureStderr();
  // With the folder missing, the temporary file cannot be opened, so nothing is renamed and only
  // standard error gets the message.
  write_startup_error("still said");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "still said\n");
}

TEST(CrashText, NamesFileLineAndColumnThenTheMessage) {
  // Captured once, so that the expected text and the tested one name the same line and column.
  const auto here = std::source_location::current();
  const std::string text = crash_text(fatal_description(here, "weights are all zero"));
  EXPECT_EQ(text, fmt::format("Vantry crashed: panicked at {}:{}:{}:\nweights are all zero",
                              here.file_name(), here.line(), here.column()));
  EXPECT_EQ(fatal_description(here, ""),
            fmt::format("panicked at {}:{}:{}:", here.file_name(), here.line(), here.column()));
}

TEST_F(StartupError, CrashHookWritesTheCrashTextThenEnds) {
  ::setenv("HOME", dir_.c_str(), 1);
  // The block runs in a child process: the handlers it installs never reach the other tests, while
  // the file it writes stays on disk for the checks below.
  EXPECT_DEATH(
      {
        install_crash_hook();
        fatal_here("the books do not balance");
      },
      "Vantry crashed: panicked at .*crash_test.cpp:[0-9]+:[0-9]+:\nthe books do not balance");
  const std::string file = read_file(dir_ / "Vantry-startup-error.txt");
  EXPECT_TRUE(file.starts_with("Vantry crashed: panicked at ")) << file;
  // The colon that ends the "panicked at" line comes first here, and the last line feed is the one
  // added when the file is written.
  EXPECT_TRUE(file.ends_with(":\nthe books do not balance\n")) << file;
}

}  // namespace
}  // namespace vantry_desktop_lib
