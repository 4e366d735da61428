/*
 * Gathers the update settings of a build and keeps two values in the database: whether checks run
 * by themselves, and a random seed. The version and the availability come from the caller and are
 * not stored. Database errors leave here as plain text.
 */
#include "fin_app/home/updates.h"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "fin_app/app.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"

namespace fin_app {

bool is_prerelease(std::string_view version) {
  return fin_core::text::trim(version).find('-') != std::string_view::npos;
}

std::expected<UpdateSettings, std::string> App::update_settings(std::string_view version,
                                                                bool available) const {
  // A key that was never set is not an error: it comes back empty and counts as on below.
  auto stored = fin_db::settings::get(db_, kAutoCheckKey);
  if (!stored) return std::unexpected(stored.error().text());
  UpdateSettings settings;
  settings.available = available;
  settings.channel = is_prerelease(version) ? UpdateChannel::nightly : UpdateChannel::stable;
  // Only the exact text turns checks off: a hand-edited "OFF" or "off " leaves them on.
  settings.auto_check = !(stored->has_value() && **stored == "off");
  return settings;
}

std::expected<void, std::string> App::set_update_auto_check(bool on) {
  auto written = fin_db::settings::set(db_, kAutoCheckKey, on ? "on" : "off");
  if (!written) return std::unexpected(written.error().text());
  return {};
}

std::expected<std::string, std::string> App::update_rollout_seed() {
  // sodium_init may be called again and then returns 1, so only a negative result is a failure. It
  // must come before the random bytes are drawn.
  if (sodium_init() < 0) return std::unexpected(std::string("the random source is unavailable"));
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // 16 bytes make 32 hex digits, and the 33rd place holds the ending zero that sodium_bin2hex
  // writes.
  std::array<char, 33> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  // The first seed stored wins, so two first checks at once agree on one.
  auto stored = fin_db::settings::insert_if_absent(db_, kRolloutSeedKey, hex.data());
  if (!stored) return std::unexpected(stored.error().text());
  // The stored text is returned, not hex, because a seed kept by an earlier call takes precedence
  // over the one just drawn.
  return std::move(*stored);
}

}  // namespace fin_app
