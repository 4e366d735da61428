/*
 * Sends prompts over plain HTTP to a language model server on the same computer. parse_endpoint
 * turns an address into host, port, path and request style; complete then builds the request,
 * connects, writes it and reads until the server closes. read_reply takes off the headers and any
 * chunking, and the answer is picked out of the JSON according to the style. One deadline is
 * shared by the waits for connecting, writing and reading, on top of a limit for each single wait.
 * Failures come back as error text in std::expected.
 */
#include "fin_app/assistant/localmodel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "fin_core/text.h"
#include "fin_json/reader.h"
#include "fin_json/value.h"
#include "fin_json/writer.h"

namespace fin_app::localmodel {
namespace {

std::unexpected<std::string> address_refusal(std::string_view sentence) {
  return std::unexpected(fmt::format("{} {}", sentence, kAddressHint));
}

// Digits with at most one leading "+", nothing else; none when out of range.
template <class N>
std::optional<N> read_unsigned(std::string_view text, int base) {
  // from_chars takes no plus sign, so one is removed here; a second one, as in "++5", is refused
  // below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  N value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Both tests are needed: "70000" overflows a 16-bit port and sets the error, while "80x" parses
  // as 80 and is caught only because the end was not reached.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Closes the socket on every way out.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // The source is left with -1, which the destructor skips, so a descriptor is closed once however
  // often its owner moves.
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    // After the swap the old descriptor belongs to other and is closed when that is destroyed.
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

bool is_loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

using Deadline = std::chrono::steady_clock::time_point;

// Waits for the socket to be ready for `events` within the step's own limit and what is left of
// the whole call; false when either runs out first (or the wait fails). Once the call's time is
// up no step begins, however readily the server would go on.
bool ready_within(int fd, short events, std::chrono::milliseconds limit, Deadline deadline) {
  using std::chrono::milliseconds;
  // Rounded up, so a remainder of 0.3 ms still counts as 1 ms instead of as no time left.
  const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left <= milliseconds(0)) return false;
  // poll takes an int, and a negative one would mean waiting forever, so the value is held between
  // 0 and the largest int.
  const auto wait = std::clamp(std::min(limit, left), milliseconds(0),
                               milliseconds(std::numeric_limits<int>::max()));
  pollfd waiting{.fd = fd, .events = events, .revents = 0};
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  // An error or a hang-up on the socket also counts as ready; the caller's next socket call then
  // reports it.
  return ready > 0;
}

// A connection within the limit, or none.
std::optional<Socket> connect_within(const addrinfo& address, std::chrono::milliseconds limit,
                                     Deadline deadline) {
  // Close-on-exec keeps the descriptor out of programs this process may start.
  Socket socket(
      ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol));
  if (socket.fd() < 0) return std::nullopt;
  // Non-blocking has to be set before connect, or connect itself could wait far past the limit.
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) < 0) return std::nullopt;
  if (::connect(socket.fd(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::nullopt;
    // Writable means only that the attempt has ended, not that it worked; SO_ERROR below tells a
    // connection from a refusal.
    if (!ready_within(socket.fd(), POLLOUT, limit, deadline)) return std::nullopt;
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) {
      return std::nullopt;
    }
  }
  return socket;
}

// The first loopback address of the resolver's list that takes the connection. The socket is
// left non-blocking: every later step waits in poll, within its limit and the call's deadline.
std::optional<Socket> connect_to(const LocalEndpoint& endpoint, std::chrono::milliseconds limit,
                                 Deadline deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is always digits here, so no service name lookup is wanted.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  if (::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found) != 0) return std::nullopt;
  std::optional<Socket> connected;
  for (const addrinfo* address = found; address != nullptr && !connected;
       address = address->ai_next) {
    // parse_endpoint checked only the host's name; this checks the address it resolved to, so a
    // localhost mapped to another machine is never contacted.
    if (address->ai_addr == nullptr || !is_loopback(address->ai_addr)) continue;
    connected = connect_within(*address, limit, deadline);
  }
  ::freeaddrinfo(found);
  return connected;
}

