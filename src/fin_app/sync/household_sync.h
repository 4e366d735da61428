#pragma once

// Membership of a shared household: the stored record of this computer's membership and the
// replies of the membership operations (App::start_household and the others).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_core/secret.h"
#include "fin_sync/pair.h"
#include "fin_sync/records.h"

namespace fin_db {
class DbConnection;
}  // namespace fin_db

namespace fin_json {
class Writer;
}  // namespace fin_json

namespace fin_app {

class App;
struct SyncKeys;

// This computer's membership, stored as compact JSON under "sync.household". The keys are kept
// as text, wiped when they go, and turned into keys on each use.
struct Secrets {
  std::string household;                        // 16 lower-case hexadecimal digits
  fin_core::SecretText key;                     // household key, 64 hexadecimal digits
  fin_core::SecretText signer;                  // this computer's signing seed, 64 digits
  std::map<std::string, std::string> partners;  // device id to public key text
  std::string folder;                           // the household folder

  [[nodiscard]] std::expected<fin_sync::HouseholdKey, std::string> household_key() const;
  [[nodiscard]] std::expected<fin_sync::SigningKey, std::string> signing_key() const;

  void write_json(fin_json::Writer& writer) const;
  [[nodiscard]] static std::expected<Secrets, std::string> read_json(std::string_view text);

  bool operator==(const Secrets&) const = default;
};

// The outcome of the latest sync pass, kept under "sync.last".
struct LastSync {
  std::uint64_t at_ms = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t conflicts = 0;
  std::vector<std::string> problems;
  std::optional<std::string> error;  // the text of a pass that failed

  void write_json(fin_json::Writer& writer) const;
  [[nodiscard]] static std::expected<LastSync, std::string> read_json(std::string_view text);

  bool operator==(const LastSync&) const = default;
};

// The code to give the partner (shown once) and the household folder.
struct HouseholdInvite {
  std::string code;
  std::string folder;
  bool operator==(const HouseholdInvite&) const = default;
};

struct HouseholdJoined {
  std::string phrase;
  bool operator==(const HouseholdJoined&) const = default;
};

// A computer that answered the invite and waits to be accepted.
struct PendingPartner {
  std::string device;
  std::string phrase;
  bool operator==(const PendingPartner&) const = default;
};

struct HouseholdStatus {
  bool paired = false;
  std::optional<std::string> folder;
  std::vector<std::string> partners;
  std::vector<std::string> partners_gone;
  std::optional<std::string> phrase;
  std::optional<LastSync> last;
  // The line to show when a partner removed this computer from the household; none otherwise.
  std::optional<std::string> removed;
  bool operator==(const HouseholdStatus&) const = default;
};

}  // namespace fin_app

namespace fin_app::sync {

// How long an invite opens after the day it was made.
inline constexpr std::int64_t kInviteSeconds = 691'200;

// The folder where an invite opened with the code, and the invite. The user may choose the
// folder the partner chose, the "Vantry Household" folder in it, or the household folder itself.
struct FoundInvite {
  std::filesystem::path folder;
  fin_sync::Invite invite;
};
[[nodiscard]] std::expected<FoundInvite, std::string> find_invite(
    const std::filesystem::path& chosen, const fin_sync::pair::Secret& code);

// A household id: exactly 16 lower-case hexadecimal digits.
[[nodiscard]] bool is_household_id(std::string_view text);

// Whether a partner removed this computer: noted once ("sync.removed") and then kept until it
// leaves. Only what no drive delay and no file slipped into the folder can make counts: with this
// computer's own folder gone from a reachable household folder, the partner's newest snapshot or
// file, signed by the partner, that doesn't open with the household key kept here (the partner
// took a new key), or one that opens but no longer names this computer among those the partner
// reads although an earlier one did.
[[nodiscard]] std::expected<bool, std::string> removed_by_partner(const fin_db::DbConnection& db,
                                                                  const SyncKeys& keys,
                                                                  std::string_view own);

// Why a pass writes nothing into the household folder now: the line for a computer that was
// removed, or, while its own folder is gone without a sign of removal (the partner's newest
// files may still be on their way), a waiting line for a day from the first pass that met it;
// after that the pass writes again. None when the pass goes on.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> held_out_of_folder(
    const fin_db::DbConnection& db, const SyncKeys& keys, std::string_view own, std::uint64_t now);

// The connections page's read of the household folder: the stored membership's folder, none
// outside a household.
void install_connection_source(App& app);

}  // namespace fin_app::sync
