#pragma once

// The stamp of household sync's hybrid logical clock, as stored and sent: {"ms", "n", "dev"}.
// The stamp and its clock belong to the sync module; the application names the stamp as its
// own. This computer's device id, whose clock it is, is made here too, and the App's acts on
// them (device_id, load_sync_clock, save_sync_clock, set_sync_recording, begin_household_sync)
// are defined in sync_clock.cpp.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_sync/records_json.h"

namespace fin_app {

using fin_sync::Hlc;

// The first stored text, in the order given, that reads whole as a stamp (white space may
// follow it); texts that are missing or do not read are passed over. None when none reads.
[[nodiscard]] std::optional<Hlc> first_readable_clock(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& stored);

}  // namespace fin_app

namespace fin_app::sync {

// 8 random bytes as 16 lower-case hexadecimal digits.
[[nodiscard]] std::string new_device_id();

}  // namespace fin_app::sync
