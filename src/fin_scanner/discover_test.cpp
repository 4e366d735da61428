/*
 * Checks discovery from its string helpers up to whole runs. Tables of cases fix the rules for
 * URLs, TXT values, instance names and merging on services built by hand. FakeBrowser then stands
 * in for the querier and logs the calls, which shows their order and what happens when a type is
 * refused. The last test lets the real querier talk to a responder on loopback, so packets,
 * resolving and merging run together.
 */
#include "fin_scanner/discover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fin_scanner/testing/fake_responder.h"

namespace fin_scanner::discover {
namespace {

using mdns::ResolvedService;
using mdns::TxtProperty;

// The fixed instance "Scanner" is the name expected wherever a case has no usable "ty"; with no
// uuid set, the host and this instance form the merging key.
FoundService service(std::string host, std::uint16_t port, bool tls,
                     std::optional<std::string> rs = std::nullopt) {
  FoundService s;
  s.instance = "Scanner";
  s.host = std::move(host);
  s.port = port;
  s.tls = tls;
  s.rs = std::move(rs);
  return s;
}

TEST(BaseUrl, SchemePortAndPath) {
  // An "rs" of "" or "/" gives the bare origin, while none gives "eSCL". Ports 443 over HTTP and
  // 80 over HTTPS are not the scheme's default and have to appear.
  const struct {
    FoundService found;
    const char* url;
  } cases[] = {
      {service("10.0.0.9", 8080, false, "/eSCL/"), "http://10.0.0.9:8080/eSCL"},
      {service("10.0.0.9", 80, false, ""), "http://10.0.0.9"},
      {service("10.0.0.9", 80, false, "/"), "http://10.0.0.9"},
      {service("10.0.0.9", 80, false), "http://10.0.0.9/eSCL"},
      {service("10.0.0.9", 80, false, "//scan//v2//"), "http://10.0.0.9/scan//v2"},
      {service("printer.local", 443, true), "https://printer.local/eSCL"},
      {service("printer.local", 443, false), "http://printer.local:443/eSCL"},
      {service("printer.local", 80, true), "https://printer.local:80/eSCL"},
      {service("fe80::1", 8443, true), "https://[fe80::1]:8443/eSCL"},
  };
  for (const auto& c : cases) EXPECT_EQ(base_url(c.found), c.url);
}

TEST(TxtValues, KeysIgnoreCaseAndTheFirstWins) {
  // The no-value, bad-byte and empty properties all read as "", which differs from the none of the
  // absent "note". "Rs" stands before "rs", so its "/eSCL" wins.
  const std::vector<TxtProperty> txt = {
      {"Rs", "/eSCL"},         {"rs", "/other"}, {"duplex", std::nullopt},
      {"ty", "bad \xff byte"}, {"UUID", ""},     {"is", "platen"}};
  EXPECT_EQ(txt_value(txt, "rs"), "/eSCL");
  EXPECT_EQ(txt_value(txt, "duplex"), "");
  EXPECT_EQ(txt_value(txt, "ty"), "");
  EXPECT_EQ(txt_value(txt, "uuid"), "");
  EXPECT_EQ(txt_value(txt, "IS"), "platen");
  EXPECT_EQ(txt_value(txt, "note"), std::nullopt);
}

TEST(InstanceNames, EscapesAndTheTypeEnding) {
  // A backslash is dropped only before a dot or another backslash, so "Back\x" and a backslash at
  // the very end stay. In the "Foo" case the escaped type is part of the first label and is cut
  // off after unescaping.
  const struct {
    const char* full_name;
    const char* instance;
  } cases[] = {
      {"Office Scanner._uscan._tcp.local.", "Office Scanner"},
      {"Office\\.Scan._uscan._tcp.local.", "Office.Scan"},
      {"A\\\\B._uscan._tcp.local.", "A\\B"},
      {"Back\\x._uscan._tcp.local.", "Back\\x"},
      {"Ends\\", "Ends\\"},
      {"Foo\\._uscan\\._tcp\\.local\\.._uscan._tcp.local.", "Foo"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(instance_name(c.full_name, kHttpType), c.instance);
}

TEST(ResolvedServices, ReadIntoFoundServices) {
  ResolvedService r{"Den\\.Scan._uscans._tcp.local.",
                    "den.local..",
                    {{10, 0, 0, 10}, {10, 0, 0, 9}, {192, 168, 0, 1}},
                    443,
                    {{"ty", "Den Scanner"}, {"uuid", "ABC"}, {"is", "adf"}, {"duplex", "T"}}};
  FoundService want;
  want.instance = "Den.Scan";
  want.host = "10.0.0.9";
  want.port = 443;
  want.tls = true;
  want.ty = "Den Scanner";
  want.uuid = "ABC";
  want.is = "adf";
  want.duplex = "T";
  EXPECT_EQ(read_service(r, kHttpsType), want);

  // Only IPv6 addresses came: reached by its host name, when that is a valid DNS name.
  r.ipv4.clear();
  EXPECT_EQ(read_service(r, kHttpsType)->host, "den.local");
  // The browsed type decides on TLS; the service's own name still says "_uscans".
  EXPECT_FALSE(read_service(r, kHttpType)->tls);
  // Trailing dots are removed before the check, so "den..local." fails for its empty inner label
  // and not for its ending. The others fail for a foreign character, a leading hyphen, a label of
  // 64 characters or an empty name.
  for (const std::string& bad : std::vector<std::string>{
           "evil.com/x?", "den@evil.local.", "den local.", "-den.local.", "den..local.",
           std::string(64, 'a') + ".local.", "[::1]:80.local.", ""}) {
    r.host_name = bad;
    EXPECT_EQ(read_service(r, kHttpsType), std::nullopt) << bad;
  }
  r.host_name = std::string(63, 'a') + ".my-scanner-2.local.";
  EXPECT_TRUE(read_service(r, kHttpsType).has_value());
}

FoundService device(std::string host, std::uint16_t port, bool tls, std::optional<std::string> uuid,
                    std::string instance = "Scanner") {
  FoundService s = service(std::move(host), port, tls);
  s.uuid = std::move(uuid);
  s.instance = std::move(instance);
  return s;
}

std::vector<std::string> ids(const std::vector<Scanner>& scanners) {
  std::vector<std::string> out;
  for (const Scanner& s : scanners) out.push_back(s.id);
  return out;
}

TEST(Merging, OneScannerPerDevice) {
  using Ids = std::vector<std::string>;
  // "ABC-é" and "abc-É" must meet in one key, which takes lower-casing beyond ASCII. In the last
  // case the keys are "b", "b-" and "a", so the hosts come out as 7, 5, 6. Without a uuid the port
  // is not part of the key, and the first HTTP service stays.
  const struct {
    const char* what;
    std::vector<FoundService> found;
    Ids want;
  } cases[] = {
      {"HTTP, then HTTPS of one uuid",
       {device("10.0.0.5", 80, false, "u1"), device("10.0.0.5", 443, true, "u1")},
       {"escl:http://10.0.0.5/eSCL"}},
      {"HTTPS, then HTTP of one uuid",
       {device("10.0.0.5", 443, true, "u1"), device("10.0.0.5", 80, false, "u1")},
       {"escl:http://10.0.0.5/eSCL"}},
      {"two HTTPS with the uuid in other cases: the later",
       {device("10.0.0.5", 443, true, "ABC-é"), device("10.0.0.6", 443, true, "abc-É")},
       {"escl:https://10.0.0.6/eSCL"}},
      {"no uuid: one host and instance merge",
       {device("10.0.0.5", 80, false, std::nullopt), device("10.0.0.5", 8080, false, std::nullopt)},
       {"escl:http://10.0.0.5/eSCL"}},
      {"no uuid: one instance on two hosts",
       {device("10.0.0.6", 80, false, std::nullopt), device("10.0.0.5", 80, false, std::nullopt)},
       {"escl:http://10.0.0.5/eSCL", "escl:http://10.0.0.6/eSCL"}},
      {"empty uuids are one key",
       {device("10.0.0.5", 80, false, ""), device("10.0.0.6", 80, false, "", "Other")},
       {"escl:http://10.0.0.5/eSCL"}},
      {"keys in byte order",
       {device("10.0.0.5", 80, false, "b"), device("10.0.0.6", 80, false, "B-"),
        device("10.0.0.7", 80, false, "a")},
       {"escl:http://10.0.0.7/eSCL", "escl:http://10.0.0.5/eSCL", "escl:http://10.0.0.6/eSCL"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(scanners_of(c.found)), c.want) << c.what;
}

TEST(Merging, TheScannerOfAService) {
  // `want` leaves its id empty here; the loop fills in the one id that all cases share.
  struct Case {
    std::optional<std::string> is, duplex, ty;
    Scanner want;
  };
  // The three flags are feeder, duplex and glass. "true" is not "T" and gives no duplex, and "T"
  // without a feeder gives none either.
  const Case cases[] = {
      {"Platen,ADF", "T", "Office HP", {"", "Office HP", "Network", true, true, true}},
      {"adf", "t", std::nullopt, {"", "Scanner", "Network", true, true, false}},
      {std::nullopt, "T", "   ", {"", "Scanner", "Network", false, false, true}},
      {"", std::nullopt, "", {"", "Scanner", "Network", false, false, true}},
      {"feeder", "true", " HP ", {"", " HP ", "Network", true, false, false}},
      {"platen", "T", std::nullopt, {"", "Scanner", "Network", false, false, true}},
  };
  for (const Case& c : cases) {
    FoundService s = service("10.0.0.9", 80, false);
    s.is = c.is;
    s.duplex = c.duplex;
    s.ty = c.ty;
    Scanner want = c.want;
    want.id = "escl:http://10.0.0.9/eSCL";
    EXPECT_EQ(scanners_of({s}), std::vector<Scanner>{want}) << c.is.value_or("(no is)");
  }
}

// A browser whose receivers hold what the test put there; every call is written down.
struct BrowserLog {
  std::vector<std::string> calls;
  std::map<std::string, std::shared_ptr<mdns::Receiver>> receivers;
  // Types whose browse() fails; the attempt is logged all the same.
  std::set<std::string> refused;
};

// discover() destroys its browser before it returns, so the calls go to a log the test owns, which
// must outlive the browser.
class FakeBrowser final : public mdns::MdnsBrowser {
 public:
  explicit FakeBrowser(BrowserLog& log) : log_(log) {}
  std::expected<std::shared_ptr<mdns::Receiver>, std::string> browse(
      std::string_view type) override {
    log_.calls.push_back("browse " + std::string(type));
    if (log_.refused.contains(std::string(type))) return std::unexpected(std::string("no"));
    auto& receiver = log_.receivers[std::string(type)];
    if (!receiver) receiver = std::make_shared<mdns::Receiver>();
    return receiver;
  }
  std::expected<void, std::string> stop_browse(std::string_view type) override {
    log_.calls.push_back("stop " + std::string(type));
    // The error has no effect on discover(), which goes on to the next stop and to shutdown
    // regardless.
    return std::unexpected(std::string("ignored"));
  }
  std::expected<void, std::string> shutdown() override {
    log_.calls.push_back("shutdown");
    return std::unexpected(std::string("ignored"));
  }

 private:
  BrowserLog& log_;
};

BrowserStart fake(BrowserLog& log) {
  return [&log]() -> std::expected<std::unique_ptr<mdns::MdnsBrowser>, std::string> {
    return std::make_unique<FakeBrowser>(log);
  };
}

// The ServiceFound ahead of the resolved event has to be passed over by discover(). Its name is
// taken before `service` is moved from.
std::shared_ptr<mdns::Receiver> holding(ResolvedService service) {
  auto r = std::make_shared<mdns::Receiver>();
  r->push(mdns::ServiceFound{"", service.full_name});
  r->push(mdns::ServiceResolved{std::move(service)});
  return r;
}

const ResolvedService kOffice{
    "Office._uscan._tcp.local.", "office.local.", {{10, 0, 0, 2}}, 80, {}};

TEST(Discovery, StepsOnTheBrowser) {
  BrowserLog log;
  log.receivers[std::string(kHttpType)] = holding(kOffice);
  EXPECT_TRUE(discover(0, fake(log)).empty());  // nothing is read at timeout 0
  EXPECT_EQ(log.calls, (std::vector<std::string>{
                           "browse _uscan._tcp.local.", "browse _uscans._tcp.local.",
                           "stop _uscan._tcp.local.", "stop _uscans._tcp.local.", "shutdown"}));
  // The first event is still in the receiver, which proves that the run took nothing.
  EXPECT_TRUE(log.receivers[std::string(kHttpType)]->try_recv());

  // A type that cannot be browsed is left out; the other is still read.
  BrowserLog one;
  one.refused = {std::string(kHttpType)};
  // Only the name changes: port 80 stays and is not the HTTPS default, hence ":80" in the expected
  // id.
  ResolvedService secure = kOffice;
  secure.full_name = "Office._uscans._tcp.local.";
  one.receivers[std::string(kHttpsType)] = holding(secure);
  EXPECT_EQ(ids(discover(120, fake(one))),
            std::vector<std::string>{"escl:https://10.0.0.2:80/eSCL"});
  EXPECT_EQ(one.calls.back(), "shutdown");
  // The refused type was not added to the browsed ones, so no stop is sent for it.
  EXPECT_EQ(std::ranges::count(one.calls, std::string("stop _uscan._tcp.local.")), 0);

  EXPECT_TRUE(discover(100, [] {
                return std::expected<std::unique_ptr<mdns::MdnsBrowser>, std::string>(
                    std::unexpected(std::string("no daemon")));
              }).empty());
}

TEST(Discovery, AgainstAResponderOnLoopback) {
  using namespace testing;
  // The office scanner is announced over HTTP in one packet and over HTTPS in pieces; one
  // device (its uuid in other cases), listed by its HTTP service. The den's scanner is HTTPS
  // only.
  const std::string office_http = "Office._uscan._tcp.local.";
  const std::string office_https = "Office._uscans._tcp.local.";
  const std::string den = "Den._uscans._tcp.local.";
  // The answer depends on the record types asked for and on the first question's name; a question
  // that fits no branch gets no packet.
  FakeResponder responder([&](const mdns::Message& q) -> std::vector<Packet> {
    const auto types = asked_types(q);
    const std::string name = mdns::name_text(q.questions.front().name);
    if (types == std::vector<std::uint16_t>{mdns::kTypePtr} && name == kHttpType) {
      return {response({ptr_record(kHttpType, office_http), srv_record(office_http, 80, "o.local."),
                        txt_record(office_http, {"uuid=OFFICE-1", "ty=Office", "is=platen,adf"}),
                        a_record("o.local.", {192, 168, 1, 20})})};
    }
    // The HTTPS type gets pointers alone, so the querier has to ask for each service by name.
    if (types == std::vector<std::uint16_t>{mdns::kTypePtr}) {
      return {response({ptr_record(kHttpsType, office_https), ptr_record(kHttpsType, den)})};
    }
    if (name == office_https) {
      // No address comes with this answer; that of "o.local." was in the HTTP packet.
      return {response({srv_record(office_https, 443, "o.local."),
                        txt_record(office_https, {"uuid=office-1", "ty=Office"})})};
    }
    if (name == den) {
      return {
          response({srv_record(den, 443, "den.local."), txt_record(den, {"ty=Den", "rs=/escl/"}),
                    a_record("den.local.", {192, 168, 1, 30})})};
    }
    return {};
  });
  const auto start = [&] { return mdns::start_querier(responder.settings()); };
  EXPECT_TRUE(discover(0, start).empty());  // answers may come; none is read
  const auto found = discover(1500, start);
  EXPECT_EQ(found, (std::vector<Scanner>{
                       {"escl:https://192.168.1.30/escl", "Den", "Network", false, false, true},
                       {"escl:http://192.168.1.20/eSCL", "Office", "Network", true, false, true},
                   }));
}

}  // namespace
}  // namespace fin_scanner::discover