// The limit applies to each wait, so a slow but steady server may take many of them until the
// deadline. Empty input succeeds at once.
bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit, Deadline deadline) {
  while (!bytes.empty()) {
    if (!ready_within(fd, POLLOUT, limit, deadline)) return false;
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise SIGPIPE
    // could end the whole program.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (sent <= 0) return false;
    // send may take only part of the bytes; the rest goes out on the next round.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Until the server closes or `most` bytes have come; none on a failure, a read that waits
// longer than its limit, or the call's deadline passing however steadily the bytes come.
std::optional<std::string> read_all(int fd, std::size_t most, std::chrono::milliseconds limit,
                                    Deadline deadline) {
  std::string reply;
  char buffer[16'384];
  while (reply.size() < most) {
    if (!ready_within(fd, POLLIN, limit, deadline)) return std::nullopt;
    // Keeps the reply from passing its cap: with a cap of 20,000 and 16,384 bytes already read, at
    // most 3,616 more are asked for.
    const std::size_t want = std::min(sizeof buffer, most - reply.size());
    const ssize_t got = ::recv(fd, buffer, want, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0) return std::nullopt;
    // Zero bytes means the server closed its side, which is the normal end of a reply.
    if (got == 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  return reply;
}

}  // namespace

std::expected<LocalEndpoint, std::string> parse_endpoint(std::string_view address) {
  constexpr std::string_view scheme = "http://";
  // Trimmed first, so spaces around a pasted address are forgiven and only those inside it are
  // refused below.
  address = fin_core::text::trim(address);
  if (!address.starts_with(scheme))
    return address_refusal("The model address must start with http://.");
  // The path is written into the request line as it stands: a space or a line end in it would
  // start headers of the address's own.
  for (const char c : address) {
    // Where char is signed, bytes from 0x80 up would be negative and be refused as control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return address_refusal("That isn't a usable address.");
  }
  std::string_view rest = address.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  // User names and passwords in an address are not supported. Only the part before the path is
  // searched, so an @ in the path does not matter here.
  if (authority.find('@') != std::string_view::npos) {
    return address_refusal("That isn't a usable address.");
  }

  std::string_view host;
  std::optional<std::string_view> port_text;
  // An IPv6 host needs its brackets, since its own colons look like the port's. Without them "::1"
  // would be split at its first colon, giving an empty host that is refused below.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return address_refusal("That isn't a usable address.");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (after.starts_with(':')) port_text = after.substr(1);
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  } else {
    host = authority;
  }

  LocalEndpoint endpoint;
  endpoint.host = fin_core::text::ascii_lowercase(host);
  if (endpoint.host != "::1" && endpoint.host != "127.0.0.1" && endpoint.host != "localhost") {
    return address_refusal(
        "Vantry only talks to a model running on this computer, so private mode stays private.");
  }
  // Without a port the endpoint keeps the value LocalEndpoint starts with; a colon with nothing
  // after it is refused.
  if (port_text) {
    const auto port = read_unsigned<std::uint16_t>(*port_text, 10);
    if (!port) return address_refusal("The port in that address isn't a number.");
    endpoint.port = *port;
  }

  // The query and fragment go before the ending is compared, and they are not sent to the server
  // either.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.size() > 12 && path.ends_with("/api/generate")) {
    endpoint.style = Style::generate;
  } else if (path.size() >= 17 && path.ends_with("/chat/completions")) {
    endpoint.style = Style::chat;
  } else {
    return address_refusal("I don't know that kind of model address.");
  }
  endpoint.path = std::string(path);
  return endpoint;
}

// The two styles want the prompt in different places: as a plain string for generate, as the
// single user message for chat. Temperature 0 asks for the least random answer; generate reads it
// from options, chat from the top level.
std::string request_body(Style style, std::string_view name, std::string_view prompt) {
  fin_json::Value body = fin_json::Value::object();
  auto& members = body.as_object();
  members["model"] = fin_json::Value(name);
  if (style == Style::generate) {
    members["format"] = "json";
    fin_json::Value options = fin_json::Value::object();
    options.as_object()["temperature"] = 0;
    members["options"] = std::move(options);
    members["prompt"] = fin_json::Value(prompt);
    // Without this the server would send many small JSON objects, while complete parses the body
    // as a single value.
    members["stream"] = false;
  } else {
    fin_json::Value message = fin_json::Value::object();
    message.as_object()["content"] = fin_json::Value(prompt);
    message.as_object()["role"] = "user";
    fin_json::Value::Array messages;
    messages.push_back(std::move(message));
    members["messages"] = fin_json::Value(std::move(messages));
    members["temperature"] = 0;
  }
  return fin_json::json_value_to_string(body);
}

std::string request_bytes(const LocalEndpoint& endpoint, std::string_view name,
                          std::string_view prompt) {
  const std::string body = request_body(endpoint.style, name, prompt);
  // The endpoint holds the bare address, as the resolver wants it; the Host header needs the
  // brackets back so the port can be told apart.
  const std::string host = endpoint.host == "::1" ? "[::1]" : endpoint.host;
  // Content-Length counts the body's bytes, not its characters. Connection: close matters as well:
  // read_all takes the server's closing as the end of the reply and would otherwise wait until it
  // timed out.
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}:{}\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      endpoint.path, host, endpoint.port, body.size(), body);
}

