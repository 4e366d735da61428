// The scanner commands through the program's own entry, over scanners the test scripts.

#include "desktop/commands/scanners.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/vault_test_support.h"
#include "fin_core/test_folder.h"
#include "fin_json/reader.h"
#include "fin_json/record.h"

namespace vantry_desktop_lib {
namespace {

using fin_scanner::ScanError;
using fin_scanner::ScannedPages;
using fin_scanner::Scanner;
using fin_scanner::ScanOptions;
using testing::expect_error;
using testing::expect_reply;

using Outcome = std::expected<ScannedPages, ScanError>;

// Stands in for the hardware. A test sets listing and outcome beforehand, then reads timeouts,
// scanned and app_free_while_scanning to see how the commands called it.
class FakeScanners final : public ScannerAccess {
 public:
  std::vector<Scanner> listing;
  // Until a test scripts an outcome, a scan fails as offline, so a forgotten set-up shows as an
  // error reply.
  Outcome outcome = std::unexpected(ScanError{ScanError::Kind::Offline, {}});
  std::shared_ptr<fin_app::SharedApp> app;  // when set, each scan checks the App is free

  std::vector<Scanner> list(std::uint64_t timeout_ms) override {
    // The commands may run on another thread than the test's, so the records are written under a
    // mutex.
    std::lock_guard lock(mutex_);
    timeouts.push_back(timeout_ms);
    return listing;
  }
  Outcome scan(const Scanner& scanner, const ScanOptions& options) override {
    {
      // The inner block releases this mutex before the App check below, which can wait for up to
      // two seconds.
      std::lock_guard lock(mutex_);
      scanned.emplace_back(scanner, options);
    }
    if (app) app_free_while_scanning = app_is_free();
    // Returned as a copy, so one scripted outcome can serve several scans.
    return outcome;
  }

  std::vector<std::uint64_t> timeouts;
  std::vector<std::pair<Scanner, ScanOptions>> scanned;
  bool app_free_while_scanning = false;

 private:
  // Another thread can take the App lock within two seconds.
  bool app_is_free() {
    // Shared with the thread by value, because a detached thread may still write the flag after
    // this function has given up and returned.
    auto taken = std::make_shared<std::atomic<bool>>(false);
    // Detached and not joined: if the caller of scan held the App lock, the thread could not
    // finish and a join would hang the test instead of failing it.
    std::thread([shared = app, taken] {
      auto guard = shared->lock();
      *taken = true;
    }).detach();
    // 200 rounds of 10 ms make the two seconds; the loop ends early as soon as the flag is set.
    for (int i = 0; i < 200 && !*taken; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return *taken;
  }
  std::mutex mutex_;
};

class ScannerCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    auto app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    app.with_library_folder(library.path());
    manage(std::move(app));
    // Gives the fake the same App the commands use, so its lock check tests the real one.
    scanners->app = shared;
    // Registered under the interface type, since that is the type the commands look up. If this
    // fails, the test body does not run.
    ASSERT_TRUE(handle.managed.manage<ScannerAccess>(scanners));
  }

  // The stored scanner choice and the sources of the filing log, newest first.
  std::string choice() { return run("scanner_choice").json; }
  std::vector<std::string> logged_sources() {
    std::vector<std::string> sources;
    // The guard is a temporary, so the App is unlocked again at the end of this statement, before
    // the entries are walked.
    auto log = shared->lock()->filing_log();
    // EXPECT lets the helper go on after a failure, and value_or then supplies an empty log, so a
    // failed read never dereferences an error.
    EXPECT_TRUE(log);
    for (const auto& entry : log.value_or(std::vector<fin_app::FilingEntry>{})) {
      sources.push_back(entry.source);
    }
    return sources;
  }

