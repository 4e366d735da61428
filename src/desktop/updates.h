#pragma once

// Self-update: whether this build can update, the feed of its channel, the staged rollout, when
// the next automatic check is due, the check itself (this build's own updater: one GET of the
// channel's release JSON through the program's HTTP client) and the bodies of the update
// commands.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/config.h"
#include "fin_app/home/updates.h"
#include "fin_json/value.h"

namespace vantry_desktop_lib {
class AppHandle;
class LoopThreads;
namespace http {
class Client;
}
}  // namespace vantry_desktop_lib

namespace vantry_desktop_lib::updates {

using fin_app::is_prerelease;
using fin_app::UpdateChannel;
using fin_app::UpdateSettings;

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
};

inline auto json_record(fin_json::Tag<UpdateInfo>) {
  using namespace fin_json::fields;
  return fin_json::record<UpdateInfo>("UpdateInfo", required("version", &UpdateInfo::version),
                                      required("notes", &UpdateInfo::notes),
                                      required("date", &UpdateInfo::date));
}

// A publication date-time with its UTC offset.
struct ReleaseDate {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
};

// RFC 3339: "2026-03-01T08:05:09Z", "2026-03-01T08:05:09.25+02:00"; none for anything else.
[[nodiscard]] std::optional<ReleaseDate> parse_release_date(std::string_view text);

// A release the updater found: newer than the running build and with an entry for it.
struct Release {
  std::string version;  // canonical, without a leading "v"
  std::optional<std::string> notes;
  std::optional<ReleaseDate> date;
  std::string url;        // the installer of this build's entry
  std::string signature;  // base64 of its minisign signature file
  fin_json::Value json;   // the release JSON as received
};

// The release offered by the last check that ended without an error.
struct Found {
  std::mutex mutex;
  std::optional<Release> release;
  // An install is downloading (the release above is left as it is).
  std::atomic<bool> installing{false};
};
// The registered Found (a fatal fault when none is).
[[nodiscard]] Found& found_state(AppHandle& app);

// The configuration fixed when the program is built.
struct BuildConfig {
  std::optional<std::string> base;        // the update service
  std::optional<std::string> public_key;  // base64 of a minisign public-key file
  std::string download_page;
  std::string installer_kind = "deb";
};
[[nodiscard]] const BuildConfig& build_config();

[[nodiscard]] std::optional<std::string> update_feed_url(std::optional<std::string_view> base,
                                                         bool nightly);
[[nodiscard]] bool has_update_address(std::optional<std::string_view> base,
                                      std::optional<std::string_view> public_key);
[[nodiscard]] bool has_update_address(const BuildConfig& config);

[[nodiscard]] bool release_not_paused(const fin_json::Value& release);
[[nodiscard]] bool in_rollout(const fin_json::Value& release, std::string_view seed);
[[nodiscard]] int rollout_bucket(std::string_view seed, std::string_view version);

struct UpdateSchedule {
  std::optional<std::chrono::system_clock::time_point> last_check;
  bool last_failed = false;
  [[nodiscard]] bool is_due(std::chrono::system_clock::time_point now) const;
};

[[nodiscard]] UpdateInfo update_info_from(const Release& release);
[[nodiscard]] std::string format_release_date(const ReleaseDate& date);
[[nodiscard]] std::string current_version_text(AppHandle& app);

// A minisign public key: the base64 text of the two-line key file, whose second line is the
// base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};
[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Standard base64 of the whole text (libsodium alone would stop at the first foreign character
// and call the rest fine).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text);

// The updater's outcome besides a release or nothing.
enum class FetchFault : std::uint8_t { transport, no_release, other };
struct FetchError {
  FetchFault fault;
  std::string description;
};
// One GET of the feed; a release newer than `running` with an entry for this build, nothing,
// or why not.
[[nodiscard]] std::expected<std::optional<Release>, FetchError> fetch_release(
    http::Client& client, const std::string& feed, const SemanticVersion& running,
    std::string_view installer_kind);

using CheckOutcome = std::expected<std::optional<UpdateInfo>, std::string>;

// The update check against the given configuration and client.
[[nodiscard]] CheckOutcome check_for_update(AppHandle& app, bool manual, const BuildConfig& config,
                                            http::Client& client);
// With this build's configuration and the real client.
[[nodiscard]] CheckOutcome check_for_update(AppHandle& app, bool manual);

// Command bodies.
[[nodiscard]] std::expected<UpdateSettings, std::string> update_settings(AppHandle& app);
[[nodiscard]] std::expected<UpdateSettings, std::string> update_settings(AppHandle& app,
                                                                         const BuildConfig& config);
[[nodiscard]] std::expected<UpdateSettings, std::string> set_update_auto_check(AppHandle& app,
                                                                               bool on);
[[nodiscard]] std::optional<UpdateInfo> pending_update(AppHandle& app);
// The page's manual check: a build without an update address answers where to download the
// newest version instead, and sends nothing.
[[nodiscard]] CheckOutcome check_for_update_command(AppHandle& app, const BuildConfig& config,
                                                    http::Client& client);
[[nodiscard]] CheckOutcome check_for_update_command(AppHandle& app);

// Registers Found (empty); in a build with an update address, starts the update thread with
// automatic checks among the loops. `app` must outlive the loops.
void spawn_startup_update_check(AppHandle& app, LoopThreads& loops);

}  // namespace vantry_desktop_lib::updates
