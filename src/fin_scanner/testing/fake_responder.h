/*
 * Lets a test run an mDNS querier against a scripted peer. The builders make records and encode
 * them into response packets; FakeResponder receives queries on a thread of its own, stores each
 * with the asker's address and sends back what the script returns for it. A test points its
 * querier here with settings() and looks at the stored queries afterwards. The mutex guards the
 * queries and the last asker, which the thread writes and the test reads.
 */
#pragma once

// A multicast DNS responder on 127.0.0.1 for the tests (tests only, header only): it answers
// each query it receives, by unicast to the asker, with the packets a script gives, and records
// the queries. Nothing here sends multicast.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fin_scanner/mdns.h"

namespace fin_scanner::testing {

using Packet = std::vector<std::uint8_t>;

// value() throws when the text gives no name, so a mistyped name ends the test instead of sending
// a wrong packet.
inline mdns::Name dns_name(std::string_view text) {
  return mdns::name_from_text(text).value();
}

// The ttl can be chosen because mDNS withdraws a record by announcing it again with a ttl of 0.
inline mdns::Record ptr_record(std::string_view type, std::string_view instance,
                               std::uint32_t ttl = 4500) {
  return {dns_name(type), mdns::kTypePtr, 1, ttl, dns_name(instance)};
}
inline mdns::Record srv_record(std::string_view instance, std::uint16_t port,
                               std::string_view target) {
  return {dns_name(instance), mdns::kTypeSrv, 1, 120, mdns::Srv{0, 0, port, dns_name(target)}};
}
inline mdns::Record txt_record(std::string_view instance, std::vector<std::string> strings) {
  return {dns_name(instance), mdns::kTypeTxt, 1, 4500, mdns::Txt{std::move(strings)}};
}
inline mdns::Record a_record(std::string_view host, mdns::Ipv4 address) {
  return {dns_name(host), mdns::kTypeA, 1, 120, address};
}
// The address is fixed at fe80::1, which is link-local.
inline mdns::Record aaaa_record(std::string_view host) {
  mdns::Ipv6 address{};
  address[0] = 0xfe;
  address[1] = 0x80;
  address[15] = 1;
  return {dns_name(host), mdns::kTypeAaaa, 1, 120, address};
}
inline Packet response(std::vector<mdns::Record> records) {
  mdns::Message m;
  m.response = true;
  m.answers = std::move(records);
  return mdns::encode(m);
}

// The script is called on the responder's thread and without the mutex held, so it may call
// queries(), but anything else it shares with the test needs its own synchronisation.
class FakeResponder {
 public:
  using Script = std::function<std::vector<Packet>(const mdns::Message& query)>;

  explicit FakeResponder(Script script) : script_(std::move(script)) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    stranger_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one and getsockname reads it back; parallel
    // tests cannot collide.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    socklen_t size = sizeof at;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    // Started last, because serve() uses the bound socket at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeResponder() {
    // The thread must have ended before its socket is closed, or it could poll a descriptor number
    // that has been given to something else. It sees the flag after at most one poll timeout,
    // unless it is busy with a query.
    stop_ = true;
    thread_.join();
    ::close(socket_);
    ::close(stranger_);
  }
  FakeResponder(const FakeResponder&) = delete;
  FakeResponder& operator=(const FakeResponder&) = delete;

  [[nodiscard]] mdns::Endpoint endpoint() const { return {{127, 0, 0, 1}, port_}; }

  // The settings that point a querier at this responder alone.
  [[nodiscard]] mdns::QuerierSettings settings() const {
    mdns::QuerierSettings s;
    s.destinations = {endpoint()};
    // Port 0 gives the querier a free port of its own on the loopback address.
    s.bind = mdns::Endpoint{{127, 0, 0, 1}, 0};
    s.query_interval = std::chrono::milliseconds(200);
    s.resolve_patience = std::chrono::milliseconds(1000);
    return s;
  }

  [[nodiscard]] std::vector<mdns::Message> queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }

  // Sends the packet to the last asker from a socket of its own, which no querier asked.
  void send_as_stranger(const Packet& packet) {
    // The address is copied under the lock and used after it. Before the first query there is no
    // asker, and nothing is sent.
    std::optional<sockaddr_in> to;
    {
      std::lock_guard lock(mutex_);
      to = asker_;
    }
    if (!to) return;
    ::sendto(stranger_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&*to),
             sizeof *to);
  }

 private:
  void serve() {
    // Large enough for any UDP datagram, so no query is cut short.
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
      pollfd fd{socket_, POLLIN, 0};
      // The timeout of 20 ms is what lets the loop notice stop_ when no packet arrives.
      if (::poll(&fd, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t got = ::recvfrom(socket_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &size);
      if (got < 0) continue;
      auto query = mdns::decode({buffer.data(), static_cast<std::size_t>(got)});
      // Packets that don't decode, and responses, are neither recorded nor answered.
      if (!query || query->response) continue;
      {
        // Stored before the answers go out, so a test that has seen an answer also finds its query
        // in queries().
        std::lock_guard lock(mutex_);
        queries_.push_back(*query);
        asker_ = from;
      }
      for (const Packet& p : script_(*query)) {
        ::sendto(socket_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                 sizeof from);
      }
    }
  }

  Script script_;
  int socket_ = -1;
  int stranger_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the destructor sets it while the thread reads it.
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<mdns::Message> queries_;
  std::optional<sockaddr_in> asker_;
  std::thread thread_;
};

// The types asked in a query, in order.
inline std::vector<std::uint16_t> asked_types(const mdns::Message& query) {
  std::vector<std::uint16_t> types;
  for (const auto& q : query.questions) types.push_back(q.type);
  return types;
}

}  // namespace fin_scanner::testing
