/*
 * Runs whole scans against a scripted scanner on the loopback address and checks both the result
 * and the exact requests that reached it. A test sets the capabilities, the status document and
 * the answers to job and page requests before calling scan; the expected order is capabilities,
 * job creation, page fetches, then a DELETE if the job is still open and a status query if
 * something went wrong. Pauses go to a fake clock, so their number and length can be asserted. The
 * last tests cover base addresses, proxy variables, TLS and an unreachable status.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "fin_core/test_folder.h"
#include "fin_scanner/escl.h"
#include "fin_scanner/testing/escl_test_scanner.h"

namespace fin_scanner::escl {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::EsclTestScanner;
using Kind = ScanError::Kind;
using Lines = std::vector<std::string>;

// Names no Adf element, so scans that use it must go to the glass even when the feeder is asked
// for.
constexpr const char* kGlassCaps =
    "<?xml version=\"1.0\"?><scan:ScannerCapabilities><scan:Platen><scan:PlatenInputCaps>"
    "<scan:MaxWidth>2550</scan:MaxWidth><scan:MaxHeight>3508</scan:MaxHeight>"
    "<scan:SettingProfiles><scan:SettingProfile><scan:DocumentFormats>"
    "<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat></scan:DocumentFormats>"
    "<scan:SupportedResolutions><scan:DiscreteResolutions><scan:DiscreteResolution>"
    "<scan:XResolution>300</scan:XResolution><scan:YResolution>300</scan:YResolution>"
    "</scan:DiscreteResolution></scan:DiscreteResolutions></scan:SupportedResolutions>"
    "</scan:SettingProfile></scan:SettingProfiles></scan:PlatenInputCaps></scan:Platen>"
    "</scan:ScannerCapabilities>";

// The Adf element makes the feeder usable and the empty AdfDuplexInputCaps is enough to allow
// duplex.
constexpr const char* kFeederCaps =
    "<scan:ScannerCapabilities><scan:Platen><scan:XResolution>300</scan:XResolution>"
    "</scan:Platen><scan:Adf><scan:AdfSimplexInputCaps><scan:XResolution>300</scan:XResolution>"
    "</scan:AdfSimplexInputCaps><scan:AdfDuplexInputCaps/></scan:Adf>"
    "<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat></scan:ScannerCapabilities>";

// Shared by glass-only and feeder tests alike, so what differs between them comes from the
// capabilities document. The address is passed to scan separately.
const Scanner kScanner{"escl:x", "Test", "Network", true, true, true};

// Pauses move a fake clock, so the retry windows take no real time.
struct FakeClock {
  // Moves only when a pause is asked for; time spent on real requests doesn't count towards a
  // window.
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> pauses;

  // The lambdas hold a pointer to this clock, so it must outlive the Timing and stay where it is.
  // Windows, pauses and request limits keep their defaults, and the counts asserted below depend
  // on them.
  Timing timing() {
    Timing t;
    t.now = [this] { return now; };
    t.sleep = [this](std::chrono::milliseconds d) {
      pauses.push_back(d);
      now += d;
    };
    return t;
  }
};

// Each test gets its own server and clock. Tests that loop over cases make a fresh EsclTestScanner
// per case instead, so that one case's requests don't show up in the next one's log.
struct Flow : ::testing::Test {
  EsclTestScanner scanner;
  FakeClock clock;

  std::expected<ScannedPages, ScanError> run(ScanOptions options, std::string path = "/eSCL") {
    return scan(scanner.origin() + path, kScanner, options, clock.timing());
  }
  // The body of the first POST, or an empty string if no job was asked for.
  std::string settings_sent() const {
    for (const auto& r : scanner.requests()) {
      if (r.method == "POST") return r.body;
    }
    return {};
  }
  // Compares whole request lines, method and path together, so a longer path with the same start
  // isn't counted.
  std::size_t count(std::string_view line) const {
    const auto lines = scanner.request_lines();
    return static_cast<std::size_t>(std::ranges::count(lines, std::string(line)));
  }
};

// The fields after the source are duplex, colour and resolution.
const ScanOptions kGlass{Source::glass, false, true, 300};
const ScanOptions kFeeder{Source::feeder, false, true, 300};

ScanError error(Kind kind) {
  return {kind, {}};
}

// A relative location is resolved below the base path, so ScanJobs/7/ becomes /eSCL/ScanJobs/7.
// Trailing slashes are dropped from base and job alike; otherwise the paths built from them would
// hold double slashes.
TEST_F(Flow, TrailingSlashesAndTheThreeLocationForms) {
  const struct {
    std::string location;  // "{o}" stands for the server's origin
    std::string job_path;
  } cases[] = {
      {"/eSCL/ScanJobs/7", "/eSCL/ScanJobs/7"},
      {"ScanJobs/7/", "/eSCL/ScanJobs/7"},
      {"{o}/jobs/9//", "/jobs/9"},
  };
  for (const auto& c : cases) {
    EsclTestScanner s;
    s.capabilities = kGlassCaps;
    auto location = c.location;
    if (location.starts_with("{o}")) location = s.origin() + location.substr(3);
    s.jobs = {{201, {}, location}};
    s.pages = {{200, "JPEG-1"}};
    const auto result = scan(s.origin() + "/eSCL//", kScanner, kGlass, clock.timing());
    ASSERT_TRUE(result) << c.location;
    EXPECT_EQ(result->pages, Lines{"JPEG-1"});
    EXPECT_EQ(result->stopped, std::nullopt);
    // The glass gives one page, so a single NextDocument is sent. No answer has told the client
    // that the job is over, hence the DELETE.
    EXPECT_EQ(s.request_lines(),
              (Lines{"GET /eSCL/ScannerCapabilities", "POST /eSCL/ScanJobs",
                     "GET " + c.job_path + "/NextDocument", "DELETE " + c.job_path}))
        << c.location;
    // Index 1 is the POST; the capabilities request comes first.
    const auto post = s.requests()[1];
    const auto type = std::ranges::find(post.headers, std::string("Content-Type"),
                                        [](const auto& h) { return h.first; });
    ASSERT_NE(type, post.headers.end());
    EXPECT_EQ(type->second, "text/xml");
    EXPECT_EQ(post.body,
              scan_settings_xml(parse_capabilities(kGlassCaps), false, false, true, 300));
  }
}

TEST_F(Flow, MissingLocationIsNoJob) {
  scanner.capabilities = kGlassCaps;
  scanner.jobs = {{201, {}, std::nullopt}};
  EXPECT_EQ(run(kGlass), std::unexpected(ScanError::other("the scanner didn't start a job")));
}

TEST_F(Flow, AJobAtAnotherSchemeHostOrPortIsRefusedUnvisited) {
  const std::string port = scanner.origin().substr(scanner.origin().rfind(':') + 1);
  for (const std::string& location : std::vector<std::string>{
           "https://127.0.0.1:" + port + "/eSCL/ScanJobs/7", "http://127.0.0.2:" + port + "/jobs/7",
           "http://127.0.0.1:1/jobs/7", "http://me@127.0.0.1:" + port + "/jobs/7"}) {
    EsclTestScanner s;
    s.capabilities = kGlassCaps;
    s.jobs = {{201, {}, location}};
    s.pages = {{200, "JPEG-1"}};
    const auto result = scan(s.origin() + "/eSCL", kScanner, kGlass, clock.timing());
    EXPECT_EQ(result,
              std::unexpected(ScanError::other("the scanner pointed its job at another address")))
        << location;
    // The refusal comes before the job is used: neither a page request nor a DELETE follows the
    // POST.
    EXPECT_EQ(s.request_lines(), (Lines{"GET /eSCL/ScannerCapabilities", "POST /eSCL/ScanJobs"}))
        << location;
  }
  // The scanner's own origin written differently is its own.
  EsclTestScanner s;
  s.capabilities = kGlassCaps;
  s.jobs = {{201, {}, "HTTP://127.0.0.1:" + port + "/jobs/9"}};
  s.pages = {{200, "JPEG-1"}};
  EXPECT_TRUE(scan(s.origin() + "/eSCL", kScanner, kGlass, clock.timing()).has_value());
}

TEST_F(Flow, RepliesOverTheirLimitAreRefused) {
  // A capabilities document over 1 MB.
  scanner.capabilities = std::string(kGlassCaps) + std::string(kDocumentLimit, ' ');
  // Too large a document is reported as such and not as Offline, unlike other failures to get the
  // capabilities.
  EXPECT_EQ(run(kGlass), std::unexpected(ScanError::other(std::string(kTooLargeMessage))));
  EXPECT_EQ(scanner.request_lines(), Lines{"GET /eSCL/ScannerCapabilities"});

  // Within the limit it reads; a page body is cut off at the limit the call gives.
  scanner.capabilities = kGlassCaps;
  auto client = http_client(5s).value();
  // The limit is inclusive: a body of exactly that many bytes is kept whole.
  const auto whole =
      client.send(HttpClient::Method::get, scanner.origin() + "/eSCL/ScannerCapabilities", {}, {},
                  std::string(kGlassCaps).size());
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->body, kGlassCaps);
  EXPECT_EQ(whole->body_error, std::nullopt);
  // One byte less and the body is dropped entirely, not truncated. The call still returns a
  // Response, so a caller has to look at body_error before using the body.
  const auto cut =
      client.send(HttpClient::Method::get, scanner.origin() + "/eSCL/ScannerCapabilities", {}, {},
                  std::string(kGlassCaps).size() - 1);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->body, "");
  EXPECT_EQ(cut->body_error, std::string(kTooLargeMessage));
}

// The ask is clamped to 150..600 first, then matched. 1200 becomes 600; 100 becomes 150 and so
// picks 200, although 100 is offered; 300 lies above both 75 and 100, so the highest, 100, is
// sent. With nothing offered the ask goes out as it is.
TEST(FlowChoices, ResolutionSentIsTheNearestOfferedAtOrAboveTheClampedAsk) {
  const struct {
    std::string resolutions;
    std::uint32_t asked;
    std::uint32_t sent;
  } cases[] = {
      {"600 75 300 150 300", 1200, 600},
      {"100 200 300", 100, 200},
      {"75 100", 300, 100},
      {"", 400, 400},
  };
  FakeClock clock;
  for (const auto& c : cases) {
    EsclTestScanner s;
    std::string caps;
    // Splits the list at spaces. For the last number find returns npos, which min turns into the
    // string's size, and end + 1 then ends the loop. With 75 100 the pieces start at 0 and 3, and
    // the loop stops at 7.
    for (std::size_t at = 0; at < c.resolutions.size();) {
      const auto end = std::min(c.resolutions.find(' ', at), c.resolutions.size());
      caps += "<scan:XResolution>" + c.resolutions.substr(at, end - at) + "</scan:XResolution>";
      at = end + 1;
    }
    s.capabilities = caps;
    s.jobs = {{201, {}, "/eSCL/ScanJobs/1"}};
    s.pages = {{200, "page"}};
    ASSERT_TRUE(scan(s.origin() + "/eSCL", kScanner, {Source::glass, false, false, c.asked},
                     clock.timing()));
    const auto body = s.requests().at(1).body;
    const auto line = "<scan:XResolution>" + std::to_string(c.sent) + "</scan:XResolution>";
    EXPECT_NE(body.find(line), std::string::npos) << c.resolutions << " / " << c.asked;
  }
}

TEST_F(Flow, FeederAskedOfAScannerWithoutOneScansOnePageFromTheGlass) {
  scanner.capabilities = kGlassCaps;
  scanner.jobs = {{201, {}, "/eSCL/ScanJobs/1"}};
  // The second page is there to be left alone: a scan from the glass stops after one, even though
  // the caller asked for the feeder.
  scanner.pages = {{200, "one"}, {200, "two"}};
  const auto result = run({Source::feeder, true, true, 300});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pages, Lines{"one"});
  const auto xml = settings_sent();
  EXPECT_NE(xml.find("<pwg:InputSource>Platen</pwg:InputSource>"), std::string::npos);
  EXPECT_EQ(xml.find("Duplex"), std::string::npos);
  EXPECT_EQ(count("DELETE /eSCL/ScanJobs/1"), 1u);
}

// The 205 scripted pairs exceed the cap of 200, so the last five stay unread. Each page costs two
// requests, one empty and one full, which makes 400. At 500 ms per empty answer the pauses would
// add up to 100 s, so a single 30 s page window can't span the whole job.
TEST_F(Flow, FeederStopsAtTwoHundredPagesNotCountingEmptyAnswers) {
  scanner.capabilities = kFeederCaps;
  scanner.jobs = {{201, {}, "/eSCL/ScanJobs/1"}};
  for (int i = 0; i < 205; ++i) {
    scanner.pages.push_back({200, ""});
    scanner.pages.push_back({200, "page " + std::to_string(i)});
  }
  const auto result = run({Source::feeder, true, false, 300});
  ASSERT_TRUE(result);
  ASSERT_EQ(result->pages.size(), 200u);
  EXPECT_EQ(result->pages.back(), "page 199");
  EXPECT_EQ(count("GET /eSCL/ScanJobs/1/NextDocument"), 400u);
  EXPECT_EQ(scanner.request_lines().back(), "DELETE /eSCL/ScanJobs/1");
  EXPECT_NE(settings_sent().find("<scan:Duplex>true</scan:Duplex>"), std::string::npos);
}

TEST_F(Flow, EmptyFeederAnswersForEverEndWithinThePageWindow) {
  scanner.capabilities = kFeederCaps;
  scanner.jobs = {{201, {}, "/eSCL/ScanJobs/1"}};
  // The last scripted answer repeats, so the scanner goes on sending empty bodies for as long as
  // it is asked.
  scanner.pages = {{200, "page"}, {200, ""}};
  const auto result = run(kFeeder);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pages, Lines{"page"});
  // 30 s of window divided by 500 ms per pause gives 60. Running out of time after a page still
  // counts as success.
  EXPECT_EQ(clock.pauses.size(), 60u);
  EXPECT_TRUE(std::ranges::all_of(clock.pauses, [](auto d) { return d == 500ms; }));
  EXPECT_EQ(scanner.request_lines().back(), "DELETE /eSCL/ScanJobs/1");
}

// With pages in hand, a failure becomes the stopped text of a successful result. A status that
// names no problem, such as Idle, falls back to Jam; an empty feeder is reported as NoPaper.
TEST(FlowStops, UnexpectedStatusAfterPagesKeepsThemWithTheReportedReason) {
  const struct {
    std::string status;
    Kind reason;
  } cases[] = {
      {"<pwg:State>Idle</pwg:State>", Kind::Jam},
      {"<scan:AdfState>ScannerAdfEmpty</scan:AdfState>", Kind::NoPaper},
  };
  FakeClock clock;
  for (const auto& c : cases) {
    EsclTestScanner s;
    s.capabilities = kFeederCaps;
    s.status_document = c.status;
    s.jobs = {{201, {}, "/eSCL/ScanJobs/1"}};
    s.pages = {{200, "1"}, {200, "2"}, {200, "3"}, {500, ""}};
    const auto result = scan(s.origin() + "/eSCL", kScanner, kFeeder, clock.timing());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pages, (Lines{"1", "2", "3"}));
    EXPECT_EQ(result->stopped, error(c.reason).text());
    const auto lines = s.request_lines();
    // The job is deleted before the status is asked for.
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
              (Lines{"DELETE /eSCL/ScanJobs/1", "GET /eSCL/ScannerStatus"}));
  }
}

// Without pages the outcome is an error, and a problem the scanner reports wins over the HTTP
// code. An AdfState of ScannerAdfJam also wins over a State of Processing, which alone means Busy.
// With nothing reported, the source decides: a 404 page or a 409 job means NoPaper for the feeder,
// but a general message for the glass.
TEST(FlowStops, EndingsWithoutPages) {
  const struct {
    const char* caps;
    ScanOptions options;
    std::vector<Answer> jobs;
    std::vector<Answer> pages;
    std::string status;
    ScanError want;
    // False where no job was created, or where 404 or 410 said that it is already gone; a job that
    // ended in 500 or an empty page must still be deleted.
    bool deleted;
  } cases[] = {
      {kFeederCaps, kFeeder, {{201, {}, "/j"}}, {{404, ""}}, "", error(Kind::NoPaper), false},
      {kGlassCaps,
       kGlass,
       {{201, {}, "/j"}},
       {{410, ""}},
       "",
       ScanError::other("no pages came back"),
       false},
      {kGlassCaps,
       kGlass,
       {{201, {}, "/j"}},
       {{200, ""}},
       "",
       ScanError::other("no pages came back"),
       true},
      {kGlassCaps,
       kGlass,
       {{201, {}, "/j"}},
       {{404, ""}},
       "<scan:AdfState>ScannerAdfHatchOpen</scan:AdfState>",
       error(Kind::CoverOpen),
       false},
      {kGlassCaps,
       kGlass,
       {{201, {}, "/j"}},
       {{500, ""}},
       "",
       ScanError::other("the scanner stopped (500)"),
       true},
      {kGlassCaps,
       kGlass,
       {{201, {}, "/j"}},
       {{500, ""}},
       "<pwg:State>Processing</pwg:State><scan:AdfState>ScannerAdfJam</scan:AdfState>",
       error(Kind::Jam),
       true},
      {kGlassCaps,
       kGlass,
       {{201, {}, "/j"}},
       {{500, ""}},
       "<pwg:State>Processing</pwg:State>",
       error(Kind::Busy),
       true},
      {kGlassCaps,
       kGlass,
       {{409, ""}},
       {},
       "",
       ScanError::other("the scanner refused the job (409)"),
       false},
      {kFeederCaps, kFeeder, {{409, ""}}, {}, "", error(Kind::NoPaper), false},
      {kFeederCaps,
       kFeeder,
       {{400, ""}},
       {},
       "<scan:AdfState>ScannerAdfJam</scan:AdfState>",
       error(Kind::Jam),
       false},
  };
  FakeClock clock;
  for (const auto& c : cases) {
    EsclTestScanner s;
    s.capabilities = c.caps;
    s.status_document = c.status;
    s.jobs = c.jobs;
    s.pages = c.pages;
    const auto result = scan(s.origin() + "/eSCL", kScanner, c.options, clock.timing());
    ASSERT_FALSE(result) << c.want.text();
    EXPECT_EQ(result.error(), c.want);
    EXPECT_EQ(std::ranges::count(s.request_lines(), std::string("DELETE /j")), c.deleted ? 1 : 0)
        << c.want.text();
  }
}

TEST_F(Flow, BusyForEverOnCreationRetriesEverySecondForThirtySeconds) {
  scanner.capabilities = kGlassCaps;
  scanner.jobs = {{503, ""}};
  EXPECT_EQ(run(kGlass), std::unexpected(error(Kind::Busy)));
  // One attempt at 0 s and one after each of the 30 pauses, the last at 30 s: 31 in all.
  EXPECT_EQ(count("POST /eSCL/ScanJobs"), 31u);
  EXPECT_EQ(clock.pauses, std::vector<std::chrono::milliseconds>(30, 1000ms));
  EXPECT_EQ(scanner.request_lines().back(), "GET /eSCL/ScannerStatus");
}

// A 503 on a page is a reason to wait, not to stop: two of them cost two page pauses, and the
// third request gets the page.
TEST_F(Flow, BusyPagesAreRetriedUntilOneArrives) {
  scanner.capabilities = kGlassCaps;
  scanner.jobs = {{201, {}, "/j"}};
  scanner.pages = {{503, ""}, {503, ""}, {200, "late"}};
  const auto result = run(kGlass);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pages, Lines{"late"});
  EXPECT_EQ(clock.pauses, (std::vector<std::chrono::milliseconds>{500ms, 500ms}));
}

// After at least one page, 410 is the normal end: stopped stays unset, and there is neither a job
// to delete nor a problem to ask about.
TEST_F(Flow, PagesEndingWithNoMorePagesAreNotDeleted) {
  scanner.capabilities = kFeederCaps;
  scanner.jobs = {{201, {}, "/j"}};
  scanner.pages = {{200, "1"}, {200, "2"}, {410, ""}};
  const auto result = run(kFeeder);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pages, (Lines{"1", "2"}));
  EXPECT_EQ(result->stopped, std::nullopt);
  EXPECT_EQ(count("DELETE /j"), 0u);
  EXPECT_EQ(count("GET /eSCL/ScannerStatus"), 0u);
}

TEST_F(Flow, AJobOnAClosedPortElsewhereIsNeitherAskedNorDeleted) {
  scanner.capabilities = kGlassCaps;
  // A port with no listener: had the job address been contacted, the error would have come from
  // the failed connection instead of the address check.
  const auto dead =
      "http://127.0.0.1:" + std::to_string(vantry_testing::LoopbackServer::closed_port());
  scanner.jobs = {{201, {}, dead + "/j"}};
  EXPECT_EQ(run(kGlass),
            std::unexpected(ScanError::other("the scanner pointed its job at another address")));
  EXPECT_EQ(scanner.request_lines(),
            (Lines{"GET /eSCL/ScannerCapabilities", "POST /eSCL/ScanJobs"}));
}

TEST_F(Flow, UnreadablePageBodyKeepsThePagesAlreadyScanned) {
  scanner.capabilities = kFeederCaps;
  scanner.jobs = {{201, {}, "/j"}};
  // The final true makes the server break off the body, so the status and headers arrive but the
  // page can't be read whole.
  scanner.pages = {{200, "1"}, {200, "2"}, {200, std::string(100'000, 'x'), {}, true}};
  const auto result = run(kFeeder);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pages, (Lines{"1", "2"}));
  ASSERT_TRUE(result->stopped);
  EXPECT_TRUE(result->stopped->starts_with("Scanning failed: ")) << *result->stopped;
  // Some cause must follow the prefix, whose own length is the lower bound.
  EXPECT_GT(result->stopped->size(), std::string_view("Scanning failed: ").size());
  EXPECT_EQ(count("DELETE /j"), 0u);
}

// The same failure with no earlier page has nothing to keep, so it becomes the error itself, with
// the cause in detail. No DELETE is sent here either.
TEST_F(Flow, UnreadableFirstPageBodyIsOther) {
  scanner.capabilities = kGlassCaps;
  scanner.jobs = {{201, {}, "/j"}};
  scanner.pages = {{200, std::string(100'000, 'x'), {}, true}};
  const auto result = run(kGlass);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::Other);
  EXPECT_FALSE(result.error().detail.empty());
  EXPECT_EQ(count("DELETE /j"), 0u);
}

TEST_F(Flow, CapabilitiesThatFailAreOfflineWithoutAskingTheStatus) {
  scanner.capabilities = kGlassCaps;
  scanner.capabilities_status = 500;
  EXPECT_EQ(run(kGlass), std::unexpected(error(Kind::Offline)));
  // The scan ends at the first request: no status query and no job.
  EXPECT_EQ(scanner.request_lines(), Lines{"GET /eSCL/ScannerCapabilities"});
}

// Schemes other than http and https, an address with no scheme and a port nobody listens on must
// all end as the same Offline error.
TEST(FlowAddresses, OnlyReachableHttpAndHttpsBasesGetAnswers) {
  FakeClock clock;
  const auto dead =
      "http://127.0.0.1:" + std::to_string(vantry_testing::LoopbackServer::closed_port());
  for (const std::string& base :
       {std::string("file:///etc/passwd"), std::string("dict://127.0.0.1:1/x"),
        std::string("127.0.0.1/eSCL"), dead + "/eSCL"}) {
    EXPECT_EQ(scan(base, kScanner, kGlass, clock.timing()), std::unexpected(error(Kind::Offline)))
        << base;
  }
}

// Sets a variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, since the pointer from getenv may no longer be
    // valid after the variable changes.
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was unset is removed again and not left behind as an empty one.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Just the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(Flow, ProxyVariablesAreNotUsed) {
  const auto dead =
      "http://127.0.0.1:" + std::to_string(vantry_testing::LoopbackServer::closed_port());
  // The proxy address has no listener, so a request sent through it would fail. Getting the page
  // shows that the client connected directly.
  ScopedEnv a("http_proxy", dead), b("HTTPS_PROXY", dead), c("ALL_PROXY", dead), d("no_proxy", "");
  scanner.capabilities = kGlassCaps;
  scanner.jobs = {{201, {}, "/j"}};
  scanner.pages = {{200, "page"}};
  const auto result = run(kGlass);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pages, Lines{"page"});
}

TEST(FlowTls, SelfSignedScannerIsAccepted) {
  fin_core::testing::TestFolder folder;
  const auto tls = vantry_testing::make_loopback_certificate(folder.path());
  ASSERT_TRUE(tls);
  EsclTestScanner s(*tls);
  // Guards the test itself: over plain http the scan would succeed without a certificate being
  // involved.
  ASSERT_TRUE(s.origin().starts_with("https://"));
  s.capabilities = kGlassCaps;
  s.jobs = {{201, {}, "/eSCL/ScanJobs/3"}};
  s.pages = {{200, "secure page"}};
  FakeClock clock;
  const auto result = scan(s.origin() + "/eSCL", kScanner, kGlass, clock.timing());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pages, Lines{"secure page"});
}

// A failed status request gives no value instead of an error, which lets a caller fall back to the
// reason it already has.
TEST(ScannerStatus, UnreachableStatusReportsNothing) {
  auto client = http_client(5s);
  ASSERT_TRUE(client);
  const auto dead =
      "http://127.0.0.1:" + std::to_string(vantry_testing::LoopbackServer::closed_port());
  EXPECT_EQ(scanner_status(*client, dead), std::nullopt);
}

}  // namespace
}  // namespace fin_scanner::escl
