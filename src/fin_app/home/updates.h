#pragma once

// The update records the page sees, and the channel a build follows.

#include <string>
#include <string_view>

#include "fin_json/record.h"

namespace fin_app {

enum class UpdateChannel : std::uint8_t { stable, nightly };

inline auto json_enum(fin_json::Tag<UpdateChannel>) {
  return fin_json::enum_texts("stable", "nightly");
}

struct UpdateSettings {
  bool available = false;  // the build has a usable update address and key
  UpdateChannel channel = UpdateChannel::stable;
  bool auto_check = true;
};

inline auto json_record(fin_json::Tag<UpdateSettings>) {
  using namespace fin_json::fields;
  return fin_json::record<UpdateSettings>("UpdateSettings",
                                          required("available", &UpdateSettings::available),
                                          required("channel", &UpdateSettings::channel),
                                          required("autoCheck", &UpdateSettings::auto_check));
}

// A version with a "-" anywhere (blanks around it aside) is a pre-release, which follows the
// nightly channel; "+build" alone does not make one.
[[nodiscard]] bool is_prerelease(std::string_view version);

inline constexpr std::string_view kAutoCheckKey = "updates_auto_check";
inline constexpr std::string_view kRolloutSeedKey = "updates_rollout_seed";

}  // namespace fin_app
