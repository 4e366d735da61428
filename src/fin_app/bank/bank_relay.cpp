/*
 * Sends one request at a time to the relay and sorts what comes back into a status-200 body or a
 * typed error, which is later turned into text for the user. Failures take one path: a transport
 * failure becomes Unreachable, and a reply with any other status goes through relay_error and
 * error_for_code to its kind. The rest builds the link address, escapes and unescapes its parts,
 * and makes the random ids. Nothing here keeps state between calls.
 */
#include "fin_app/bank/bank_relay.h"

#include <sodium.h>

#include <fmt/format.h>
#include <array>

#include "fin_core/fatal.h"
#include "fin_core/text.h"
#include "fin_json/reader.h"

namespace fin_app::bank {
namespace {

constexpr std::size_t kShownCharacters = 120;

// Accepts both cases. The -1 for other characters lets percent_decode test a digit before using
// its value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first `count` characters (not bytes) of a UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx. They belong to the character already
    // counted.
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (continuation) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

// `count` bytes of the system's secure random source as lower-case hex digits. An unusable
// source is a fault of the machine, not something to go on without.
template <std::size_t count>
std::string random_hex() {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) fin_core::fatal("system randomness");
  std::array<unsigned char, count> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // sodium_bin2hex also writes a closing NUL, hence the extra byte. For 12 bytes the buffer is 25
  // long and the text returned is the first 24.
  std::array<char, count * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  sodium_memzero(bytes.data(), bytes.size());
  return std::string(hex.data(), count * 2);
}

}  // namespace

std::string token_entry(std::string_view item_id) {
  return fmt::format("plaid:{}", item_id);
}

std::string BankSyncError::display_text() const {
  switch (kind) {
    case Kind::MutationDuringPagination:
      return "the bank data changed while syncing";
    case Kind::LoginRequired:
      return "the bank needs you to sign in again";
    case Kind::Relay:
      return fmt::format("Plaid said {}: {}", code, message);
    case Kind::Unreachable:
      return fmt::format("could not reach the sync service: {}", message);
    // Leaves the switch for the final return, so the function also ends in a value if `kind` holds
    // none of the listed values.
    case Kind::Unexpected:
      break;
  }
  return fmt::format("the sync service sent something unexpected: {}", message);
}

BankSyncError error_for_code(std::string code, std::string message) {
  // The two codes with kinds of their own drop the code and the message, because their display
  // texts are fixed.
  if (code == "ITEM_LOGIN_REQUIRED") return {BankSyncError::Kind::LoginRequired, {}, {}};
  if (code == "TRANSACTIONS_SYNC_MUTATION_DURING_PAGINATION") {
    return {BankSyncError::Kind::MutationDuringPagination, {}, {}};
  }
  return {BankSyncError::Kind::Relay, std::move(code), std::move(message)};
}

BankSyncError relay_error(std::string_view body) {
  auto value = fin_json::json_read_value(body);
  if (!value) {
    return {
        BankSyncError::Kind::Unexpected, {}, std::string(first_characters(body, kShownCharacters))};
  }
  // None when the body is JSON but not an object, when the member is missing, or when it is not a
  // string. A body such as [1] thus ends as "UNKNOWN" with "no details", not as Unexpected.
  auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    if (!value->is_object()) return std::nullopt;
    const fin_json::Value* member = value->find(key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return std::string(member->as_string());
  };
  std::optional<std::string> message = text_of("error_message");
  // "error" is used only when "error_message" gives no text. An empty "error_message" is still a
  // text and wins.
  if (!message) message = text_of("error");
  return error_for_code(text_of("error_code").value_or("UNKNOWN"),
                        std::move(message).value_or("no details"));
}

std::string sync_error_text(BankSyncError error) {
  if (error.kind == BankSyncError::Kind::LoginRequired) {
    return "Your bank needs you to sign in again. Open Connections and relink it.";
  }
  return error.display_text();
}

std::expected<std::string, BankSyncError> relay_exchange(BankRelay& relay, std::string_view path,
                                                         const fin_json::Value& body) {
  auto reply = relay.request(path, body);
  if (!reply) {
    return std::unexpected(
        BankSyncError{BankSyncError::Kind::Unreachable, {}, std::move(reply.error())});
  }
  // Only 200 carries the record; any other status, 2xx ones too, is an error reply.
  if (reply->status != 200) return std::unexpected(relay_error(reply->body));
  return std::move(reply->body);
}

std::string new_bank_user_id() {
  return random_hex<12>();
}

std::string new_link_state() {
  return random_hex<16>();
}

// `base` is a view passed by value, so trimming it does not touch the caller's text.
std::string link_url(std::string_view base, std::string_view link_token, std::string_view state) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/link?token={}&state={}", base, percent_encode(link_token),
                     percent_encode(state));
}

std::string percent_encode(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
      continue;
    }
    // char may be signed, and a byte such as 0xC3 would then shift to a negative index. As
    // unsigned it gives digits 12 and 3, so "%C3".
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      // Both digits must lie inside the text and be valid. Otherwise the "%" falls through to the
      // last branch and is kept, and the characters after it are read as usual.
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // For "%4A" this is 4 * 16 + 10 = 74, the letter J. The step of 2 below skips the digits,
      // and the loop itself moves past the "%".
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Checked only once all bytes are joined, because one character may be spread over several
  // escapes, as in "%C3%A9".
  return fin_core::text::to_valid_utf8(bytes);
}

}  // namespace fin_app::bank
