#pragma once

// The client of the cloud assistant service, "Plover AI cloud": it runs the same structured
// tasks as the model on this computer, signing every request with the install key and holding a
// short-lived session token. It opens no connection of its own: the application hands it a
// transport that carries one request and a signer, so the engine knows nothing of HTTP or the
// keychain. Every failure ends as one of five errors, each with a sentence for the user.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_ai/error.h"
#include "fin_ai/task.h"
#include "fin_json/value.h"

namespace fin_ai::cloud {

// Header lines as (name, value), sent in this order.
using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the transport receives it.
struct CloudRequest {
  std::string method;  // "GET" exactly is a GET; anything else a POST with the body
  std::string path;    // after the service's base address, such as "/v1/session"
  Headers headers;     // in order, the signed x-qz-* headers among them
  std::string body;    // bytes; ignored for a GET
  std::optional<std::chrono::milliseconds> time_limit;  // for the whole request; none: the
                                                        // transport's own default
};

struct CloudResponse {
  std::uint16_t status = 0;
  std::string body;
  bool operator==(const CloudResponse&) const = default;
};

struct CloudUsage {
  std::uint32_t used = 0;
  std::uint32_t limit = 0;
  std::string resetsAt;  // as the service sent it; empty when absent
  bool operator==(const CloudUsage&) const = default;
};

struct CloudError {
  enum class Kind : std::uint8_t { Offline, Rate, Paused, TooLarge, Other };
  Kind kind = Kind::Other;
  // Of Other only.
  std::string code;
  std::string message;
  std::uint16_t status = 0;

  [[nodiscard]] static CloudError offline() { return {Kind::Offline, {}, {}, 0}; }
  [[nodiscard]] static CloudError other(std::string code, std::string message,
                                        std::uint16_t status) {
    return {Kind::Other, std::move(code), std::move(message), status};
  }

  // The sentence for the user.
  [[nodiscard]] std::string fmt() const;
  bool operator==(const CloudError&) const = default;
};

inline constexpr std::string_view kBadReplyCode = "BAD_REPLY";
inline constexpr std::string_view kUnreadableReply =
    "Plover AI cloud sent a reply Vantry couldn't read.";
inline constexpr std::string_view kNoSessionToken = "Plover AI cloud sent no session token.";
inline constexpr std::string_view kNoReplyText = "Plover AI cloud's reply had no text in it.";

using Transport = std::function<std::expected<CloudResponse, std::string>(CloudRequest)>;

struct Signature {
  std::string install_id;
  std::string signature;
};
// (timestamp, the exact body) to the install id and the signature.
using Signer = std::function<Signature(std::int64_t timestamp, std::string_view body)>;
using Clock = std::function<std::int64_t()>;
using Instant = std::chrono::steady_clock::time_point;
using MonotonicClock = std::function<Instant()>;

// Whole seconds since 1970-01-01 00:00 UTC; 0 when the system time is before 1970.
[[nodiscard]] std::int64_t unix_now();

struct TaskAnswer {
  std::string text;
  std::uint32_t credits = 0;
};

// One per process, shared by every caller. The session and usage cells are locked only to read
// or write them, never while the transport works, so two callers that both need a session may
// both start one; the later store wins.
class CloudClient {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{30};

  CloudClient(std::string app_version, std::string platform, Transport transport, Signer signer,
              Clock clock = unix_now);
  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  // The signed request, ready for the transport: its timestamp from the clock, "authorization"
  // only with a token, and the time left until the deadline (zero once it has passed).
  [[nodiscard]] CloudRequest send(std::string_view method, std::string_view path, std::string body,
                                  std::optional<std::string_view> token,
                                  std::optional<Instant> deadline) const;

  // One call that uses a session, starting or renewing it first when needed, and renewing it
  // once more after a 401. The reply parsed as JSON.
  [[nodiscard]] std::expected<fin_json::Value, CloudError> session(std::string_view method,
                                                                   std::string_view path,
                                                                   std::string_view body,
                                                                   std::optional<Instant> deadline);

  // The service's counters; none when the reply carries no usable ones. No time budget.
  [[nodiscard]] std::expected<std::optional<CloudUsage>, CloudError> usage();
  // The service's mode text: "mode" when given, otherwise "on" or "off". Unsigned.
  [[nodiscard]] std::expected<std::string, CloudError> health();

  // One task request: the reply's text and the credits it cost.
  [[nodiscard]] std::expected<TaskAnswer, CloudError> run_task(std::string_view task_id,
                                                               std::string_view prompt,
                                                               const fin_json::Value& schema,
                                                               std::string_view quality,
                                                               std::optional<Instant> deadline);

  // The time budget of one structured task.
  [[nodiscard]] std::chrono::milliseconds timeout() const { return timeout_; }
  [[nodiscard]] Instant monotonic_now() const { return monotonic_(); }
  // Tests only: a budget and a monotonic clock of their own.
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  void set_monotonic_clock(MonotonicClock clock) { monotonic_ = std::move(clock); }

 private:
  struct Session {
    std::string token;
    std::int64_t expires_at = 0;
  };

  friend std::optional<CloudUsage> parse_credits(CloudClient& client, const fin_json::Value& reply);
  friend std::optional<CloudUsage> cached_usage(const CloudClient& client);

  [[nodiscard]] std::expected<std::string, CloudError> start_session(
      std::int64_t now, std::optional<Instant> deadline);

  std::string app_version_;
  std::string platform_;
  Transport transport_;
  Signer signer_;
  Clock clock_;
  MonotonicClock monotonic_;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
  std::mutex session_mutex_;
  std::optional<Session> session_;
  mutable std::mutex usage_mutex_;
  std::optional<CloudUsage> usage_;
};

// 413 TooLarge, 429 Rate, 502 to 504 Paused, any other Other with the body's "error_code" and
// "error" texts.
[[nodiscard]] CloudError error_from_status(std::uint16_t status, std::string_view body);

// The reply's "credits" object when its "used" and "limit" are whole numbers of zero or more
// (each capped at 4,294,967,295), stored as the client's last usage; none otherwise, the last
// usage left as it was.
[[nodiscard]] std::optional<CloudUsage> parse_credits(CloudClient& client,
                                                      const fin_json::Value& reply);
[[nodiscard]] std::optional<CloudUsage> cached_usage(const CloudClient& client);

// A structured task on the service: at most two attempts, the second quoting the refusal of the
// first, each begun before the deadline. Every reply's credits are added to `credits`; a
// CloudError is also left in `last_error`.
[[nodiscard]] Result<task::TaskReply> run_checked(CloudClient& client, const task::TaskSpec& task,
                                                  std::span<const task::Variable> variables,
                                                  std::string_view quality, Instant deadline,
                                                  std::string_view task_id, std::uint32_t& credits,
                                                  std::optional<CloudError>& last_error);

struct CloudTaskOutcome {
  std::expected<std::string, CloudError> result;
  std::uint32_t credits = 0;  // spent, whatever the result
};

// The task "vantry.{name}" with the input as its one variable, within the client's budget.
// Refused answers end as Other "INVALID"; a schema that cannot be read as "SCHEMA".
[[nodiscard]] CloudTaskOutcome run_cloud_task(CloudClient& client, const task::TaskSpec& task,
                                              std::string_view input, std::string_view quality);

}  // namespace fin_ai::cloud
