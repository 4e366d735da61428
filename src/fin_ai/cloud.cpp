/*
 * Carries structured tasks to the cloud service and turns what comes back into an answer or a
 * CloudError. run_cloud_task fixes one deadline and calls run_checked, which calls run_task for
 * each attempt; run_task and usage go through session, which obtains a token, has send sign the
 * request and hands it to the transport. Two clocks are at work: the wall clock for timestamps and
 * token expiry, the monotonic one for deadlines. The token and the last usage counters are shared
 * between callers, each behind its own mutex.
 */
#include "fin_ai/cloud.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_ai::cloud {

namespace {

// Seconds. A token is given up this long before its expiry, so that it does not run out while a
// request is on its way.
constexpr std::int64_t kRenewBefore = 300;
// Seconds of life assumed for a token whose expiry is missing or unreadable. With the renewal
// margin taken off, such a token is reused for 2,700 seconds.
constexpr std::int64_t kSessionWithoutExpiry = 3'000;
constexpr int kAttempts = 2;

std::optional<fin_json::Value> read_json(std::string_view body) {
  auto value = fin_json::json_read_value(body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A missing member and one that is not a string both give an empty view, so callers test for
// emptiness alone. The view points into `value`, which must outlive it.
std::string_view text_member(const fin_json::Value& value, std::string_view key) {
  const fin_json::Value* member = value.find(key);
  if (member == nullptr || !member->is_string()) return {};
  return member->as_string();
}

// A count of zero or more written as a whole number; none for a negative, a fraction or any
// other kind.
std::optional<std::uint64_t> whole_count(const fin_json::Value* value) {
  if (value == nullptr || value->kind() != fin_json::Value::Kind::unsigned_integer)
    return std::nullopt;
  return value->as_unsigned();
}

std::uint32_t capped(std::uint64_t count) {
  // The cap comes before the cast, because the cast alone would wrap: 5,000,000,000 would turn
  // into 705,032,704 instead of 4,294,967,295.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  // Fails when the field would run past the end, so callers may ask for any position without
  // measuring the text first. `out` is written only on success.
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

// An RFC 3339 date-time ("2026-03-01T08:05:09Z", "2026-03-01T08:05:09.25+02:00") as seconds
// since 1970, the fraction dropped; none for anything else.
std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The order of these tests matters: the size check comes before the first direct index, and from
  // there on positions up to 19 exist. A text of 20 characters is the shortest that fits, with "Z"
  // as its last.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  if (text[at] == '.') {
    std::size_t first = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A point with no digit after it is refused; the digits themselves are skipped and never reach
    // the result.
    if (at == first) return std::nullopt;
  }
  if (at >= text.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh = 0, om = 0;
    // The size test guards the look at the colon, since the two hour digits may be the last
    // characters of the text.
    if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (text[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone, even a space, makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // ok() refuses days the calendar lacks, such as 30 February. Second 60 is let through for leap
  // seconds and counts as the first second of the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // The offset is subtracted because local time east of UTC runs ahead.
  // "2026-03-01T08:05:09.25+02:00" is day 20,513, which gives 1,772,323,200 + 29,109 - 7,200 =
  // 1,772,345,109.
  return days * 86'400 + hour * 3'600 + minute * 60 + second - offset;
}

std::chrono::milliseconds time_left(Instant now, Instant deadline) {
  if (now >= deadline) return std::chrono::milliseconds::zero();
  // Rounds up, so 0.4 ms left becomes 1 ms. Zero therefore means that the deadline has been
  // reached, and callers rely on that to skip the transport.
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

std::string compact(const fin_json::Value& value) {
  // Values keep their members in byte order at every depth, so this is the signed text.
  return fin_json::json_value_to_string(value);
}

}  // namespace

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return std::max<std::int64_t>(seconds, 0);
}

std::string CloudError::fmt() const {
  switch (kind) {
    case Kind::Offline:
      return "Plover AI cloud isn't reachable.";
    case Kind::Rate:
      return "Plover AI cloud is busy. Try again in a minute.";
    case Kind::Paused:
      return "Plover AI cloud is paused for now.";
    case Kind::TooLarge:
      return "That was too much to send to Plover AI cloud.";
    case Kind::Other:
      break;
  }
  // Reached by Other alone. The service's own sentence wins; without one the user sees the status
  // number.
  if (!message.empty()) return message;
  return fmt::format("Plover AI cloud answered {}.", status);
}

CloudError error_from_status(std::uint16_t status, std::string_view body) {
  switch (status) {
    case 413:
      return {CloudError::Kind::TooLarge, {}, {}, 0};
    case 429:
      return {CloudError::Kind::Rate, {}, {}, 0};
    case 502:
    case 503:
    case 504:
      return {CloudError::Kind::Paused, {}, {}, 0};
    default:
      break;
  }
  std::optional<fin_json::Value> reply = read_json(body);
  // A body that is not JSON, such as an HTML error page, still gives an Other that keeps the
  // status, so fmt() can name it.
  if (!reply) return CloudError::other({}, {}, status);
  return CloudError::other(std::string(text_member(*reply, "error_code")),
                           std::string(text_member(*reply, "error")), status);
}

// An empty `clock` is replaced by unix_now, since calling an empty std::function would throw.
CloudClient::CloudClient(std::string app_version, std::string platform, Transport transport,
                         Signer signer, Clock clock)
    : app_version_(std::move(app_version)),
      platform_(std::move(platform)),
      transport_(std::move(transport)),
      signer_(std::move(signer)),
      clock_(clock ? std::move(clock) : Clock(unix_now)),
      monotonic_([] { return std::chrono::steady_clock::now(); }) {}

CloudRequest CloudClient::send(std::string_view method, std::string_view path, std::string body,
                               std::optional<std::string_view> token,
                               std::optional<Instant> deadline) const {
  const std::int64_t timestamp = clock_();
  // The signer must see the body before it is moved into the request below, and the same timestamp
  // must go into the header, or the signature would not cover what is sent.
  Signature signature = signer_(timestamp, body);
  CloudRequest request;
  request.method = std::string(method);
  request.path = std::string(path);
  request.headers = {
      {"content-type", "application/json"},
      {"x-qz-app", "vantry"},
      {"x-qz-install", std::move(signature.install_id)},
      {"x-qz-timestamp", std::to_string(timestamp)},
      {"x-qz-signature", std::move(signature.signature)},
  };
  if (token) request.headers.emplace_back("authorization", fmt::format("Bearer {}", *token));
  request.body = std::move(body);
  if (deadline) request.time_limit = time_left(monotonic_(), *deadline);
  return request;
}

std::expected<std::string, CloudError> CloudClient::start_session(std::int64_t now,
                                                                  std::optional<Instant> deadline) {
  fin_json::Value body = fin_json::Value::object();
  body.set("appVersion", app_version_);
  body.set("platform", platform_);
  CloudRequest request = send("POST", "/v1/session", compact(body), std::nullopt, deadline);
  // A zero limit means the deadline has passed, so the request is dropped and reported as offline
  // without reaching the transport.
  if (request.time_limit && request.time_limit->count() == 0) {
    return std::unexpected(CloudError::offline());
  }
  auto response = transport_(std::move(request));
  // The transport's error text is dropped here; the caller learns only that the service was
  // offline.
  if (!response) return std::unexpected(CloudError::offline());
  if (response->status != 200) {
    return std::unexpected(error_from_status(response->status, response->body));
  }
  std::optional<fin_json::Value> reply = read_json(response->body);
  if (!reply) {
    return std::unexpected(
        CloudError::other(std::string(kBadReplyCode), std::string(kUnreadableReply), 200));
  }
  std::string token(text_member(*reply, "token"));
  if (token.empty()) {
    return std::unexpected(
        CloudError::other(std::string(kBadReplyCode), std::string(kNoSessionToken), 200));
  }
  // `now` was read before the request went out, so an assumed expiry counts from then and falls
  // slightly early rather than late.
  std::optional<std::int64_t> expires = rfc3339_seconds(text_member(*reply, "expiresAt"));
  (void)parse_credits(*this, *reply);
  {
    std::lock_guard lock(session_mutex_);
    session_ = Session{token, expires.value_or(now + kSessionWithoutExpiry)};
  }
  // The caller gets its own copy of the token, because session_ may be replaced or cleared by
  // another caller once the lock is released.
  return token;
}

std::expected<fin_json::Value, CloudError> CloudClient::session(std::string_view method,
                                                                std::string_view path,
                                                                std::string_view body,
                                                                std::optional<Instant> deadline) {
  bool renewal_left = true;
  for (;;) {
    // Read anew on each pass, so a token fetched after a 401 gets its lifetime from the current
    // time.
    const std::int64_t now = clock_();
    std::optional<std::string> token;
    {
      std::lock_guard lock(session_mutex_);
      // With expires_at 4,000 the token is used up to second 3,699; from 3,700 on, a new session
      // is started.
      if (session_ && now < session_->expires_at - kRenewBefore) token = session_->token;
    }
    if (!token) {
      auto started = start_session(now, deadline);
      if (!started) return std::unexpected(std::move(started.error()));
      token = std::move(*started);
    }
    // `body` is copied, not moved, as a second pass needs it again. That pass also signs afresh
    // with a new timestamp.
    CloudRequest request = send(method, path, std::string(body), *token, deadline);
    if (request.time_limit && request.time_limit->count() == 0) {
      return std::unexpected(CloudError::offline());
    }
    auto response = transport_(std::move(request));
    if (!response) return std::unexpected(CloudError::offline());
    // Only the first 401 leads to a renewal. A second one falls through to error_from_status and
    // ends as Other, so the loop makes at most two passes.
    if (response->status == 401 && renewal_left) {
      renewal_left = false;
      // The guard ends with this block, before the next pass locks the same mutex; a std::mutex
      // must not be locked twice by one thread.
      std::lock_guard lock(session_mutex_);
      session_.reset();
      continue;
    }
    if (response->status != 200) {
      return std::unexpected(error_from_status(response->status, response->body));
    }
    std::optional<fin_json::Value> reply = read_json(response->body);
    if (!reply) {
      return std::unexpected(
          CloudError::other(std::string(kBadReplyCode), std::string(kUnreadableReply), 200));
    }
    return std::move(*reply);
  }
}

std::optional<CloudUsage> parse_credits(CloudClient& client, const fin_json::Value& reply) {
  const fin_json::Value* credits = reply.find("credits");
  if (credits == nullptr || !credits->is_object()) return std::nullopt;
  std::optional<std::uint64_t> used = whole_count(credits->find("used"));
  std::optional<std::uint64_t> limit = whole_count(credits->find("limit"));
  // Both counters must be usable before anything is stored, so a half-filled reply cannot mix with
  // older figures.
  if (!used || !limit) return std::nullopt;
  CloudUsage usage{capped(*used), capped(*limit), std::string(text_member(*credits, "resetsAt"))};
  std::lock_guard lock(client.usage_mutex_);
  client.usage_ = usage;
  return usage;
}

std::optional<CloudUsage> cached_usage(const CloudClient& client) {
  std::lock_guard lock(client.usage_mutex_);
  return client.usage_;
}

std::expected<std::optional<CloudUsage>, CloudError> CloudClient::usage() {
  auto reply = session("GET", "/v1/usage", "", std::nullopt);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return parse_credits(*this, *reply);
}

std::expected<std::string, CloudError> CloudClient::health() {
  CloudRequest request;
  request.method = "GET";
  request.path = "/v1/health";
  auto response = transport_(std::move(request));
  if (!response) return std::unexpected(CloudError::offline());
  if (response->status != 200) {
    return std::unexpected(error_from_status(response->status, response->body));
  }
  std::optional<fin_json::Value> reply = read_json(response->body);
  // The service did answer with 200, so an unreadable body counts as "off" and not as an error.
  if (!reply) return std::string("off");
  if (const fin_json::Value* mode = reply->find("mode"); mode != nullptr && mode->is_string()) {
    return std::string(mode->as_string());
  }
  const fin_json::Value* ok = reply->find("ok");
  // Without a "mode" text, only a literal true in "ok" gives "on"; a missing member or another
  // type gives "off".
  return std::string(ok != nullptr && ok->is_bool() && ok->as_bool() ? "on" : "off");
}

std::expected<TaskAnswer, CloudError> CloudClient::run_task(std::string_view task_id,
                                                            std::string_view prompt,
                                                            const fin_json::Value& schema,
                                                            std::string_view quality,
                                                            std::optional<Instant> deadline) {
  fin_json::Value body = fin_json::Value::object();
  body.set("prompt", prompt);
  body.set("quality", quality);
  body.set("schema", schema);
  body.set("task", task_id);
  auto reply = session("POST", "/v1/task", compact(body), deadline);
  if (!reply) return std::unexpected(std::move(reply.error()));
  (void)parse_credits(*this, *reply);
  // Checked after the counters are taken, so a reply without text still refreshes the cached
  // usage.
  const fin_json::Value* text = reply->find("text");
  if (text == nullptr || !text->is_string()) {
    return std::unexpected(
        CloudError::other(std::string(kBadReplyCode), std::string(kNoReplyText), 200));
  }
  std::uint32_t credits = 0;
  // The cost of this one task stands under "usage", apart from the top-level "credits" object with
  // the running counters. It stays 0 when absent or not a whole number.
  if (const fin_json::Value* usage = reply->find("usage"); usage != nullptr) {
    if (auto count = whole_count(usage->find("credits"))) {
      credits = static_cast<std::uint32_t>(*count);  // its low 32 bits
    }
  }
  return TaskAnswer{std::string(text->as_string()), credits};
}

Result<task::TaskReply> run_checked(CloudClient& client, const task::TaskSpec& task,
                                    std::span<const task::Variable> variables,
                                    std::string_view quality, Instant deadline,
                                    std::string_view task_id, std::uint32_t& credits,
                                    std::optional<CloudError>& last_error) {
  Result<fin_json::Value> schema = task::task_schema(task);
  if (!schema) return std::unexpected(std::move(schema.error()));
  Result<std::string> base = task::render_prompt(task.prompt_template, variables);
  if (!base) return std::unexpected(std::move(base.error()));

  // `base` stays untouched, so a retry prompt is built from the original text plus the latest
  // refusal.
  std::string prompt = *base;
  std::string last_refusal;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // Both attempts share one deadline, so a slow first answer leaves less time for the second, or
    // none.
    if (client.monotonic_now() >= deadline) {
      last_error = CloudError::offline();
      return std::unexpected(Error::other(last_error->fmt()));
    }
    auto answer = client.run_task(task_id, prompt, *schema, quality, deadline);
    if (!answer) {
      last_error = std::move(answer.error());
      return std::unexpected(Error::other(last_error->fmt()));
    }
    // Added before the answer is checked, because a refused answer has been paid for too: a
    // refused reply costing 2 and an accepted one costing 3 give 5.
    credits += answer->credits;
    auto checked = task::check_reply(*schema, answer->text);
    if (checked) return task::TaskReply{std::move(answer->text)};
    last_refusal = std::move(checked.error());
    prompt = fmt::format(
        "{}\n\nYour previous answer was rejected: {}\nAnswer again with JSON that fixes this.",
        *base, last_refusal);
  }
  return std::unexpected(Error::invalid_input(
      fmt::format("task {} failed after {} attempts: {}", task.name, kAttempts, last_refusal)));
}

CloudTaskOutcome run_cloud_task(CloudClient& client, const task::TaskSpec& task,
                                std::string_view input, std::string_view quality) {
  // Tested here first so that a bad schema ends as "SCHEMA" with no request sent; the same failure
  // inside run_checked would come out below as "INVALID".
  if (Result<fin_json::Value> schema = task::task_schema(task); !schema) {
    return {std::unexpected(CloudError::other("SCHEMA", schema.error().text(), 0)), 0};
  }
  const std::string task_id = fmt::format("vantry.{}", task.name);
  const Instant deadline = client.monotonic_now() + client.timeout();
  std::uint32_t credits = 0;
  std::optional<CloudError> last_error;
  const task::Variable variables[] = {{"input", input}};
  auto reply =
      run_checked(client, task, variables, quality, deadline, task_id, credits, last_error);
  if (reply) return {std::move(reply->text), credits};
  // A set last_error marks a failure of the service or the deadline and is passed on whole. When
  // it is empty, the prompt could not be rendered or the answers were refused, and the error's
  // text goes out as "INVALID".
  if (last_error) return {std::unexpected(std::move(*last_error)), credits};
  return {std::unexpected(CloudError::other("INVALID", reply.error().text(), 200)), credits};
}

}  // namespace fin_ai::cloud
