/*
 * Checks the scanner code in two ways: tables of cases for the functions that read lines, codes,
 * options and page folders, and runs of the real shell scripts through the WiaScripts fixture. The
 * fixture points TMPDIR and PATH into a private folder, and each test then chooses its scanimage:
 * SANE's own with the test backend, a shell script that logs its arguments, or none at all. That
 * choice has to come before wia_devices or wia_scan is called, because the scripts and the fake
 * learn about it only through the inherited environment. The environment belongs to the whole
 * process, so these tests can't run in parallel threads.
 */
#include "fin_scanner/wia.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fin_scanner {
namespace {
namespace fs = std::filesystem;
using K = ScanError::Kind;
using ::testing::HasSubstr;
using ::testing::Not;

// A file that can't be opened reads as an empty string, so a log that was removed and never
// written again looks like an empty log.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in Scanner's own
// namespace; that is why the unnamed namespace is closed before it and opened again after it.
void PrintTo(const Scanner& s, std::ostream* out) {
  *out << s.id << " / " << s.name << " / " << s.connection << " feeder " << s.feeder << " duplex "
       << s.duplex << " glass " << s.glass;
}

namespace {

// The parameters run feeder, glass, duplex, but the braces fill Scanner as feeder, duplex, glass:
// the last two change places here.
Scanner scanner_with(bool feeder, bool glass, bool duplex) {
  return {"wia:x", "X", "This computer", feeder, duplex, glass};
}

// --- Reading the scripts' lines ----------------------------------------------------------------

TEST(ParseWiaDevices, CapabilityBitsAndOddLines) {
  struct Case {
    std::string line;
    std::optional<Scanner> want;
  };
  const auto s = [](std::string id, std::string name, bool feeder, bool duplex, bool glass) {
    return Scanner{std::move(id), std::move(name), "This computer", feeder, duplex, glass};
  };
  // The bits add up: 5 is 1 + 4, a feeder that takes both sides, and 3 is 1 + 2, feeder and glass.
  // Bit 4 without a feeder counts for nothing, and a scanner left with neither source is taken to
  // have a glass. The same happens when the number is missing, is no number, or is 4294967296,
  // which is one more than 32 bits hold. A blank name becomes "Scanner"; a blank id gives no
  // scanner.
  const Case cases[] = {
      {"id1\tMy Scanner\t5\r", s("wia:id1", "My Scanner", true, true, false)},
      {"id1\tMy Scanner\t7", s("wia:id1", "My Scanner", true, true, true)},
      {"id1\tMy Scanner\t1", s("wia:id1", "My Scanner", true, false, false)},
      {"id1\tMy Scanner\t4", s("wia:id1", "My Scanner", false, false, true)},
      {"id1\tMy Scanner\t3", s("wia:id1", "My Scanner", true, false, true)},
      {"id1\tMy Scanner\t+3\textra", s("wia:id1", "My Scanner", true, false, true)},
      {"id1\tMy Scanner\tabc", s("wia:id1", "My Scanner", false, false, true)},
      {"id1\tMy Scanner", s("wia:id1", "My Scanner", false, false, true)},
      {"id1\tMy Scanner\t4294967296", s("wia:id1", "My Scanner", false, false, true)},
      {"  test:0 \t  \t1\r\r", s("wia:test:0", "Scanner", true, false, false)},
      {"test:0", s("wia:test:0", "Scanner", false, false, true)},
      {"\tMy Scanner\t3", std::nullopt},
      {" \r", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_wia_devices(c.line), c.want) << c.line;
}

TEST(WiaStatus, LastNonBlankLineDecides) {
  using S = WiaStatus::Kind;
  // A later line beats an earlier one, so "OK 2" followed by a STOP line is Stopped with no pages.
  // The keywords are case-sensitive, and a last line that fits none of them becomes the code
  // itself: "ERR " loses its blank in trimming and is reported as "ERR". A count that can't be
  // read still means Finished, with 0 pages.
  const std::pair<std::string, WiaStatus> cases[] = {
      {"OK 3\n\n  \r\n", {S::Finished, 3, {}}},
      {"noise\r\nOK +12\r\n", {S::Finished, 12, {}}},
      {"OK many", {S::Finished, 0, {}}},
      {"OK 2\n  STOP 8021000A  \n", {S::Stopped, 0, "8021000A"}},
      {"ERR 80210003", {S::Failed, 0, "80210003"}},
      {"ERR ", {S::Failed, 0, "ERR"}},
      {"ok 3", {S::Failed, 0, "ok 3"}},
      {"", {S::Failed, 0, "no answer"}},
      {" \n\r\n", {S::Failed, 0, "no answer"}},
  };
  for (const auto& [output, want] : cases) EXPECT_EQ(wia_status(output), want) << output;
}

TEST(WiaError, CodesAndTheirTexts) {
  // Codes are trimmed before they are compared. One without a kind of its own is shown in upper
  // case, so "8021000a" appears as 8021000A.
  const std::pair<std::string, ScanError> cases[] = {
      {"80210003", {K::NoPaper, {}}},
      {"80210002", {K::Jam, {}}},
      {"80210006", {K::Busy, {}}},
      {"80210016", {K::CoverOpen, {}}},
      {"80210005", {K::Offline, {}}},
      {"80210015", {K::Offline, {}}},
      {"80210064", ScanError::other("the scan was cancelled")},
      {"  unknown ", {K::UnknownScanner, {}}},
      {"8021000a", ScanError::other("the scanner driver reported 8021000A")},
      {"ERR", ScanError::other("the scanner driver reported ERR")},
      {"no answer", ScanError::other("the scanner driver reported NO ANSWER")},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(wia_error(code), want) << code;
  // Follows silence from the script all the way to the user: empty output gives the code "no
  // answer", and that gives this sentence.
  EXPECT_EQ(wia_error(wia_status("").code).text(),
            "Scanning failed: the scanner driver reported NO ANSWER");
}

TEST(WiaEnvironment, SourceAndResolutionAgainstTheScanner) {
  struct Case {
    Source source;
    bool duplex;
    Scanner scanner;
    std::uint32_t dpi;
    std::string feeder, duplex_pair, dpi_pair;
  };
  // Automatic choice takes the feeder when there is one, and also when the scanner claims neither
  // source. The resolution is held between 150 and 600, so 75 becomes 150 and 1200 becomes 600.
  // Both sides are asked for only if the scanner can do it, as the last case shows.
  const Case cases[] = {
      {Source::auto_, false, scanner_with(true, true, false), 300, "1", "0", "300"},
      {Source::auto_, false, scanner_with(false, true, false), 300, "0", "0", "300"},
      {Source::auto_, false, scanner_with(false, false, false), 300, "1", "0", "300"},
      {Source::glass, false, scanner_with(true, false, false), 75, "0", "0", "150"},
      {Source::feeder, true, scanner_with(true, true, true), 1200, "1", "1", "600"},
      {Source::feeder, true, scanner_with(true, true, false), 300, "1", "0", "300"},
  };
  for (const auto& c : cases) {
    ScanOptions options{c.source, c.duplex, true, c.dpi};
    // The vectors are compared whole, so the order of the pairs is part of what is tested.
    const std::vector<EnvPair> want = {
        {"VANTRY_WIA_DEVICE", "dev"},    {"VANTRY_WIA_OUT", "/tmp/pages"},
        {"VANTRY_WIA_FEEDER", c.feeder}, {"VANTRY_WIA_DUPLEX", c.duplex_pair},
        {"VANTRY_WIA_COLOR", "1"},       {"VANTRY_WIA_DPI", c.dpi_pair},
        {"VANTRY_WIA_MAX", "200"},
    };
    EXPECT_EQ(wia_environment("dev", "/tmp/pages", c.scanner, options), want)
        << static_cast<int>(c.source) << " dpi " << c.dpi;
  }
  // Index 4 is VANTRY_WIA_COLOR in the order above; options left at their defaults scan without
  // colour.
  ScanOptions grey;
  EXPECT_EQ(wia_environment("d", "/p", scanner_with(true, true, false), grey)[4].value, "0");
}

TEST(ReadWiaPages, OnlyLowerCaseJpgInPathOrder) {
  // The process id in the name keeps two runs of the test program at the same time out of each
  // other's folder.
  const fs::path folder =
      fs::path(::testing::TempDir()) / ("wia-pages-" + std::to_string(getpid()));
  // An earlier run that had the same process id may have left files here.
  fs::remove_all(folder);
  fs::create_directories(folder);
  write_file(folder / "page0002.jpg", "two");
  write_file(folder / "page0001.jpg", "one");
  write_file(folder / "page0010.jpg", "ten");
  write_file(folder / "notes.txt", "notes");
  write_file(folder / "PAGE0003.JPG", "three");
  write_file(folder / "page0004.jpg.part", "partial");
  // Path order is text order, and the zero padding makes it the page order too: without it
  // "page10" would come before "page2".
  EXPECT_EQ(read_wia_pages(folder), (std::vector<std::string>{"one", "two", "ten"}));
  fs::remove_all(folder);
  // A folder that is gone reads as no pages and doesn't throw.
  EXPECT_TRUE(read_wia_pages(folder).empty());
}

// --- The scripts against scanimage -------------------------------------------------------------

// Each test gets its own temporary folder (TMPDIR) and PATH, and puts both back afterwards.
class WiaScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::path(::testing::TempDir()) / "wia-test-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so it needs the string's own writable
    // buffer.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    root_ = name;
    tmp_ = root_ / "tmp";
    bin_ = root_ / "bin";
    fs::create_directories(tmp_);
    fs::create_directories(bin_);
    log_ = root_ / "log";
    // Read before anything is changed, and covers variables that only some tests set. A test that
    // sets a variable outside this list has to clear it itself.
    for (const char* var : {"TMPDIR", "PATH", "SANE_CONFIG_DIR", "FAKE_LOG", "FAKE_SHEETS",
                            "FAKE_FAIL_AFTER", "FAKE_FAIL_RC"}) {
      const char* value = std::getenv(var);
      // Unset and empty are kept apart, so that TearDown removes a variable that wasn't there and
      // doesn't leave it behind as an empty string.
      saved_[var] = value == nullptr ? std::nullopt : std::optional<std::string>(value);
    }
    set("TMPDIR", tmp_.string());
    set("FAKE_LOG", log_.string());
  }
  void TearDown() override {
    for (const auto& [var, value] : saved_) {
      if (value) {
        ::setenv(var.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(var.c_str());
      }
    }
    fs::remove_all(root_);
  }
  static void set(const char* var, const std::string& value) { ::setenv(var, value.c_str(), 1); }

  // SANE's own test backend, and nothing else, through a private configuration folder.
  void use_sane_test_backend() {
    // SANE reads dll.conf from SANE_CONFIG_DIR to learn which backends to load, so real scanners
    // on the machine can't get into the results.
    const fs::path config = root_ / "sane";
    fs::create_directories(config);
    write_file(config / "dll.conf", "test\n");
    set("SANE_CONFIG_DIR", config.string());
  }

  // A stand-in scanimage first on PATH: two attached devices and a network one; pages as the
  // FAKE_* variables say; every call's arguments and the temporary folders' modes in the log.
  void use_fake_scanimage() {
    const fs::path fake = bin_ / "scanimage";
    // Called with -f it expands the caller's format for three devices; with -A among its arguments
    // it prints options, and only fake:one has a --source. Otherwise it scans, writing one file
    // for each page with the two bytes a JPEG starts with. Before each page it checks for the
    // planned failure first and then for an empty feeder, which ends with 7, SANE's status for no
    // more documents. With FAKE_SHEETS=4 and a batch count of 200 it writes pages 1 to 4 and exits
    // with 7.
    write_file(fake, R"SH(#!/bin/sh
log=$FAKE_LOG
printf 'ARGS' >>"$log"; for a in "$@"; do printf ' [%s]' "$a" >>"$log"; done; echo >>"$log"
if [ "$1" = -f ]; then
  for d in fake:one fake:glass escl:http://10.0.0.9/eSCL; do
    printf '%s' "$2" | sed -e "s|%d|$d|" -e 's|%v|Acme|' -e 's|%m|Model|' -e 's|%n|\n|'
  done
  exit 0
fi
dev=$2
case $* in *-A*)
  echo '  --mode Lineart|Gray|Color [Gray]'
  echo '  --resolution 50..1200dpi [300]'
  [ "$dev" = fake:one ] && echo '  --source Flatbed|ADF Front|ADF Duplex [Flatbed]'
  exit 0 ;;
esac
echo "DIRS $(stat -c %a . "$TMPDIR"/vantry-wia-* | tr '\n' ' ')" >>"$log"
batch=; count=1
for a in "$@"; do
  case $a in --batch=*) batch=${a#--batch=} ;; --batch-count=*) count=${a#--batch-count=} ;; esac
done
i=0
while [ "$i" -lt "$count" ]; do
  [ "$i" = "${FAKE_FAIL_AFTER:-none}" ] && exit "$FAKE_FAIL_RC"
  [ "$i" -ge "${FAKE_SHEETS:-1}" ] && exit 7
  i=$((i + 1))
  printf '\377\330page %d' "$i" >"$(printf "$batch" "$i")"
done
exit 0
)SH");
    // A file made through a stream has no execute bit, and the shell would pass over it. The
    // fake's folder then goes in front of the old PATH, which still supplies sed, stat and tr.
    fs::permissions(fake, fs::perms::owner_all);
    set("PATH", bin_.string() + ":" + saved_["PATH"].value_or("/usr/bin:/bin"));
  }

  // A PATH holding the tools the scripts use, but no scanimage.
  void use_no_scanimage() {
    // The tools are linked one by one because putting /usr/bin on PATH would bring in a scanimage
    // installed there.
    for (const char* tool : {"tr", "sed", "head", "ls", "grep", "timeout", "stat"}) {
      for (const char* dir : {"/usr/bin/", "/bin/"}) {
        const fs::path target = fs::path(dir) / tool;
        if (fs::exists(target)) {
          // Stops at the first folder that has the tool: where /bin and /usr/bin are the same
          // folder, a second link of that name would throw.
          fs::create_symlink(target, bin_ / tool);
          break;
        }
      }
    }
    set("PATH", bin_.string());
  }

  [[nodiscard]] std::string log() const { return read_file(log_); }
  // Shows that the script folder and the page folder were both removed. The log lies outside tmp_
  // and so doesn't count.
  [[nodiscard]] bool tmp_is_empty() const { return fs::is_empty(tmp_); }

  fs::path root_, tmp_, bin_, log_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// What the listing should make of the fake's sources: Flatbed gives the glass, ADF Front the
// feeder and ADF Duplex both sides.
const Scanner kFakeOne{"wia:fake:one", "Acme Model", "This computer", true, true, true};

// Runs the installed scanimage, so it needs SANE with its test backend on the machine.
TEST_F(WiaScripts, SaneTestBackendListsItsDevicesWithFeederAndGlass) {
  use_sane_test_backend();
  auto devices = wia_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().text();
  ASSERT_EQ(devices->size(), 2U);
  EXPECT_EQ((*devices)[0],
            (Scanner{"wia:test:0", "Noname frontend-tester", "This computer", true, false, true}));
  EXPECT_EQ((*devices)[1].id, "wia:test:1");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(WiaScripts, SaneTestBackendScansItsFeederAndOnePageFromTheGlass) {
  use_sane_test_backend();
  const Scanner test0{"wia:test:0", "Noname frontend-tester", "This computer", true, false, true};
  // The id is in upper case on purpose: it has to find test:0 whatever its case.
  auto fed = wia_scan("TEST:0", test0, {Source::feeder, false, false, 150});
  ASSERT_TRUE(fed.has_value()) << fed.error().text();
  EXPECT_EQ(fed->pages.size(), 10U);  // the backend's feeder holds ten sheets
  // Running out of sheets is how a feeder scan normally ends, so it isn't reported as a stop.
  EXPECT_EQ(fed->stopped, std::nullopt);
  for (const auto& page : fed->pages) EXPECT_TRUE(page.starts_with("\xFF\xD8")) << "not a JPEG";

  auto glass = wia_scan("test:0", test0, {Source::glass, false, true, 150});
  ASSERT_TRUE(glass.has_value()) << glass.error().text();
  EXPECT_EQ(glass->pages.size(), 1U);
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(WiaScripts, ListingSkipsNetworkScannersAndReadsSources) {
  use_fake_scanimage();
  auto devices = wia_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().text();
  // The fake lists a third device, escl over http, which must not appear. fake:glass offers no
  // --source and so counts as a glass only.
  EXPECT_EQ(*devices, (std::vector<Scanner>{
                          kFakeOne,
                          {"wia:fake:glass", "Acme Model", "This computer", false, false, true},
                      }));
}

TEST_F(WiaScripts, OptionsBecomeScanimageArguments) {
  use_fake_scanimage();
  struct Case {
    std::string device;
    ScanOptions options;
    std::string want;
  };
  // Each text must appear in the log as one unbroken piece, so the order of the arguments counts.
  // FAKE:ONE reaches scanimage in the spelling SANE listed. From the glass, the wish for both
  // sides is dropped and the batch is one page.
  const Case cases[] = {
      {"FAKE:ONE",
       {Source::feeder, true, true, 1200},
       "[-d] [fake:one] [--format=jpeg] [--resolution] [600] [--source] [ADF Duplex] [--mode] "
       "[Color] [--batch=page%04d.jpg] [--batch-count=200]"},
      {"fake:one",
       {Source::auto_, false, false, 75},
       "[--resolution] [150] [--source] [ADF Front] [--mode] [Gray] [--batch=page%04d.jpg] "
       "[--batch-count=200]"},
      {"fake:one",
       {Source::glass, true, false, 300},
       "[--source] [Flatbed] [--mode] [Gray] [--batch=page%04d.jpg] [--batch-count=1]"},
      // No source option: one page, whatever was asked.
      {"fake:glass",
       {Source::feeder, false, false, 300},
       "[--resolution] [300] [--mode] [Gray] [--batch=page%04d.jpg] [--batch-count=1]"},
  };
  for (const auto& c : cases) {
    // Without this a line logged by an earlier case could satisfy the check.
    fs::remove(log_);
    auto scanned = wia_scan(c.device, kFakeOne, c.options);
    ASSERT_TRUE(scanned.has_value()) << c.device << ": " << scanned.error().text();
    EXPECT_THAT(log(), HasSubstr(c.want)) << c.device;
  }
}

TEST_F(WiaScripts, FeederEndingsAndFailures) {
  use_fake_scanimage();
  struct Case {
    const char* sheets;
    const char* fail_after;  // pages before scanimage fails with fail_rc
    const char* fail_rc;
    std::size_t pages;
    std::optional<std::string> stopped;
    std::optional<ScanError> error;
  };
  // The third column is scanimage's exit status, which is a SANE status: 6 jammed, 9 input/output
  // error, 11 access denied, 3 busy, 8 cover open, 2 cancelled. What it leads to depends on the
  // pages already there: after at least one page the scan succeeds and `stopped` tells why it
  // ended early, while before the first page the same failure is the error. Of 250 sheets, 200 are
  // scanned, which is the batch limit.
  const Case cases[] = {
      {"5", "2", "6", 2, ScanError{K::Jam, {}}.text(), {}},
      {"5", "1", "9", 1, ScanError{K::Offline, {}}.text(), {}},
      {"5",
       "3",
       "11",
       3,
       "Scanning failed: the scanner driver reported SANE_STATUS_ACCESS_DENIED",
       {}},
      {"0", "", "", 0, {}, ScanError{K::NoPaper, {}}},
      {"5", "0", "3", 0, {}, ScanError{K::Busy, {}}},
      {"5", "0", "8", 0, {}, ScanError{K::CoverOpen, {}}},
      {"5", "0", "2", 0, {}, ScanError::other("the scan was cancelled")},
      {"4", "", "", 4, {}, {}},      // the feeder ran empty: the normal end
      {"250", "", "", 200, {}, {}},  // the rest stays in the feeder
  };
  // The three variables are set anew for each case so that none leaks into the next. "none" never
  // equals the fake's page counter, which turns the planned failure off.
  for (const auto& c : cases) {
    set("FAKE_SHEETS", c.sheets);
    set("FAKE_FAIL_AFTER", *c.fail_after != '\0' ? c.fail_after : "none");
    set("FAKE_FAIL_RC", c.fail_rc);
    auto scanned = wia_scan("fake:one", kFakeOne, {Source::feeder, false, false, 300});
    const std::string label = std::string(c.sheets) + " sheets, fail after " + c.fail_after;
    if (c.error) {
      ASSERT_FALSE(scanned.has_value()) << label;
      EXPECT_EQ(scanned.error(), *c.error) << label;
    } else {
      ASSERT_TRUE(scanned.has_value()) << label << ": " << scanned.error().text();
      EXPECT_EQ(scanned->pages.size(), c.pages) << label;
      EXPECT_EQ(scanned->stopped, c.stopped) << label;
      if (!scanned->pages.empty()) {
        // The escape \xD8 ends before the "p" only because that is no hex digit; a text starting
        // with a to f would be swallowed by it.
        EXPECT_EQ(scanned->pages.front(), "\xFF\xD8page 1");
      }
    }
  }
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(WiaScripts, UnknownDevicesNeverReachScanimageOrTheShell) {
  use_fake_scanimage();
  // Besides names SANE doesn't list, these are shell commands, a line break, an option, and a
  // network device that the fake does list. They must all end in the same error.
  for (const std::string id :
       {"", "nosuch", "fake", "fake:one; touch $TMPDIR/planted", "$(touch $TMPDIR/planted)",
        "`touch planted`", "fake:one\nx", "escl:http://10.0.0.9/eSCL", "-f"}) {
    fs::remove(log_);
    auto scanned = wia_scan(id, kFakeOne, {});
    ASSERT_FALSE(scanned.has_value()) << id;
    EXPECT_EQ(scanned.error(), (ScanError{K::UnknownScanner, {}})) << id;
    // A listing call may be logged, but no call that scans.
    EXPECT_THAT(log(), Not(HasSubstr("--batch"))) << id;
  }
  EXPECT_TRUE(tmp_is_empty());
  // A file planted in TMPDIR would fail the check above; this one looks in the test's own working
  // folder.
  EXPECT_FALSE(fs::exists("planted"));
}

TEST_F(WiaScripts, FoldersArePrivateWhileRunningAndGoneAfterwards) {
  use_fake_scanimage();
  ::umask(022);
  // With the umask at 022 a folder made in the ordinary way would get mode 755, so the 700
  // expected below has to be set on purpose.
  auto scanned = wia_scan("fake:one", kFakeOne, {Source::glass, false, false, 300});
  ASSERT_TRUE(scanned.has_value()) << scanned.error().text();
  EXPECT_THAT(log(), HasSubstr("DIRS 700 700 \n"));  // the page folder, then the script folder
  EXPECT_TRUE(tmp_is_empty());
}

// A missing scanimage isn't an error when listing: it reads as no scanners, and a scan then knows
// no such device.
TEST_F(WiaScripts, WithoutScanimageThereAreNoDevices) {
  use_no_scanimage();
  auto devices = wia_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().text();
  EXPECT_TRUE(devices->empty());
  auto scanned = wia_scan("test:0", kFakeOne, {});
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(scanned.error(), (ScanError{K::UnknownScanner, {}}));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(WiaScripts, RunnerHandsPairsOverInheritedOnesAndDrainsBothStreams) {
  set("VANTRY_WIA_COLOR", "inherited");
  // The 300000 bytes on standard error are more than a Linux pipe holds by default, so a runner
  // that left such a pipe unread would hang here. `cat` returns at once only if standard input is
  // empty, and the exit status 3 must not matter.
  auto output = run_wia_script(
      "head -c 300000 /dev/zero | tr '\\0' x >&2\n"
      "printf '%s|%s|%s\\n' \"$VANTRY_WIA_COLOR\" \"$FAKE_LOG\" \"$(cat)\"\n"
      "printf 'bad \\377 byte\\n'\nexit 3\n",
      {{"VANTRY_WIA_COLOR", "1"}});
  ::unsetenv("VANTRY_WIA_COLOR");
  ASSERT_TRUE(output.has_value()) << output.error();
  // The pair's "1" has replaced "inherited", FAKE_LOG came through untouched, nothing was read
  // from standard input, and the byte 0xFF became U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(*output, "1|" + log_.string() + "|\nbad \xEF\xBF\xBD byte\n");
  EXPECT_TRUE(tmp_is_empty());

  set("TMPDIR", (root_ / "missing").string());
  auto failed = run_wia_script("echo hi", {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), HasSubstr("could not make a temporary folder"));
  auto scan_failed = wia_scan("fake:one", kFakeOne, {});
  ASSERT_FALSE(scan_failed.has_value());
  EXPECT_EQ(scan_failed.error().kind, K::Other);
}

}  // namespace
}  // namespace fin_scanner