  fin_core::testing::TestFolder library;
  std::shared_ptr<FakeScanners> scanners = std::make_shared<FakeScanners>();
};

// What a feeder gives when it jams partway: pages that did arrive together with a reason for
// stopping, as a success and not as a ScanError.
ScannedPages three_pages_then_a_jam() {
  ScannedPages pages;
  for (std::uint8_t mark = 1; mark <= 3; ++mark) {
    // A different mark for each page gives each its own picture bytes.
    const auto jpeg = fin_app::test_support::tiny_jpeg(mark);
    pages.pages.emplace_back(jpeg.begin(), jpeg.end());
  }
  pages.stopped = ScanError{ScanError::Kind::Jam, {}}.text();
  return pages;
}

// Used both as expected reply text and as the scanner argument, so its keys stand in the order the
// reply writes them.
constexpr const char* kOffice =
    R"({"id":"escl:http://10.0.0.5/eSCL","name":"Office","connection":"Network","feeder":true,"duplex":false,"glass":true})";

TEST_F(ScannerCommandsTest, ListingRepliesTheScannersInTheirOrder) {
  // An empty listing is a normal reply, not an error.
  expect_reply(run("list_scanners"), "[]");
  scanners->listing = {{"wia:test:0", "Flatbed", "This computer", false, false, true},
                       {"escl:http://10.0.0.5/eSCL", "Office", "Network", true, false, true}};
  expect_reply(
      run("list_scanners"),
      std::string(
          R"([{"id":"wia:test:0","name":"Flatbed","connection":"This computer","feeder":false,"duplex":false,"glass":true},)") +
          kOffice + "]");
  // Two entries, because the command ran twice; each asked for the 3000 ms discovery wait.
  EXPECT_EQ(scanners->timeouts, (std::vector<std::uint64_t>{3000, 3000}));
}

TEST_F(ScannerCommandsTest, AJamAfterThreePagesFilesThemLogsThemAndRemembersTheScanner) {
  scanners->outcome = three_pages_then_a_jam();
  // The page's keys in any order, the options as an array.
  const auto answer = run(
      "scan_with_scanner",
      R"({"scanner":{"glass":true,"name":"Office","duplex":false,"id":"escl:http://10.0.0.5/eSCL","feeder":true,"connection":"Network","model":"X"},"options":["feeder",false,true,300],"stamp":"2026-03-15 10:30"})");
  // The stamp names the file without its colon: 10:30 becomes 1030. Three pages become one
  // document, and the jam comes back as text beside it.
  expect_reply(
      answer,
      R"({"filed":[{"original":"Scan 2026-03-15 1030.pdf","name":"Scan 2026-03-15 1030.pdf","kind":"Document","filedAs":"Other/Undated/Scan 2026-03-15 1030.pdf","documentId":1,"imported":null,"duplicate":false,"note":null,"pages":null}],"pages":3,"stopped":"The feeder jammed. Clear it, then scan the rest."})");
  ASSERT_EQ(scanners->scanned.size(), 1u);
  // The payload's extra model key is ignored and the key order does not matter; the scanner still
  // reads in full.
  EXPECT_EQ(scanners->scanned[0].first,
            (Scanner{"escl:http://10.0.0.5/eSCL", "Office", "Network", true, false, true}));
  EXPECT_TRUE(scanners->app_free_while_scanning);
  // One entry for the whole scan, not one for each page.
  EXPECT_EQ(logged_sources(), std::vector<std::string>{"Scanner"});

  // The choice command replies with a JSON string whose content is itself JSON, so it is decoded
  // once before the text is compared.
  const auto stored = fin_json::json_read_value(choice());
  ASSERT_TRUE(stored && stored->is_string());
  EXPECT_EQ(
      stored->as_string(),
      std::string(
          R"({"options":{"color":true,"dpi":300,"duplex":false,"source":"feeder"},"scanner":{"connection":"Network","duplex":false,"feeder":true,"glass":true,"id":"escl:http://10.0.0.5/eSCL","name":"Office"}})"));
}

TEST_F(ScannerCommandsTest, AScanThatEndsWithoutPagesFilesNothingAndKeepsTheChoice) {
  // A recognisable earlier choice, so that any overwriting by a failed scan would show in the last
  // comparison.
  ASSERT_TRUE(shared->lock()->save_scanner_choice(R"({"earlier":true})"));
  const std::string before = choice();
  const struct {
    ScanError error;
    const char* text;
  } cases[] = {
      {{ScanError::Kind::UnknownScanner, {}},
       R"("That scanner isn't available any more. Pick it again from the list.")"},
      {ScanError::other("no pages came back"), R"("Scanning failed: no pages came back")"},
  };
  // Each error has to reach the page as the scanner's own text, quoted as a JSON string.
  for (const auto& c : cases) {
    scanners->outcome = std::unexpected(c.error);
    expect_error(run("scan_with_scanner", std::string(R"({"scanner":)") + kOffice +
                                              R"(,"options":["glass",false,true,300],"stamp":""})"),
                 c.text);
  }
  // A filing error is the reply as it stands; nothing is logged or remembered either.
  scanners->outcome = ScannedPages{{"not a picture"}, std::nullopt};
  const auto refused =
      run("scan_with_scanner", std::string(R"({"scanner":)") + kOffice +
                                   R"(,"options":["glass",false,true,300],"stamp":""})");
  EXPECT_EQ(refused.kind, Answer::Kind::error);
  // Filing the same bytes directly yields the expected error, so the test does not repeat its
  // wording.
  auto direct = shared->lock()->file_scanned_pages(
      {{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}}, "");
  ASSERT_FALSE(direct);
  EXPECT_EQ(refused.json, fin_json::json_to_text(direct.error()));

  EXPECT_TRUE(logged_sources().empty());
  EXPECT_EQ(choice(), before);
  // Two scripted errors and one refused filing: the scanner was reached each time, so the failures
  // came from the scan or the filing and not from the arguments.
  EXPECT_EQ(scanners->scanned.size(), 3u);
}

// Covers a wrong type, a missing field inside an argument and a missing argument. In the last case
// scanner and options are well formed, yet the scan must still not start.
TEST_F(ScannerCommandsTest, ArgumentsThatDoNotReadScanNothing) {
  const struct {
    std::string payload;
    const char* error;
  } cases[] = {
      {R"({"scanner":"escl:x","options":["glass",false,true,300],"stamp":""})",
       R"("invalid args `scanner` for command `scan_with_scanner`: invalid type: string \"escl:x\", expected struct Scanner")"},
      {std::string(R"({"scanner":)") + kOffice +
           R"(,"options":{"source":"glass","duplex":false,"color":true},"stamp":""})",
       R"("invalid args `options` for command `scan_with_scanner`: missing field `dpi`")"},
      {std::string(R"({"scanner":)") + kOffice + R"(,"options":["glass",false,true,300]})",
       R"("invalid args `stamp` for command `scan_with_scanner`: command scan_with_scanner missing required key stamp")"},
  };
  for (const auto& c : cases) expect_error(run("scan_with_scanner", c.payload), c.error);
  // Scanning moves paper, so the arguments must all be read before the body runs.
  EXPECT_TRUE(scanners->scanned.empty());
}

}  // namespace
}  // namespace vantry_desktop_lib
