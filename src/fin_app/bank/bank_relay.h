#pragma once

// The client side of the bank sync service: every bank call is a POST of a JSON object to a path
// under the relay's base address, and the relay answers with JSON. The feature code holds no HTTP
// client, address or keychain: the shell hands it a BankRelay and a TokenStore.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "fin_core/secret.h"
#include "fin_json/record.h"
#include "fin_json/value.h"

namespace fin_app::bank {

// What came back from the relay; every status is a reply, judged by relay_call.
struct RelayReply {
  std::uint16_t status = 0;
  std::string body;
  bool operator==(const RelayReply&) const = default;
};

// The transport. `body` is a JSON object of texts, written compact in ascending key order.
class BankRelay {
 public:
  virtual ~BankRelay() = default;
  // The reply, or the transport's text for why none could be used.
  [[nodiscard]] virtual std::expected<RelayReply, std::string> request(
      std::string_view path, const fin_json::Value& body) = 0;
};

// Where each linked item's access token lives, by entry name ("plaid:" and the item id).
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // None when there is no such entry. The token is wiped when it goes.
  [[nodiscard]] virtual std::expected<std::optional<fin_core::SecretText>, std::string> get(
      std::string_view name) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> set(std::string_view name,
                                                             std::string_view value) = 0;
  // An entry that does not exist counts as removed.
  [[nodiscard]] virtual std::expected<void, std::string> delete_entry(std::string_view name) = 0;
};
using BankSecretStore = TokenStore;

// The token store's entry of an item: "plaid:" followed by the item id.
[[nodiscard]] std::string token_entry(std::string_view item_id);

// A relay call that failed.
struct BankSyncError {
  enum class Kind : std::uint8_t {
    MutationDuringPagination,
    LoginRequired,
    Relay,        // the aggregator's code and message
    Unreachable,  // the transport's text
    Unexpected,   // what could not be read
  };
  Kind kind = Kind::Unexpected;
  std::string code;  // Relay only
  // Relay: the aggregator's message; Unreachable and Unexpected: their text.
  std::string message;

  bool operator==(const BankSyncError&) const = default;

  // "the bank data changed while syncing", "Plaid said {code}: {message}", ...
  [[nodiscard]] std::string display_text() const;
};

// "ITEM_LOGIN_REQUIRED" and "TRANSACTIONS_SYNC_MUTATION_DURING_PAGINATION" (exactly) have kinds
// of their own; any other code is a Relay error.
[[nodiscard]] BankSyncError error_for_code(std::string code, std::string message);

// The error of a reply whose status is not 200: the members "error_code", "error_message" and
// "error" of a JSON object (strings only), or Unexpected with the first 120 characters of a body
// that is not JSON.
[[nodiscard]] BankSyncError relay_error(std::string_view body);

// What the user is told: the display text, but for a bank that needs a new sign-in
// "Your bank needs you to sign in again. Open Connections and relink it."
[[nodiscard]] std::string sync_error_text(BankSyncError error);

// One exchange whose reply is read: the body of a status-200 reply, or the error.
[[nodiscard]] std::expected<std::string, BankSyncError> relay_exchange(BankRelay& relay,
                                                                       std::string_view path,
                                                                       const fin_json::Value& body);

// One exchange with the relay, its status-200 body read whole as Reply.
template <class Reply>
[[nodiscard]] std::expected<Reply, BankSyncError> relay_call(BankRelay& relay,
                                                             std::string_view path,
                                                             const fin_json::Value& body) {
  auto text = relay_exchange(relay, path, body);
  if (!text) return std::unexpected(std::move(text.error()));
  auto reply = fin_json::json_from_text<Reply>(*text);
  fin_core::wipe(*text);  // an exchange's reply carries the new access token
  if (!reply) {
    return std::unexpected(BankSyncError{
        BankSyncError::Kind::Unexpected, {}, fin_json::json_error_text(reply.error())});
  }
  return std::move(*reply);
}

// A fresh bank user id: 24 lower-case hex digits from the system's secure random source.
[[nodiscard]] std::string new_bank_user_id();
// A fresh link state: 32 lower-case hex digits from the same source.
[[nodiscard]] std::string new_link_state();

// The relay's link page: the base without its trailing "/" characters, "/link?token=", the
// encoded token, "&state=" and the encoded state.
[[nodiscard]] std::string link_url(std::string_view base, std::string_view link_token,
                                   std::string_view state);

// ASCII letters, digits and "-._~" stay; every other byte is "%" and two upper-case hex digits.
[[nodiscard]] std::string percent_encode(std::string_view text);
// "+" is a blank, "%" with two hex digits that byte, any other "%" itself; the bytes are then
// read as UTF-8 with invalid sequences replaced by U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);

// --- Reply records (status-200 bodies; unknown members are skipped) ---------------------------

// "/link/token"
struct LinkToken {
  std::string link_token;
  bool operator==(const LinkToken&) const = default;
};

// "/link/exchange"
struct Exchanged {
  fin_core::SecretText access_token;
  std::string item_id;
  bool operator==(const Exchanged&) const = default;
};

// "/institution": every member may be missing or null.
struct Institution {
  std::optional<std::string> name;
  std::optional<std::string> logo;  // base64 of a PNG image
  std::optional<std::string> primary_color;
  bool operator==(const Institution&) const = default;
};

inline auto json_record(fin_json::Tag<LinkToken>) {
  using namespace fin_json::fields;
  return fin_json::record<LinkToken>("LinkToken", required("link_token", &LinkToken::link_token));
}

inline auto json_record(fin_json::Tag<Exchanged>) {
  using namespace fin_json::fields;
  return fin_json::record<Exchanged>("Exchanged",
                                     required("access_token", &Exchanged::access_token),
                                     required("item_id", &Exchanged::item_id));
}

inline auto json_record(fin_json::Tag<Institution>) {
  using namespace fin_json::fields;
  return fin_json::record<Institution>("Institution", optional("name", &Institution::name),
                                       optional("logo", &Institution::logo),
                                       optional("primary_color", &Institution::primary_color));
}

}  // namespace fin_app::bank
