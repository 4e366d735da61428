/*
 * Checks address parsing and reply reading as plain functions, then runs whole calls against small
 * servers on loopback sockets. LoopbackServer works on a thread of its own and gives each
 * connection the next scripted reply, so a test must make its calls in the order of its script.
 * The requests it records are compared with the exact bytes expected. Failures are compared as
 * text too, since the calls return a std::expected with a message.
 */
#include "fin_app/assistant/localmodel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "test_support/loopback_server.h"

namespace fin_app::localmodel {
namespace {

using namespace std::chrono_literals;

std::string with_hint(std::string_view sentence) {
  return std::string(sentence) + " " + std::string(kAddressHint);
}

TEST(ParseEndpoint, AddressesAndTheirMessages) {
  const std::string prefix = with_hint("The model address must start with http://.");
  const std::string unusable = with_hint("That isn't a usable address.");
  const std::string elsewhere = with_hint(
      "Vantry only talks to a model running on this computer, so private mode stays private.");
  const std::string port = with_hint("The port in that address isn't a number.");
  const std::string kind = with_hint("I don't know that kind of model address.");
  struct Case {
    std::string_view address;
    std::optional<LocalEndpoint> endpoint;
    std::string message;
  };
  const Case cases[] = {
      {"http://LOCALHOST:11434/api/generate",
       LocalEndpoint{"localhost", "/api/generate", 11434, Style::generate}, ""},
      {"  http://127.0.0.1:11434/api/generate?x=1 ",
       LocalEndpoint{"127.0.0.1", "/api/generate", 11434, Style::generate}, ""},
      {"http://[::1]:8080/v1/chat/completions",
       LocalEndpoint{"::1", "/v1/chat/completions", 8080, Style::chat}, ""},
      {"http://localhost/chat/completions#top",
       LocalEndpoint{"localhost", "/chat/completions", 80, Style::chat}, ""},
      {"http://localhost:+8080/api/generate",
       LocalEndpoint{"localhost", "/api/generate", 8080, Style::generate}, ""},
      {"http://[::1]x/api/generate", LocalEndpoint{"::1", "/api/generate", 80, Style::generate},
       ""},
      {"HTTP://localhost/api/generate", std::nullopt, prefix},
      {"https://localhost/api/generate", std::nullopt, prefix},
      {"http://[::1/api/generate", std::nullopt, unusable},
      {"http://user@localhost/api/generate", std::nullopt, unusable},
      {"http://127.0.0.2/api/generate", std::nullopt, elsewhere},
      {"http://192.168.1.5/api/generate", std::nullopt, elsewhere},
      {"http://localhost:/api/generate", std::nullopt, port},
      {"http://localhost:-1/api/generate", std::nullopt, port},
      {"http://localhost:65536/api/generate", std::nullopt, port},
      {"http://localhost:+/api/generate", std::nullopt, port},
      {"http://localhost/api/chat", std::nullopt, kind},
      {"http://localhost", std::nullopt, kind},
      {"http://localhost/generate", std::nullopt, kind},
      // The path goes into the request line as it stands.
      {"http://localhost/x y/api/generate", std::nullopt, unusable},
      {"http://localhost/x\r\nX-Evil: 1\r\n/api/generate", std::nullopt, unusable},
      {"http://localhost/\x7f/api/generate", std::nullopt, unusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto parsed = parse_endpoint(c.address);
    if (c.endpoint) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, *c.endpoint);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.message);
    }
  }
  // The messages above are built from kAddressHint and would follow a change to it unnoticed; the
  // fixed length is what catches one.
  EXPECT_EQ(kAddressHint.size(), 131u);
}

TEST(ReadReply, HeadsAndChunkedBodies) {
  struct Case {
    std::string_view reply;
    std::expected<std::string, std::string> body;
  };
  const auto unreadable = std::unexpected(std::string(kUnreadable));
  // Chunk sizes are hexadecimal in either case, so A and a both mean 10 bytes, and an extension
  // after the semicolon is ignored. The closing chunk of size 0 is required: hello without it is
  // refused. A size of 9 over the 5 bytes of hello swallows the start of the closing chunk, so
  // nothing proper is left to end the body. The quoted status line is trimmed, even when a bare
  // line feed ends it.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "{}"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", "hello"},
      {"HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\nA\r\n0123456789\r\n"
       "a\r\nabcdefghij\r\n0\r\n\r\n",
       "0123456789abcdefghij"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n", "hello"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", unreadable},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nhello\r\n0\r\n", unreadable},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n", unreadable},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\nhello\r\n0\r\n", unreadable},
      // Without the space it is not the chunked header: the body stays as it came.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n5\r\nhello\r\n0\r\n",
       "5\r\nhello\r\n0\r\n"},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n{}",
       std::unexpected(std::string("The model answered \"HTTP/1.1 500 Internal Server Error\"."))},
      {"HTTP/1.1 404 Not Found \nX: y\r\n\r\n",
       std::unexpected(std::string("The model answered \"HTTP/1.1 404 Not Found\"."))},
      {"HTTP/1.1 200 OK\r\n", unreadable},
      {"", unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(read_reply(c.reply), c.body);
  }
}

