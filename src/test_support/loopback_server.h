#pragma once

// Servers on 127.0.0.1 for the tests of the network code (tests only): an HTTP (or HTTPS)
// server whose handlers a test registers, and a raw one that answers fixed bytes and keeps the
// bytes of each request exactly as they came. Both stop when destroyed. No test reaches any
// other address.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantry_testing {

struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// A self-signed certificate for 127.0.0.1 made in `folder` with the openssl command; none when
// that failed.
[[nodiscard]] std::optional<TlsFiles> make_loopback_certificate(
    const std::filesystem::path& folder);

// Answers `status` with one Location header for each address, in their order: a redirect that
// names more than one place to go.
void redirect_to_each(httplib::Response& res, int status,
                      const std::vector<std::string>& addresses);
// For a route whose first group is "away" or "here": a redirect naming both addresses, the one
// the group names first.
void redirect_to_both(const httplib::Request& req, httplib::Response& res, int status,
                      const std::string& away, const std::string& here);

class LoopbackServer {
 public:
  LoopbackServer();
  explicit LoopbackServer(const TlsFiles& tls);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Register handlers before the first request.
  [[nodiscard]] httplib::Server& routes() { return *server_; }
  // "http://127.0.0.1:{port}" (https for the TLS server).
  [[nodiscard]] std::string base() const;
  // A port nothing listens on.
  [[nodiscard]] static int closed_port();

 private:
  void start();

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = -1;
  std::thread thread_;
};

class RawLoopbackServer {
 public:
  // `reply`: the bytes written back to every request once its head (and its declared body)
  // has arrived; the connection is then closed. With a pause, the bytes go out one at a time
  // with that pause before each, as a server that trickles its reply; destroying the server
  // ends a trickle still going.
  explicit RawLoopbackServer(std::string reply,
                             std::chrono::milliseconds pause = std::chrono::milliseconds(0));
  ~RawLoopbackServer();
  RawLoopbackServer(const RawLoopbackServer&) = delete;
  RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

  [[nodiscard]] std::string base() const;
  // Each request's bytes, head and body, in arrival order.
  [[nodiscard]] std::vector<std::string> requests() const;

 private:
  void serve();

  std::string reply_;
  std::chrono::milliseconds pause_;
  std::atomic<bool> stopping_{false};
  int listener_ = -1;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace vantry_testing
