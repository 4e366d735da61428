/*
 * Checks the DNS name and message codec, the TXT splitting and the running querier. The codec
 * tests are pure: they compare decoded values with hand-built bytes, or encode and decode again.
 * The querier tests start a FakeResponder whose callback turns a decoded query into reply packets,
 * start a querier with that responder's settings, browse one type and poll the receiver, since the
 * querier works on its own thread and reading never waits. In those tests the responder is
 * declared before the querier, so the querier is destroyed first.
 */
#include "fin_scanner/mdns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fin_scanner/testing/fake_responder.h"

namespace fin_scanner::mdns {
namespace {

using namespace std::chrono_literals;
using testing::a_record;
using testing::aaaa_record;
using testing::asked_types;
using testing::FakeResponder;
using testing::Packet;
using testing::ptr_record;
using testing::response;
using testing::srv_record;
using testing::txt_record;

constexpr std::string_view kType = "_uscan._tcp.local.";
// In memory the first label is written Office\.Scan, so its dot belongs to the instance name and
// does not split it; the name has four labels, not five.
constexpr std::string_view kOffice = "Office\\.Scan._uscan._tcp.local.";

TEST(DnsNames, TextFormAndLimits) {
  const auto name = name_from_text(kOffice);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, (Name{"Office.Scan", "_uscan", "_tcp", "local"}));
  EXPECT_EQ(name_text(*name), kOffice);
  EXPECT_EQ(name_text({"a\\b"}), "a\\\\b.");
  // The compared text differs in case and has no final dot, so a missing root dot must be accepted
  // as well.
  EXPECT_TRUE(same_name(*name, *name_from_text("office\\.SCAN._USCAN._tcp.local")));
  EXPECT_FALSE(name_from_text("a..b."));
  EXPECT_FALSE(name_from_text(std::string(64, 'x') + "."));
  EXPECT_TRUE(name_from_text(std::string(63, 'x') + "."));
  std::string long_name;
  // Each label is within its own limit, so the total length alone must refuse this name: 4 * (1 +
  // 63) bytes plus the closing zero byte.
  for (int i = 0; i < 4; ++i) long_name += std::string(63, 'x') + ".";
  EXPECT_FALSE(name_from_text(long_name));  // 257 bytes on the wire
}

TEST(DnsMessages, EveryRecordKindTravelsBothWays) {
  Message m;
  m.id = 7;
  m.response = true;
  m.questions = {{*name_from_text(kType), kTypePtr, true}};
  m.answers = {ptr_record(kType, kOffice),
               srv_record(kOffice, 8080, "scanner.local."),
               txt_record(kOffice, {"rs=eSCL", "", "duplex"}),
               a_record("scanner.local.", {10, 0, 0, 9}),
               aaaa_record("scanner.local."),
               Record{*name_from_text("x.local."), 99, 1, 5, OtherData{}}};
  // Comparing whole messages also covers the empty TXT string, which must survive the trip, and
  // the type 99 record, which has to come back as OtherData with its class and TTL intact.
  EXPECT_EQ(decode(encode(m)), m);
}

// A message by hand: header with the given counts, then the bytes.
Packet raw(std::uint16_t questions, std::uint16_t answers, std::vector<std::uint8_t> body) {
  // The third byte sets the response bit, and the last four bytes are the authority and additional
  // counts, both zero. The header is 12 bytes long, so body offset 0 is packet offset 12, the
  // number the pointers in these tests are based on.
  Packet p = {0,
              0,
              0x84,
              0,
              static_cast<std::uint8_t>(questions >> 8),
              static_cast<std::uint8_t>(questions),
              static_cast<std::uint8_t>(answers >> 8),
              static_cast<std::uint8_t>(answers),
              0,
              0,
              0,
              0};
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

TEST(DnsMessages, CompressedNamesAreFollowedBackwards) {
  // "x.local." at 12, then a PTR record named by a pointer to it whose data points back too.
  const Packet p = raw(1, 1, {1, 'x', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0,   1,    0xC0, 12,
                              0, 12,  0, 1,   0,   0,   0,   9,   0, 4, 1,  'y', 0xC0, 14});
  // The first label starts at 12 and the second at 14. The record's name C0 0C therefore yields
  // x.local., while its data, the label y followed by C0 0E, joins the name in the middle and
  // yields y.local.
  const auto m = decode(p);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->answers.size(), 1u);
  EXPECT_EQ(m->answers[0].name, (Name{"x", "local"}));
  EXPECT_EQ(std::get<Name>(m->answers[0].data), (Name{"y", "local"}));
}

TEST(DnsMessages, MalformedPacketsAreDroppedWhole) {
  // Eighteen questions, each named by a pointer to the one before it: the last name takes 17
  // jumps.
  std::vector<std::uint8_t> chain = {1, 'a', 0, 0, 1, 0, 1};
  std::uint8_t previous = 12;
  for (int i = 1; i < 18; ++i) {
    // The first question fills offsets 12 to 18, so the pointers sit at 19, 25, 31 and so on. For
    // i = 1 the pointer goes to 12 and previous becomes 19; for i = 2 it goes to 19 and previous
    // becomes 25. The last pointer is at 115, so an offset always fits in the low byte.
    chain.insert(chain.end(), {0xC0, previous, 0, 1, 0, 1});
    previous = static_cast<std::uint8_t>(19 + 6 * (i - 1));
  }
  std::vector<std::uint8_t> too_long;
  for (int i = 0; i < 5; ++i) {
    // Five labels of 64 bytes each with their length byte make 320 bytes, over the limit although
    // no label is too long by itself.
    too_long.push_back(63);
    too_long.insert(too_long.end(), 63, 'x');
  }
  too_long.insert(too_long.end(), {0, 0, 1, 0, 1});
  const struct {
    const char* what;
    Packet bytes;
  } cases[] = {
      {"header cut off", {0, 0, 0x84, 0, 0}},
      {"a counted answer missing", raw(0, 1, {})},
      {"a pointer to itself", raw(1, 0, {0xC0, 12, 0, 1, 0, 1})},
      {"a pointer forwards", raw(1, 0, {0xC0, 14, 1, 'a', 0, 0, 1, 0, 1})},
      {"a pointer into its own labels", raw(1, 0, {1, 'a', 0xC0, 12, 0, 1, 0, 1})},
      {"seventeen jumps", raw(18, 0, chain)},
      {"an extended label", raw(1, 0, {0x41, 'a', 0, 0, 1, 0, 1})},
      {"a name over 255 bytes", raw(1, 0, too_long)},
      {"an A record of five bytes", raw(0, 1, {0, 0, 1, 0, 1, 0, 0, 0, 9, 0, 5, 1, 2, 3, 4, 5})},
      {"a TXT string past its record", raw(0, 1, {0, 0, 16, 0, 1, 0, 0, 0, 9, 0, 3, 5, 'a', 'b'})},
      {"a PTR record with a byte to spare",
       raw(0, 1, {0, 0, 12, 0, 1, 0, 0, 0, 9, 0, 4, 1, 'a', 0, 7})},
      {"data longer than the packet", raw(0, 1, {0, 0, 1, 0, 1, 0, 0, 0, 9, 0, 40, 1, 2, 3, 4})},
      {"bytes after the message", raw(1, 0, {0, 0, 1, 0, 1, 0})},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode(c.bytes)) << c.what;
  // Sixteen jumps still make a name.
  chain.resize(chain.size() - 6);
  // Cutting six bytes removes exactly the last question, and the count falls to 17 to match. The
  // last name left needs 16 jumps, the highest number allowed, so this and the seventeen-jump case
  // pin the limit from both sides.
  EXPECT_TRUE(decode(raw(17, 0, chain)));
}

TEST(DnsMessages, CompressionCannotMultiplyANameWithoutBound) {
  // One 255-byte name of 127 labels, then questions that each name it again by a pointer: six
  // bytes a question, so a full packet would decode into some ten thousand copies. The names of
  // one message may take 128 KiB written out: 514 such names, not 515.
  auto questions = [](std::uint16_t count) {
    std::vector<std::uint8_t> body;
    // A length byte and one letter, 127 times, is 254 bytes; the closing zero makes 255, the
    // longest legal name. Thus 514 names take 131,070 of the 131,072 bytes allowed, and 515 would
    // take 131,325.
    for (int i = 0; i < 127; ++i) body.insert(body.end(), {1, 'a'});
    body.insert(body.end(), {0, 0, 1, 0, 1});
    for (int i = 1; i < count; ++i) body.insert(body.end(), {0xC0, 12, 0, 1, 0, 1});
    return raw(count, 0, body);
  };
  const auto within = decode(questions(514));
  ASSERT_TRUE(within);
  EXPECT_EQ(within->questions.back().name, Name(127, "a"));
  EXPECT_FALSE(decode(questions(515)));
  EXPECT_FALSE(decode(questions(10'000)));
}

TEST(TxtRecords, PropertiesInRecordOrder) {
  // The value starts after the first equals sign, so ty=A=B keeps A=B. A repeated key stays as a
  // second property, and duplex has no value at all, which differs from an empty one.
  const Txt txt{{"rs=/eSCL", "", "=orphan", "duplex", "ty=A=B", "rs=second"}};
  EXPECT_EQ(txt_properties(txt),
            (std::vector<TxtProperty>{
                {"rs", "/eSCL"}, {"duplex", std::nullopt}, {"ty", "A=B"}, {"rs", "second"}}));
}

// The events of a receiver until the first resolved service (or two seconds).
struct Seen {
  std::vector<Event> events;
  std::optional<ResolvedService> resolved;
};
Seen wait_resolved(Receiver& receiver, std::chrono::milliseconds limit = 2000ms) {
  Seen seen;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end && !seen.resolved) {
    // Drains everything waiting before the outer condition is looked at again, so events queued
    // behind the resolved one are also kept in the list, and a later resolved event in the same
    // drain would replace the earlier.
    while (auto e = receiver.try_recv()) {
      // The service is copied out before the event is moved into the list on the next step; r
      // points into that event.
      if (auto* r = std::get_if<ServiceResolved>(&*e)) seen.resolved = r->service;
      seen.events.push_back(std::move(*e));
    }
    std::this_thread::sleep_for(10ms);
  }
  return seen;
}

std::size_t count_found(const std::vector<Event>& events) {
  return static_cast<std::size_t>(std::ranges::count_if(
      events, [](const Event& e) { return std::holds_alternative<ServiceFound>(e); }));
}

Packet whole_announcement(std::string_view instance, std::string_view host) {
  return response({ptr_record(kType, instance), srv_record(instance, 8080, host),
                   txt_record(instance, {"ty=Office Scanner", "rs=eSCL"}),
                   a_record(host, {10, 0, 0, 10}), a_record(host, {10, 0, 0, 9})});
}

TEST(Querier, ResolvesAServiceAnsweredInOnePacket) {
  FakeResponder responder([](const Message& q) -> std::vector<Packet> {
    // A follow-up query would get no answer here, but it would still show up in the recorded
    // queries checked below.
    if (asked_types(q) != std::vector<std::uint16_t>{kTypePtr}) return {};
    return {whole_announcement(kOffice, "scanner.local.")};
  });
  auto querier = start_querier(responder.settings());
  ASSERT_TRUE(querier) << querier.error();
  auto receiver = (*querier)->browse(kType);
  ASSERT_TRUE(receiver);
  const Seen seen = wait_resolved(**receiver);
  ASSERT_TRUE(seen.resolved);
  // The addresses are expected as announced, .10 before .9, so sorting them would fail this
  // comparison.
  EXPECT_EQ(*seen.resolved, (ResolvedService{std::string(kOffice),
                                             "scanner.local.",
                                             {{10, 0, 0, 10}, {10, 0, 0, 9}},
                                             8080,
                                             {{"ty", "Office Scanner"}, {"rs", "eSCL"}}}));
  ASSERT_GE(seen.events.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<SearchStarted>(seen.events[0]));
  EXPECT_TRUE(std::holds_alternative<ServiceFound>(seen.events[1]));

  std::this_thread::sleep_for(450ms);  // PTR again about every 200 ms; nothing else asked
  const auto queries = responder.queries();
  EXPECT_GE(queries.size(), 1u);
  for (const Message& q : queries) {
    ASSERT_EQ(q.questions.size(), 1u);
    EXPECT_EQ(q.questions[0], (Question{*name_from_text(kType), kTypePtr, true}));
  }
  // The 450 ms leave room for repeated PTR queries with the same announcement as answer; an
  // unchanged service must not produce further events.
  EXPECT_FALSE((*receiver)->try_recv());  // resolved once

  EXPECT_TRUE((*querier)->stop_browse(kType));
  // The receiver is read without waiting, so this relies on the stop event being queued by the
  // time stop_browse returns.
  EXPECT_TRUE(std::holds_alternative<SearchStopped>(*(*receiver)->try_recv()));
  EXPECT_FALSE((*querier)->stop_browse(kType));
  EXPECT_TRUE((*querier)->shutdown());
  EXPECT_FALSE((*querier)->browse(kType));
}

TEST(Querier, FollowUpsAskForWhatAnAnswerLacked) {
  const std::string_view host = "scanner.local.";
  FakeResponder responder([&](const Message& q) -> std::vector<Packet> {
    const auto types = asked_types(q);
    if (types == std::vector<std::uint16_t>{kTypePtr})
      return {response({ptr_record(kType, kOffice)})};
    // The lists are compared exactly, so SRV and TXT must be asked together in one query and in
    // this order; asked separately they would get no reply and the service would lack its port.
    if (types == std::vector<std::uint16_t>{kTypeSrv, kTypeTxt}) {
      return {response({srv_record(kOffice, 80, host), txt_record(kOffice, {"is=adf"})})};
    }
    // The host name is known only from the SRV answer, so the address question can come no earlier
    // than this third step.
    if (types == std::vector<std::uint16_t>{kTypeA})
      return {response({a_record(host, {192, 168, 1, 4})})};
    return {};
  });
  auto querier = start_querier(responder.settings());
  ASSERT_TRUE(querier);
  auto receiver = (*querier)->browse(kType);
  ASSERT_TRUE(receiver);
  const Seen seen = wait_resolved(**receiver);
  ASSERT_TRUE(seen.resolved);
  EXPECT_EQ(seen.resolved->ipv4, (std::vector<Ipv4>{{192, 168, 1, 4}}));
  EXPECT_EQ(seen.resolved->port, 80);
  EXPECT_EQ(seen.resolved->txt, (std::vector<TxtProperty>{{"is", "adf"}}));

  std::vector<Question> asked;
  for (const Message& q : responder.queries()) {
    if (asked_types(q) == std::vector<std::uint16_t>{kTypePtr}) continue;
    asked.insert(asked.end(), q.questions.begin(), q.questions.end());
  }
  const Name office = *name_from_text(kOffice);
  // Equality of the whole list also proves that no follow-up was repeated once its answer had
  // come.
  EXPECT_EQ(asked, (std::vector<Question>{{office, kTypeSrv, true},
                                          {office, kTypeTxt, true},
                                          {Name{"scanner", "local"}, kTypeA, true}}));
}

TEST(Querier, AHostWithOnlyIpv6AddressesResolvesWithoutIpv4) {
  // Answers any query alike with the IPv6 address, so no IPv4 address ever arrives and the service
  // must still be reported.
  FakeResponder responder([](const Message&) -> std::vector<Packet> {
    return {response({ptr_record(kType, kOffice), srv_record(kOffice, 80, "v6.local."),
                      txt_record(kOffice, {}), aaaa_record("v6.local.")})};
  });
  auto querier = start_querier(responder.settings());
  ASSERT_TRUE(querier);
  auto receiver = (*querier)->browse(kType);
  const Seen seen = wait_resolved(**receiver);
  ASSERT_TRUE(seen.resolved);
  EXPECT_EQ(seen.resolved->host_name, "v6.local.");
  EXPECT_TRUE(seen.resolved->ipv4.empty());
}

TEST(Querier, HostilePacketsChangeNothing) {
  Packet cut = whole_announcement("Cut._uscan._tcp.local.", "cut.local.");
  // One byte is missing from the last address record. The PTR, SRV and TXT records before it are
  // complete, so reading them before the packet is fully checked would let this service through.
  cut.pop_back();
  const Packet loop = raw(0, 1, {0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 9, 0, 2, 0xC0, 12});
  FakeResponder responder([&](const Message& q) -> std::vector<Packet> {
    if (asked_types(q) != std::vector<std::uint16_t>{kTypePtr}) return {};
    Message other_opcode;
    other_opcode.response = true;
    other_opcode.opcode = 5;  // an update, no mDNS answer
    // These records are valid and would announce a service if the opcode were ignored.
    other_opcode.answers =
        decode(whole_announcement("Update._uscan._tcp.local.", "u.local."))->answers;
    // The good announcement goes last, so the rejected packets are sent ahead of it and must not
    // stop the querier from reading on.
    return {cut, loop, {0xff}, encode(other_opcode), whole_announcement(kOffice, "scanner.local.")};
  });
  auto querier = start_querier(responder.settings());
  ASSERT_TRUE(querier);
  auto receiver = (*querier)->browse(kType);
  Seen seen = wait_resolved(**receiver);
  ASSERT_TRUE(seen.resolved);
  EXPECT_EQ(seen.resolved->full_name, kOffice);

  // A complete announcement from a sender nobody asked is not read either.
  responder.send_as_stranger(whole_announcement("Stranger._uscan._tcp.local.", "s.local."));
  const Seen later = wait_resolved(**receiver, 500ms);
  EXPECT_FALSE(later.resolved);
  // Counts found events, not just resolved ones, so a bad packet that got as far as its PTR record
  // would be noticed; the single one is the office scanner.
  EXPECT_EQ(count_found(seen.events) + count_found(later.events), 1u);
}

TEST(Querier, AFloodOfServicesIsCapped) {
  FakeResponder responder([](const Message& q) -> std::vector<Packet> {
    if (asked_types(q) != std::vector<std::uint16_t>{kTypePtr}) return {};
    std::vector<Packet> packets;
    for (int p = 0; p < 10; ++p) {
      std::vector<Record> records;
      for (int i = 0; i < 40; ++i) {
        // Names run from s0 to s399 without repeats, 400 services against the 256 expected. That
        // is well under the receiver's 1,024 events, so the receiver's own limit cannot be what
        // holds the count down.
        records.push_back(
            ptr_record(kType, "s" + std::to_string(p * 40 + i) + "._uscan._tcp.local."));
      }
      packets.push_back(response(std::move(records)));
    }
    return packets;
  });
  auto querier = start_querier(responder.settings());
  ASSERT_TRUE(querier);
  auto receiver = (*querier)->browse(kType);
  std::vector<Event> events;
  auto collect = [&] {
    while (auto e = (*receiver)->try_recv()) events.push_back(std::move(*e));
  };
  // Stops as soon as 256 are found, or after about three seconds; the wait below then gives
  // surplus services time to appear, which the exact comparison would catch.
  for (int i = 0; i < 300 && count_found(events) < 256; ++i) {
    std::this_thread::sleep_for(10ms);
    collect();
  }
  std::this_thread::sleep_for(300ms);  // more answers have come by now
  collect();
  EXPECT_EQ(count_found(events), 256u);
}

}  // namespace
}  // namespace fin_scanner::mdns