// A server on a loopback address for one connection at a time: it records each request and
// answers it with the next scripted reply (none: it reads and never answers).
class LoopbackServer {
 public:
  // Binds with port 0, so the system picks a free port. If binding or listening fails, ok_ stays
  // false and no thread starts; tests look at ok() before they use the port.
  explicit LoopbackServer(std::vector<std::optional<std::string>> replies, int family = AF_INET)
      : replies_(std::move(replies)) {
    fd_ = ::socket(family, SOCK_STREAM, 0);
    if (family == AF_INET) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ok_ = ok_ && ::listen(fd_, 4) == 0;
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (ok_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
      port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  // The shutdown makes a waiting accept fail on Linux, so serve() returns and the join can finish.
  // The descriptor is closed only after that, when the thread no longer uses it.
  ~LoopbackServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Read after the calls are done.
  [[nodiscard]] const std::vector<std::string>& requests() const { return requests_; }

 private:
  void serve() {
    for (const auto& reply : replies_) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // The whole request: the head, then as many bytes as its Content-Length says.
      while (true) {
        const std::size_t blank = request.find("\r\n\r\n");
        if (blank != std::string::npos) {
          const std::size_t at = request.find("Content-Length: ");
          // The 16 skips the header name, colon and space; stoul stops at the carriage return.
          // With 86 in the header, the loop ends once 86 bytes follow the four of the blank line.
          // A head without this header counts as having no body.
          const std::size_t length =
              at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
          if (request.size() >= blank + 4 + length) break;
        }
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      // Recorded before the answer goes out, so a caller that has its reply finds its request
      // already stored.
      requests_.push_back(request);
      // MSG_NOSIGNAL keeps a client that has already closed from ending the test process with
      // SIGPIPE; the send then just fails.
      if (reply) {
        (void)::send(client, reply->data(), reply->size(), MSG_NOSIGNAL);
      } else {
        // Holding the connection open is what makes the server silent: closing it would show the
        // client an end of data instead. The loop ends when the client gives up and closes.
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
      }
      ::close(client);
    }
  }

  std::vector<std::optional<std::string>> replies_;
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<std::string> requests_;
};

// The head gives no length and no chunking, so the body ends where the server closes the
// connection. The head takes 51 bytes, which the byte limit test counts on.
std::string ok_reply(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + std::string(body);
}

LocalServerModel model_at(std::string address, Limits limits = {}) {
  auto endpoint = parse_endpoint(address);
  EXPECT_TRUE(endpoint) << address;
  return LocalServerModel(*endpoint, "m", limits);
}

TEST(LocalServerModel, GenerateStyleRequestAndAnswers) {
  LoopbackServer server({ok_reply(R"({"response":"{\"a\":1}"})"), ok_reply(R"({"response":""})"),
                         ok_reply(R"({"response":42})"), ok_reply("not json"),
                         std::string("HTTP/1.1 500 Internal Server Error\r\n\r\n")});
  ASSERT_TRUE(server.ok());
  const auto model =
      model_at("http://127.0.0.1:" + std::to_string(server.port()) + "/api/generate");
  // The answer is the string inside response with its escapes undone; the JSON it holds is not
  // parsed further.
  EXPECT_EQ(model.complete("hi"), std::string(R"({"a":1})"));
  // The task name is not sent: the prompt carries the task's instructions.
  EXPECT_EQ(model.run_task("explain", "hi"), std::string());
  // 42 is valid JSON but no string, so it counts as no text. The empty string before it is an
  // answer.
  EXPECT_EQ(model.complete("hi"), std::unexpected(std::string(kNoText)));
  EXPECT_EQ(model.complete("hi"), std::unexpected(std::string(kUnreadable)));
  EXPECT_EQ(
      model.complete("hi"),
      std::unexpected(std::string("The model answered \"HTTP/1.1 500 Internal Server Error\".")));

  const std::string body =
      R"({"format":"json","model":"m","options":{"temperature":0},"prompt":"hi","stream":false})";
  // The header expected below has 86 written out, so a changed body shows up here first.
  EXPECT_EQ(body.size(), 86u);
  ASSERT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(server.requests()[0],
            "POST /api/generate HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nContent-Type: application/json\r\nContent-Length: 86\r\n"
                "Connection: close\r\n\r\n" +
                body);
  EXPECT_EQ(server.requests()[1], server.requests()[0]);
}

TEST(LocalServerModel, ChatStyleOverChunkedReply) {
  const std::string answer = R"({"choices":[{"message":{"content":" ok ","role":"assistant"}}]})";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              fmt::format("{:x}\r\n", answer.size()) + answer + "\r\n0\r\n\r\n";
  LoopbackServer server({chunked, ok_reply(R"({"choices":[]})")});
  ASSERT_TRUE(server.ok());
  const auto model =
      model_at("http://localhost:" + std::to_string(server.port()) + "/v1/chat/completions?q");
  // localhost may resolve to ::1 first; the server listens only on 127.0.0.1.
  EXPECT_EQ(model.complete("hi \"you\""), std::string(" ok "));
  // An empty choices array has no first message, which makes a reply without text, not an
  // unreadable one.
  EXPECT_EQ(model.complete("hi"), std::unexpected(std::string(kNoText)));
  ASSERT_EQ(server.requests().size(), 2u);
  // The quotes in the prompt are escaped, and Content-Length counts the escaped bytes. The ?q of
  // the address is gone from the request line.
  const std::string body =
      R"({"messages":[{"content":"hi \"you\"","role":"user"}],"model":"m","temperature":0})";
  EXPECT_EQ(
      server.requests()[0],
      "POST /v1/chat/completions HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) +
          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body);
}

