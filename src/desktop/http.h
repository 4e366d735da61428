#pragma once

// The one blocking HTTP client of the program: every network call (update check, feedback,
// notice, usage report, company logos, cloud assistant requests) goes through it. Each send is
// one request on a connection of its own: nothing (connections, cookies) is shared between
// requests. The client follows redirects over http and https only (a request may narrow that to
// https, or to its own server), checks certificates and takes the proxy from the environment, as
// the system's other programs do. It follows each redirect itself, so the address it judged is
// the address it asks next; a redirect naming more than one address is refused.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantry_desktop_lib::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method : std::uint8_t { get, post };

// What a reply longer than the request's limit becomes.
enum class OverLimit : std::uint8_t {
  // The transfer stops: before the body when the reply declares a longer length, otherwise as
  // soon as more than the limit has arrived. The reply comes back marked, without its body.
  refuse,
  // The body is cut at the limit; a declared length does not matter.
  cut,
};

struct Request {
  Method method = Method::get;
  std::string url;
  Headers headers;   // sent in this order, after the client's own Host line
  std::string body;  // bytes; sent only with post (an empty body is an empty post)
  std::chrono::milliseconds time_limit{20'000};    // for the whole request
  std::chrono::milliseconds connect_limit{5'000};  // for connecting (TLS included)
  std::size_t reply_limit = 1'000'000;             // bytes of reply body
  OverLimit over_limit = OverLimit::refuse;
  // Redirects followed in a row; one more is an error. None: a redirect is the reply itself.
  // A followed 301, 302 or 303 turns a post into a get without the body; the other redirects
  // ask again with the same method and body. The headers go along, except Authorization,
  // Cookie and Host when the next address is on another origin than the asked one.
  long max_redirects = 10;
  // Follow redirects to https addresses only (a redirect elsewhere is an error).
  bool redirect_https_only = false;
  // Follow redirects within the asked address's own scheme, host and port only: a redirect to
  // any other comes back as the reply itself, unfollowed, so the request's headers (a signature,
  // a token) and its body never reach another server.
  bool redirect_same_origin = false;
  // Each piece of a 2xx reply's body as it arrives, with the length the reply declared (none
  // when it declared none); the body is still kept in the reply.
  std::function<void(std::string_view chunk, std::optional<std::uint64_t> declared)> on_chunk;

  // The streaming mode of long downloads. The body goes to on_chunk only and is never kept, so
  // reply_limit does not apply; the caller bounds what it takes.
  bool keep_body = true;
  // False: no limit for the whole request (connect_limit still holds).
  bool whole_time_limit = true;
  // Once the final reply's status and headers are in (not for redirects or interim replies).
  std::function<void(std::uint16_t status, std::optional<std::uint64_t> declared)> on_head;
  // Looked at while the transfer runs, at least once a second; true stops it, and the send
  // fails.
  std::function<bool()> stop;
};

struct Reply {
  std::uint16_t status = 0;
  Headers headers;   // of the final reply, names as the server wrote them
  std::string body;  // bytes; at most the request's reply limit
  // The reply was longer than the limit (declared or read): refused, or cut (see OverLimit).
  bool over_limit = false;

  // The first header of that name, compared without regard to ASCII case.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

class Client {
 public:
  virtual ~Client() = default;
  // The reply, whatever its status, or the client's own description of why none came (no
  // connection, a TLS failure, the time limit). Safe to call from several threads at once.
  [[nodiscard]] virtual std::expected<Reply, std::string> send(const Request& request) = 0;
};

// Settings of the real client that only tests change.
struct ClientSettings {
  // Certificates to trust instead of the system's.
  std::optional<std::filesystem::path> ca_file;
  // Connect directly, whatever proxy the environment names (loopback tests).
  bool ignore_proxy = false;
};

// A service address as this build may use it: "https://" and a host, else empty (no service).
// The requests to the maker's services carry the install key's signature or the user's data,
// so an address in the clear is refused rather than used.
[[nodiscard]] std::string_view https_address_or_none(std::string_view address);

// libcurl underneath.
class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientSettings settings = {});
  [[nodiscard]] std::expected<Reply, std::string> send(const Request& request) override;

 private:
  ClientSettings settings_;
};

}  // namespace vantry_desktop_lib::http
