/*
 * Runs the two loopback servers on threads of their own, so a test can send requests from its own
 * thread. Both bind to port 0, let the system pick a free port and build their base address from
 * it, so tests running side by side do not collide. The raw server handles one connection at a
 * time: it reads a request, records it, writes the fixed reply and closes. Destruction first makes
 * the thread's loop end, then joins it.
 */
#include "test_support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace vantry_testing {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

// Asks the system which port a bind to port 0 was given, turned from network to host byte order;
// -1 when the descriptor is not usable.
int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  return ntohs(address.sin_port);
}

// The caller owns the returned descriptor and must close it; on -1 nothing is left open.
int listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The declared body length of a request head, 0 when none is given.
std::size_t declared_length(std::string_view head) {
  // Header names are case-insensitive, so the search runs on a lower-case copy.
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // The leading line break ties the match to the start of a header line, so a name that merely
  // ends in "content-length" is not taken.
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the text searched for: two for the line break and 15 for the name with its
  // colon. `strtoull` skips the space after it and stops at the line's end, so "Content-Length:
  // 12" gives 12; no digits give 0.
  return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

std::optional<TlsFiles> make_loopback_certificate(const std::filesystem::path& folder) {
  TlsFiles files{folder / "loopback-cert.pem", folder / "loopback-key.pem"};
  // The address is given as an alternative name too, since clients match an IP address against
  // that entry. The key is written without a passphrase, so the server can load it unattended.
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      files.key.string() + "' -out '" + files.certificate.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return files;
}

void redirect_to_each(httplib::Response& res, int status,
                      const std::vector<std::string>& addresses) {
  res.status = status;
  // The headers are a multimap: each address is a header line of its own, in this order.
  for (const std::string& address : addresses) res.set_header("Location", address);
}

// The route's pattern must have a group. "away-first" counts as "away"; any other text puts `here`
// first.
void redirect_to_both(const httplib::Request& req, httplib::Response& res, int status,
                      const std::string& away, const std::string& here) {
  if (req.matches[1] == "away" || req.matches[1] == "away-first") {
    redirect_to_each(res, status, {away, here});
  } else {
    redirect_to_each(res, status, {here, away});
  }
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
  start();
}

LoopbackServer::LoopbackServer(const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.key.c_str())),
      tls_(true) {
  start();
}

void LoopbackServer::start() {
  // Binding comes before the thread starts, so `port_` is set before anything can ask for it. The
  // wait below lets a test connect as soon as the constructor returns.
  port_ = server_->bind_to_any_port(kLoopback);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  // Stopping makes the listening call return; without it the join would wait forever.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::base() const {
  return std::string(tls_ ? "https://" : "http://") + kLoopback + ":" + std::to_string(port_);
}

int LoopbackServer::closed_port() {
  // Bound and closed again at once: nothing listens there for the test's short life.
  const int fd = listen_on_loopback();
  // The port has to be read while the descriptor is still open.
  const int port = bound_port(fd);
  ::close(fd);
  return port;
}

RawLoopbackServer::RawLoopbackServer(std::string reply, std::chrono::milliseconds pause)
    : reply_(std::move(reply)), pause_(pause) {
  // The listener and port are set before the thread starts, because `serve` reads the listener
  // without a lock.
  listener_ = listen_on_loopback();
  port_ = bound_port(listener_);
  thread_ = std::thread([this] { serve(); });
}

RawLoopbackServer::~RawLoopbackServer() {
  // The order matters: the flag ends a reply still trickling, the shutdown wakes a blocked accept,
  // and the descriptor is closed only after the join, so its number cannot be reused while the
  // thread still holds it.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

std::string RawLoopbackServer::base() const {
  return std::string("http://") + kLoopback + ":" + std::to_string(port_);
}

std::vector<std::string> RawLoopbackServer::requests() const {
  // The serving thread may be adding a request, so the list is copied under the lock.
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawLoopbackServer::serve() {
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;  // the listener was shut down
    std::string bytes;
    char buffer[4096];
    // npos means that the head is not complete yet and the full size is unknown.
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || bytes.size() < wanted) {
      pollfd ready{connection, POLLIN, 0};
      // Five seconds of silence end the reading; whatever arrived is still recorded and answered.
      if (::poll(&ready, 1, 5000) <= 0) break;
      const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
      if (wanted == std::string::npos) {
        if (const auto end = bytes.find("\r\n\r\n"); end != std::string::npos) {
          // Head, blank line and body: a head ending at 60 with a declared length of 12 gives 60 +
          // 4 + 12 = 76 bytes.
          wanted = end + 4 + declared_length(std::string_view(bytes).substr(0, end + 2));
        }
      }
    }
    {
      // Recorded before the reply goes out, so a client that has its answer finds its request in
      // `requests()`.
      std::lock_guard lock(mutex_);
      requests_.push_back(bytes);
    }
    std::string_view rest = reply_;
    while (!rest.empty() && !stopping_) {
      const std::size_t piece = pause_.count() > 0 ? 1 : rest.size();
      if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
      // A client that hung up gives an error here instead of a signal that would end the test
      // program.
      const ssize_t sent = ::send(connection, rest.data(), piece, MSG_NOSIGNAL);
      if (sent <= 0) break;
      // A send may take fewer bytes than offered; the loop goes on with what is left.
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
  }
}

}  // namespace vantry_testing
