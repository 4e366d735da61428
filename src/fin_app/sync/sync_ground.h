#pragma once

// What every unit of household sync shares, and which includes nothing of the folder: the
// household's keys, a stamp as the store keeps it, the stamps of a line's first values and of
// this computer's own acts, and the two marks a household's state leaves between passes (a move
// to another household not yet sent, a removal by the partner).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fin_sync/pair.h"
#include "fin_sync/records.h"

namespace fin_json {
class Value;
}  // namespace fin_json

namespace fin_app {

// What a pass needs of the household: where its folder is, its id and key, this computer's
// signing key and every partner's public key by device id (ascending).
struct SyncKeys {
  std::filesystem::path folder;
  std::string household;
  fin_sync::HouseholdKey household_key{};
  fin_sync::SigningKey signer = fin_sync::signing_key_from_seed(fin_sync::Seed{});
  std::map<std::string, fin_sync::PublicKey> partners;
};

}  // namespace fin_app

namespace fin_app::sync {

// The stamp's compact JSON text, as the store keeps it.
[[nodiscard]] std::string hlc_text(const fin_sync::Hlc& stamp);
// The stamp a stored text holds; none when absent or unreadable.
[[nodiscard]] std::optional<fin_sync::Hlc> parse_hlc_text(const std::optional<std::string>& text);
// The same of a text that is there: read where it lies (a kept field's stamp is read for every
// change of a big batch).
[[nodiscard]] std::optional<fin_sync::Hlc> parse_hlc_text(const std::string& text);

// The stamp of a value a statement line was made with (RowChange::first): below every stamp a
// clock makes, so that any edit of the line, on either computer, outweighs it; an empty value
// below a set one.
[[nodiscard]] fin_sync::Hlc first_value_stamp(std::string_view device,
                                              const fin_json::Value& value);
// Whether the stamp is one of those: such a value was no edit, and clashes with nothing.
[[nodiscard]] bool is_first_value_stamp(const fin_sync::Hlc& stamp);

// A stamp of this device for a local change that lands above the field's kept stamp, even when
// that stamp came from a partner whose clock runs far ahead (the clock ignores such stamps).
[[nodiscard]] fin_sync::Hlc stamp_above(fin_sync::Clock& clock, std::uint64_t now,
                                        const std::optional<fin_sync::Hlc>& kept);
// The stamp of an act this device made at `made_ms`: that time, raised just above the field's
// kept stamp when it isn't above it (the act came after that value was taken in).
[[nodiscard]] fin_sync::Hlc stamp_made(std::string_view device, std::uint64_t made_ms,
                                       const std::optional<fin_sync::Hlc>& kept);

// Set while a computer that moved to another household with stamps kept from the one before
// has not sent its book yet: its next pass sends what still holds the value last exchanged
// under the stamp it had then.
inline constexpr std::string_view kMovedKey = "sync.moved";

// What a computer that a partner removed shows, in its passes and its status.
inline constexpr std::string_view kRemovedLine =
    "This computer was removed from the household by your partner. Leave the household here to "
    "stop syncing; your books stay as they are.";

}  // namespace fin_app::sync
