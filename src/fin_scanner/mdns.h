#pragma once

// A small multicast DNS service-discovery querier of our own: the system's responder (when there
// is one) needs a daemon and the system bus, which minimal systems and CI lack, so we ask the
// network ourselves. One querier is one background thread with one UDP socket; it browses
// service types by repeating PTR queries about once a second, asks SRV, TXT and A follow-ups
// when an answer lacks them, and hands out the events of each browsed type through a receiver
// that is read without waiting.
//
// Everything read off the network is treated as hostile: a packet that does not decode exactly
// is dropped whole, names and labels keep to the DNS limits, compression only points backwards,
// and what a querier keeps is capped.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fin_scanner::mdns {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

// A domain name as its labels, each as it travelled (any bytes, at most 63 of them).
using Name = std::vector<std::string>;

// "label.label." with "." and "\" inside a label written "\." and "\\"; the root is ".".
[[nodiscard]] std::string name_text(const Name& name);
// The labels of a dotted name written as name_text writes it; none when a label is empty or
// longer than 63 bytes, or the name longer than 255 bytes on the wire.
[[nodiscard]] std::optional<Name> name_from_text(std::string_view text);
// DNS names compare without regard to ASCII case.
[[nodiscard]] bool same_name(const Name& a, const Name& b);

// --- Messages -----------------------------------------------------------------------------------

enum RecordType : std::uint16_t {
  kTypeA = 1,
  kTypePtr = 12,
  kTypeTxt = 16,
  kTypeAaaa = 28,
  kTypeSrv = 33,
};

struct Question {
  Name name;
  std::uint16_t type = 0;
  bool unicast_response = false;  // the top bit of the class

  friend bool operator==(const Question&, const Question&) = default;
};

struct Srv {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  Name target;

  friend bool operator==(const Srv&, const Srv&) = default;
};

// The character strings of a TXT record, in record order.
struct Txt {
  std::vector<std::string> strings;

  friend bool operator==(const Txt&, const Txt&) = default;
};

struct OtherData {
  friend bool operator==(const OtherData&, const OtherData&) = default;
};

using RecordData = std::variant<OtherData, Name /* PTR */, Srv, Txt, Ipv4, Ipv6>;

struct Record {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t klass = 1;  // without the cache-flush bit
  std::uint32_t ttl = 0;
  RecordData data;

  friend bool operator==(const Record&, const Record&) = default;
};

struct Message {
  std::uint16_t id = 0;
  bool response = false;
  std::uint8_t opcode = 0;  // 0 is a standard query or answer; mDNS uses no other
  std::vector<Question> questions;
  std::vector<Record> answers;  // answers, then authority, then additional records

  friend bool operator==(const Message&, const Message&) = default;
};

// The message, or none when the bytes are not exactly one well-formed DNS message: every count
// honoured within the bounds, every record's data exactly its length, names within the limits,
// compression pointers only to earlier bytes and at most 16 of them per name, and all its names
// together at most 128 KiB written out.
[[nodiscard]] std::optional<Message> decode(std::span<const std::uint8_t> bytes);
// The wire form (no compression); records of unknown type are written without data.
[[nodiscard]] std::vector<std::uint8_t> encode(const Message& message);

// --- Resolved services and events ----------------------------------------------------------------

// One TXT property: "key=value" (the value's bytes as they came), or "key" with no value.
struct TxtProperty {
  std::string key;
  std::optional<std::string> value;

  friend bool operator==(const TxtProperty&, const TxtProperty&) = default;
};
// The properties of a TXT record's strings in record order; empty strings and strings that
// start with "=" carry none.
[[nodiscard]] std::vector<TxtProperty> txt_properties(const Txt& txt);

struct ResolvedService {
  std::string full_name;   // "Instance._type._tcp.local." as name_text writes it
  std::string host_name;   // the SRV target, e.g. "scanner.local."
  std::vector<Ipv4> ipv4;  // the target's IPv4 addresses as they came, without repeats
  std::uint16_t port = 0;
  std::vector<TxtProperty> txt;

  friend bool operator==(const ResolvedService&, const ResolvedService&) = default;
};

struct SearchStarted {
  std::string service_type;
};
struct ServiceFound {
  std::string service_type;
  std::string full_name;
};
struct ServiceResolved {
  ResolvedService service;
};
struct ServiceRemoved {
  std::string service_type;
  std::string full_name;
};
struct SearchStopped {
  std::string service_type;
};
using Event =
    std::variant<SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped>;

// The events of one browsed type. Written by the querier's thread, read by anyone without
// waiting; it holds at most 1,024 unread events and drops what comes beyond.
class Receiver {
 public:
  static constexpr std::size_t kCapacity = 1024;

  // The next waiting event; none when nothing waits.
  [[nodiscard]] std::optional<Event> try_recv();
  void push(Event event);

 private:
  std::mutex mutex_;
  std::deque<Event> events_;
};

// The five operations of a service-discovery client: started by a factory, then browse one
// type at a time, read the receivers, stop browsing, shut down.
class MdnsBrowser {
 public:
  virtual ~MdnsBrowser() = default;
  // The receiver of the type's events; an error text when the type cannot be browsed.
  [[nodiscard]] virtual std::expected<std::shared_ptr<Receiver>, std::string> browse(
      std::string_view service_type) = 0;
  virtual std::expected<void, std::string> stop_browse(std::string_view service_type) = 0;
  virtual std::expected<void, std::string> shutdown() = 0;
};

// --- The querier
// -----------------------------------------------------------------------------------

struct Endpoint {
  Ipv4 address{};
  std::uint16_t port = 0;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct QuerierSettings {
  // Where the queries go, and the only senders whose answers are read. Empty: the multicast
  // group 224.0.0.251:5353 on every interface that is up, can multicast and is no loopback,
  // answers read from senders on those interfaces' own networks.
  std::vector<Endpoint> destinations{};
  // The socket's address. None: 0.0.0.0:5353 shared beside a system responder, or an ephemeral
  // port when 5353 cannot be shared (answers then come back by unicast).
  std::optional<Endpoint> bind{};
  std::chrono::milliseconds query_interval{1000};
  // How long a service whose SRV record came may wait for its TXT record and addresses before it
  // is reported with what it has.
  std::chrono::milliseconds resolve_patience{2500};
};

// Starts the querier's thread; the error text when no socket could be made or bound, or no
// interface can multicast. The querier stops (as shutdown does) when it is destroyed.
[[nodiscard]] std::expected<std::unique_ptr<MdnsBrowser>, std::string> start_querier(
    QuerierSettings settings = {});

}  // namespace fin_scanner::mdns