// Splits at the first blank line. Only status 200 passes; for "HTTP/1.1 404 Not Found" the second
// word is 404, and the status line is quoted in the error.
std::expected<std::string, std::string> read_reply(std::string_view reply) {
  const std::size_t blank = reply.find("\r\n\r\n");
  if (reply.size() < 4 || blank == std::string_view::npos) {
    return std::unexpected(std::string(kUnreadable));
  }
  // The head is repaired to valid UTF-8 because its status line can end up in a message; the body
  // keeps its bytes as they came.
  const std::string head = fin_core::text::to_valid_utf8(reply.substr(0, blank));
  const std::string_view body = reply.substr(blank + 4);

  std::string_view status = std::string_view(head).substr(0, head.find('\n'));
  if (status.ends_with('\r')) status.remove_suffix(1);
  const auto pieces = fin_core::text::collect_words(status);
  if (pieces.size() < 2 || pieces[1] != "200") {
    return std::unexpected(fmt::format("The model answered \"{}\".", fin_core::text::trim(status)));
  }
  if (fin_core::text::ascii_lowercase(head).find("transfer-encoding: chunked") !=
      std::string::npos) {
    return decode_chunked(body);
  }
  return std::string(body);
}

// Joins the chunks, each one a hexadecimal size line, that many bytes and a line end.
// "5\r\nhello\r\n0\r\n\r\n" adds hello, drops 5 + 2 bytes, then meets size 0 and returns; whatever
// follows the zero chunk is ignored.
std::expected<std::string, std::string> decode_chunked(std::string_view bytes) {
  const auto fault = [] { return std::unexpected(std::string(kUnreadable)); };
  std::string joined;
  while (true) {
    // Reached also when the bytes run out before a zero chunk: a reply cut short is an error, not
    // a shorter answer.
    if (bytes.size() < 2) return fault();
    const std::size_t line_end = bytes.find("\r\n");
    if (line_end == std::string_view::npos) return fault();
    std::string_view line = bytes.substr(0, line_end);
    if (!fin_core::text::is_valid_utf8(line)) return fault();
    // Anything after a semicolon is a chunk extension and plays no part in the size.
    line = fin_core::text::trim(line.substr(0, line.find(';')));
    const auto size = read_unsigned<std::uint64_t>(line, 16);
    if (!size) return fault();
    if (*size == 0) return joined;
    bytes.remove_prefix(line_end + 2);
    // The order avoids wrap-around: with at least 2 bytes present the subtraction cannot go below
    // zero, whereas adding 2 to a huge size could overflow and pass.
    if (bytes.size() < 2 || bytes.size() - 2 < *size) return fault();
    joined.append(bytes.substr(0, *size));
    bytes.remove_prefix(*size + 2);
  }
}

// Failures to connect or send report the server as unreachable, a failed read reports it as too
// slow, and a reply without an answer string gets its own message.
std::expected<std::string, std::string> LocalServerModel::complete(std::string_view prompt) const {
  const std::string request = request_bytes(endpoint_, name_, prompt);
  // Taken once, before connecting, so time spent on one step is gone for the next.
  const Deadline deadline = std::chrono::steady_clock::now() + limits_.whole;
  std::optional<Socket> socket = connect_to(endpoint_, limits_.connect, deadline);
  if (!socket) return std::unexpected(std::string(kUnreachable));
  if (!write_all(socket->fd(), request, limits_.write, deadline)) {
    return std::unexpected(std::string(kUnreachable));
  }
  const std::optional<std::string> reply =
      read_all(socket->fd(), limits_.most_reply_bytes, limits_.read, deadline);
  // Closes the connection before parsing, as nothing more is read from it.
  socket.reset();
  if (!reply) return std::unexpected(std::string(kTooSlow));

  auto body = read_reply(*reply);
  if (!body) return std::unexpected(std::move(body).error());
  auto parsed = fin_json::json_read_value(*body);
  if (!parsed) return std::unexpected(std::string(kUnreadable));
  const fin_json::Value* answer = nullptr;
  if (endpoint_.style == Style::generate) {
    // Generate puts the text in response; chat puts it in content of the first choice's message. A
    // missing step leaves answer null, which is refused below together with a value that isn't a
    // string.
    answer = parsed->find("response");
  } else if (const fin_json::Value* choices = parsed->find("choices");
             choices != nullptr && choices->is_array() && !choices->as_array().empty()) {
    if (const fin_json::Value* message = choices->as_array().front().find("message")) {
      answer = message->find("content");
    }
  }
  if (answer == nullptr || !answer->is_string()) return std::unexpected(std::string(kNoText));
  return std::string(answer->as_string());
}

// The task name is ignored: the server gets the prompt alone, whichever job it comes from.
std::expected<std::string, std::string> LocalServerModel::run_task(std::string_view,
                                                                   std::string_view prompt) const {
  return complete(prompt);
}

}  // namespace fin_app::localmodel
