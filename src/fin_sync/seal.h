#pragma once

// Change files and snapshots: a batch sealed under the household key, bound to its household,
// device and number, and signed by the device that wrote it.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "fin_sync/pair.h"
#include "fin_sync/records.h"

namespace fin_sync::seal {

enum class SealError : std::uint8_t {
  NotChangeFile,  // "not a Vantry change file"
  BadSignature,   // "signature doesn't match the partner's device"
  WrongKey,       // "can't be opened with this household's key"
  Mismatch,       // "contents don't match the file's name"
};

[[nodiscard]] std::string_view seal_error_text(SealError error);

[[nodiscard]] HouseholdKey new_household_key();

// The household text a snapshot batch carries and binds: the id followed by "#snapshot".
[[nodiscard]] std::string snapshot_household(std::string_view household);

[[nodiscard]] Bytes seal_batch(const Batch& batch, const HouseholdKey& household_key,
                               const SigningKey& signer);
// Checks, in order: the form, the signature of the device, the key with the expected household
// text, device and number bound in, the contents, and that they name what was expected.
[[nodiscard]] std::expected<Batch, SealError> open_batch(
    std::span<const std::uint8_t> file, std::string_view household, std::string_view device,
    std::uint64_t number, const HouseholdKey& household_key, const PublicKey& device_key);

}  // namespace fin_sync::seal
