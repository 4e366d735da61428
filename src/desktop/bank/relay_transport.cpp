/*
 * Sends one JSON POST to the bank relay and sorts what comes back into a reply or a sentence for
 * the user. The base address is checked first, before a body is built or a connection opened; then
 * the body is serialised, sent through the given client and wiped, and only after that is the
 * result examined. The transport adds a new client for each call and passes its stored base along,
 * so its calls share nothing but that string. An HTTP error status still counts as a reply here,
 * and judging it is left to the caller.
 */
#include "desktop/bank/relay_transport.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "desktop/commands/app_handle.h"
#include "desktop/config.h"
#include "fin_core/secret.h"
#include "fin_core/text.h"
#include "fin_json/writer.h"

namespace vantry_desktop_lib::bank {
namespace {

// Touches only A to Z, whatever the locale; every other byte comes back as it was.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::ranges::equal(text.substr(0, prefix.size()), prefix,
                            [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

// The host of an "http://" address: brackets of an IPv6 host removed, none when the address
// carries a user part (which could make "http://localhost@elsewhere" look local).
std::optional<std::string> http_host(std::string_view base) {
  // The caller must have matched the scheme already: substr throws when the text is shorter than
  // these 7 characters.
  std::string_view rest = base.substr(std::string_view("http://").size());
  // Cutting here first keeps an "@" or ":" in the path or query from being read as part of the
  // host.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return std::nullopt;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Only a port may follow the bracket: "[::1]:8080" leaves ":8080" and passes,
    // "[::1].example.test" leaves ".example.test" and is refused.
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    return std::string(rest.substr(1, close - 1));
  }
  // Without a port, find gives npos and the whole text is the host; "LOCALHOST:1" becomes
  // "localhost" after the lowering below.
  std::string host(rest.substr(0, rest.find(':')));
  std::ranges::transform(host, host.begin(), ascii_lower);
  return host;
}

bool loopback_base(std::string_view base) {
  if (!starts_with_ascii_case(base, "http://")) return false;
  const auto host = http_host(base);
  // The whole host is compared, so "127.0.0.1.example.test" does not pass for its first part.
  return host && (*host == "127.0.0.1" || *host == "::1" || *host == "localhost");
}

std::string unusable(std::string_view reason) {
  return fmt::format("The bank sync service sent a reply Vantry couldn't use: {}.", reason);
}

}  // namespace

bool relay_base_allowed(std::string_view base) {
  // The bare scheme is 8 characters and is refused; at least one more must follow.
  if (starts_with_ascii_case(base, "https://"))
    return base.size() > std::string_view("https://").size();
  return loopback_base(base);
}

std::expected<fin_app::bank::RelayReply, std::string> relay_request(http::Client& client,
                                                                    std::string_view base,
                                                                    std::string_view path,
                                                                    const fin_json::Value& body) {
  if (!relay_base_allowed(base)) return std::unexpected(std::string(kRelayUnreachable));
  fin_json::Writer writer;
  writer.value(body);

  http::Request request;
  request.method = http::Method::post;
  request.url = fmt::format("{}{}", base, path);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = writer.take();
  request.time_limit = kRelayTimeLimit;
  request.reply_limit = kRelayReplyLimit;
  request.over_limit = http::OverLimit::refuse;
  // A redirect would hand the token in the body to another address.
  request.max_redirects = 0;
  // Whether any of a 2xx body arrived: a failure after that is a failed read, not no reply.
  bool body_started = false;
  request.on_chunk = [&body_started](std::string_view, std::optional<std::uint64_t>) {
    body_started = true;
  };

  auto reply = client.send(request);
  // Done before the result is looked at, so the failing returns below leave no unwiped request
  // body either.
  fin_core::wipe(request.body);  // it carried the access token
  if (!reply) {
    if (body_started) return std::unexpected(unusable(reply.error()));
    return std::unexpected(std::string(kRelayUnreachable));
  }
  if (reply->over_limit) {
    return std::unexpected(
        unusable(fmt::format("the reply was larger than {} KB", kRelayReplyLimit / 1000)));
  }
  // Invalid bytes become U+FFFD, so the body handed on is valid UTF-8 whatever the service sent.
  return fin_app::bank::RelayReply{reply->status, fin_core::text::to_valid_utf8(reply->body)};
}

std::expected<fin_app::bank::RelayReply, std::string> RelayTransport::request(
    std::string_view path, const fin_json::Value& body) {
  http::CurlClient client(
      http::ClientSettings{.ca_file = {}, .ignore_proxy = loopback_base(base_)});
  return relay_request(client, base_, path, body);
}

RelayTransport program_relay(const ManagedStates& states) {
  // The registered transport is copied, so the result does not depend on how long the states live.
  if (const RelayTransport* managed = states.get<RelayTransport>()) return *managed;
  return RelayTransport(std::string(bank_relay_base()));
}

}  // namespace vantry_desktop_lib::bank