TEST(LocalServerModel, Ipv6LoopbackInBrackets) {
  LoopbackServer server({ok_reply(R"({"response":"six"})")}, AF_INET6);
  if (!server.ok()) GTEST_SKIP() << "no ::1 on this machine";
  const auto model = model_at("http://[::1]:" + std::to_string(server.port()) + "/api/generate");
  EXPECT_EQ(model.complete("hi"), std::string("six"));
  ASSERT_EQ(server.requests().size(), 1u);
  // The endpoint holds the host as ::1 without brackets, so they have to be put back for the Host
  // header.
  EXPECT_TRUE(server.requests()[0].starts_with(
      "POST /api/generate HTTP/1.1\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n"));
}

TEST(LocalServerModel, NoServerAndASilentOne) {
  std::uint16_t closed_port = 0;
  {
    // Borrows a free port and gives it back at the end of the block, so that nothing is listening
    // there when nobody calls it.
    LoopbackServer gone({});
    ASSERT_TRUE(gone.ok());
    closed_port = gone.port();
  }
  const auto nobody = model_at("http://127.0.0.1:" + std::to_string(closed_port) + "/api/generate");
  EXPECT_EQ(nobody.complete("hi"), std::unexpected(std::string(kUnreachable)));

  LoopbackServer silent({std::nullopt});
  ASSERT_TRUE(silent.ok());
  // whole keeps its default of 120 seconds, so the 200 ms read limit is what ends this call.
  const auto waiting =
      model_at("http://127.0.0.1:" + std::to_string(silent.port()) + "/api/generate",
               Limits{.connect = 1s, .read = 200ms, .write = 1s, .most_reply_bytes = 1'000'000});
  EXPECT_EQ(waiting.complete("hi"), std::unexpected(std::string(kTooSlow)));
}

// A server that keeps sending a byte now and then never waits out a read limit: the call's
// own deadline ends it, long before the reply would be whole.
TEST(LocalServerModel, ATrickledReplyEndsAtTheDeadline) {
  // The head's 51 bytes and the body's 17 make 68, so at 50 ms a byte the reply needs about 3.4
  // seconds. Each gap is far below the 1 second read limit, which leaves only whole to stop the
  // call.
  vantry_testing::RawLoopbackServer trickle(ok_reply(R"({"response":"[]"})"), 50ms);
  const auto model = model_at(
      trickle.base() + "/api/generate",
      Limits{
          .connect = 1s, .read = 1s, .write = 1s, .most_reply_bytes = 1'000'000, .whole = 500ms});
  // The 2500 ms allowed below leave two seconds of slack over the deadline for a busy machine, yet
  // stay under the time a full reply needs.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(model.complete("hi"), std::unexpected(std::string(kTooSlow)));
  // The reply takes over three seconds to trickle in; the call ends at its deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
}

TEST(LocalServerModel, ReadsNoMoreThanTheLimit) {
  // The reply is cut at the limit, so the JSON body ends early and can't be read.
  LoopbackServer server({ok_reply(R"({"response":"a long answer"})")});
  ASSERT_TRUE(server.ok());
  // The head uses 51 of the 70 bytes, so only 19 of the body's 28 are read: it stops after "a
  // long", in the middle of the string.
  const auto model =
      model_at("http://127.0.0.1:" + std::to_string(server.port()) + "/api/generate",
               Limits{.connect = 1s, .read = 1s, .write = 1s, .most_reply_bytes = 70});
  EXPECT_EQ(model.complete("hi"), std::unexpected(std::string(kUnreadable)));
}

}  // namespace
}  // namespace fin_app::localmodel
