/*
 * Finds out whether a newer release is published, decides whether this installation may be offered
 * it, and keeps the offer for other commands to read. A check builds a feed address from the build
 * configuration and the running version's channel, fetches and validates the release JSON,
 * compares versions, then applies the rollout rules. The result goes into the shared Found state
 * under its mutex, and an offer is also announced as an event. Manual commands and the background
 * loop end in the same check and differ in how strictly the rollout is applied. Found has to be
 * registered by spawn_startup_update_check before a check stores its result or pending_update
 * runs.
 */
#include "desktop/updates.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/background.h"
#include "desktop/commands/app_handle.h"
#include "desktop/commands/frame.h"
#include "desktop/http.h"
#include "fin_app/app.h"
#include "fin_app/shared_app.h"
#include "fin_core/fatal.h"
#include "fin_core/text.h"
#include "fin_json/writer.h"
#include "fin_log/log.h"

#ifndef VANTRY_UPDATER_PUBKEY
#define VANTRY_UPDATER_PUBKEY ""
#endif
#ifndef VANTRY_UPDATE_BASE
#define VANTRY_UPDATE_BASE ""
#endif
#ifndef VANTRY_DOWNLOAD_PAGE
#define VANTRY_DOWNLOAD_PAGE ""
#endif

namespace vantry_desktop_lib::updates {

namespace {

constexpr std::string_view kTarget = "vantry_desktop_lib::updates";
constexpr std::chrono::seconds kCheckLimit{30};
constexpr std::string_view kUnreachable =
    "Couldn't reach the update server. Check your internet connection and try again.";

// Null stands for both a missing "rollout" and one that is not an object. Callers read null as a
// release without restrictions, so a malformed rollout does not hold a release back.
const fin_json::Value* rollout_of(const fin_json::Value& release) {
  const fin_json::Value* rollout = release.find("rollout");
  return rollout != nullptr && rollout->is_object() ? rollout : nullptr;
}

// Only a JSON true pauses a release; a missing flag, a number or a text such as "true" counts as
// not paused.
bool paused(const fin_json::Value& rollout) {
  const fin_json::Value* flag = rollout.find("paused");
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

// Pre-release identifiers in semantic-version order.
int compare_pre(std::string_view a, std::string_view b) {
  // A version without pre-release text ranks above the same version with one, so 1.2.0 comes after
  // 1.2.0-beta. Two empty texts are equal.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  auto numeric = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  while (true) {
    const auto ea = a.find('.');
    const auto eb = b.find('.');
    const std::string_view ia = a.substr(0, ea);
    const std::string_view ib = b.substr(0, eb);
    int c = 0;
    if (numeric(ia) && numeric(ib)) {
      // Digits are compared as text, so no identifier is too long for an integer type. The shorter
      // number is the smaller: "9" against "10" is settled by length 1 < 2, where plain text order
      // would put "10" first. Equal lengths fall back to text order, which then matches numeric
      // order.
      c = ia.size() != ib.size() ? (ia.size() < ib.size() ? -1 : 1) : ia.compare(ib);
    } else if (numeric(ia) != numeric(ib)) {
      // A numeric identifier ranks below one with letters, so beta.2 comes before beta.rc.
      c = numeric(ia) ? -1 : 1;
    } else {
      c = ia.compare(ib);
    }
    if (c != 0) return c < 0 ? -1 : 1;
    // All identifiers so far were equal and at least one side has no more. If both ended, ea and
    // eb are both npos and the texts are equal; otherwise the side that ended first is lower, so
    // "beta" comes before "beta.1".
    if (ea == std::string_view::npos || eb == std::string_view::npos) {
      if (ea == eb) return 0;
      return ea == std::string_view::npos ? -1 : 1;
    }
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (int c = compare_pre(a.pre, b.pre); c != 0) return c;
  // Build text takes part in the order as a last tie-break, by plain text comparison. Two versions
  // that differ only after the "+" are therefore not equal, and fetch_release can offer one over
  // the other.
  const int c = a.build.compare(b.build);
  return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

std::string canonical(const SemanticVersion& v) {
  std::string text = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  if (!v.pre.empty()) text += "-" + v.pre;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

FetchError other(std::string description) {
  return {FetchFault::other, std::move(description)};
}

// Separates three cases: a text is returned as a copy, a missing or null member gives no value,
// and any other type gives no value and sets wrong_type. The flag is never cleared here, so a
// caller sharing one flag between reads must test it after each read to know which member was at
// fault.
std::optional<std::string> text_member(const fin_json::Value& object, std::string_view key,
                                       bool& wrong_type) {
  const fin_json::Value* member = object.find(key);
  if (member == nullptr || member->is_null()) return std::nullopt;
  if (!member->is_string()) {
    wrong_type = true;
    return std::nullopt;
  }
  return member->as_string();
}

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

const BuildConfig& build_config() {
  // Built once on the first call and kept for the life of the program, so the returned reference
  // stays valid. The last value is the installer kind, which fetch_release appends to form the
  // platform key "linux-x86_64-deb".
  static const BuildConfig config{non_empty(VANTRY_UPDATE_BASE), non_empty(VANTRY_UPDATER_PUBKEY),
                                  VANTRY_DOWNLOAD_PAGE, "deb"};
  return config;
}

// Gives the feed address for a channel, or no value if the base cannot be used. Surrounding blanks
// and trailing slashes are dropped first, so the joined path has no doubled slash.
std::optional<std::string> update_feed_url(std::optional<std::string_view> base, bool nightly) {
  if (!base) return std::nullopt;
  std::string_view rest = fin_core::text::trim(*base);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // The scheme is 8 characters long, so 9 is the least that leaves something for a host. The
  // prefix test is case-sensitive and turns down plain http.
  if (rest.size() < 9 || !rest.starts_with("https://")) return std::nullopt;
  return fmt::format("{}/{}/latest.json", rest, nightly ? "nightly" : "stable");
}

bool has_update_address(std::optional<std::string_view> base,
                        std::optional<std::string_view> public_key) {
  // The stable channel is asked for only to test the base; both channels accept and reject the
  // same bases.
  return update_feed_url(base, false).has_value() && public_key &&
         !fin_core::text::trim(*public_key).empty();
}

bool has_update_address(const BuildConfig& config) {
  return has_update_address(config.base, config.public_key);
}

// The rule for checks a user asks for: a pause holds the release back, while the percentage is
// ignored.
bool release_not_paused(const fin_json::Value& release) {
  const fin_json::Value* rollout = rollout_of(release);
  return rollout == nullptr || !paused(*rollout);
}

// The rule for automatic checks. A pause wins over any percentage, and a missing or non-numeric
// percentage means everyone.
bool in_rollout(const fin_json::Value& release, std::string_view seed) {
  const fin_json::Value* rollout = rollout_of(release);
  if (rollout == nullptr) return true;
  if (paused(*rollout)) return false;
  double percent = 100;
  if (const fin_json::Value* p = rollout->find("percent"); p != nullptr && p->is_number()) {
    percent = p->to_double();
  }
  // Values outside the range are pulled in: 250 acts as 100 and -5 as 0.
  percent = std::clamp(percent, 0.0, 100.0);
  if (percent >= 100) return true;
  const fin_json::Value* version = release.find("version");
  const std::string_view text =
      version != nullptr && version->is_string() ? std::string_view(version->as_string()) : "";
  // Buckets run from 0 to 99, so the strict comparison makes the percentage exact: 25 admits
  // buckets 0 to 24, and 0 admits none. Raising the percentage for a version keeps everybody who
  // was already admitted.
  return percent > rollout_bucket(seed, text);
}

// Maps a seed and a version to a stable bucket from 0 to 99. The same pair gives the same bucket
// at each check, while another version draws a new one, so an installation is not early or late
// for every release. Changing the hashed bytes or their order would reshuffle rollouts in
// progress.
int rollout_bucket(std::string_view seed, std::string_view version) {
  const std::string_view v = fin_core::text::trim(version);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  const unsigned char zero = 0;
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(seed.data()),
                            seed.size());
  // The zero byte marks where the seed ends. Without it, seed "ab" with version "c" would hash the
  // same as seed "a" with version "bc".
  crypto_hash_sha256_update(&state, &zero, 1);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(v.data()), v.size());
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  // The first two digest bytes form a big-endian number from 0 to 65535. Bytes 0x12 and 0x34 give
  // 4660, which is bucket 60.
  return ((digest[0] << 8) | digest[1]) % 100;
}

bool UpdateSchedule::is_due(std::chrono::system_clock::time_point now) const {
  // A last check that lies in the future means the clock was set back. Checking at once avoids
  // waiting until the clock catches up.
  if (!last_check || now < *last_check) return true;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *last_check);
  // A failed check is retried after 15 minutes, a successful one is repeated after 6 hours.
  return elapsed.count() >= (last_failed ? 900 : 21'600);
}

// Reads a date-time with a mandatory offset and accepts it only if the whole text is used up. The
// position "at" moves forward as each piece matches, so the order of the calls below is the
// grammar itself.
std::optional<ReleaseDate> parse_release_date(std::string_view text) {
  ReleaseDate d;
  std::size_t at = 0;
  // Reads exactly count digits, with no sign or blank allowed. The position moves only on success.
  auto digits = [&](std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    at += count;
    return true;
  };
  auto expect = [&](std::string_view chars) {
    if (at >= text.size() || chars.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
  };
  if (!digits(4, d.year) || !expect("-") || !digits(2, d.month) || !expect("-") ||
      !digits(2, d.day) || !expect("Tt ") || !digits(2, d.hour) || !expect(":") ||
      !digits(2, d.minute) || !expect(":") || !digits(2, d.second)) {
    return std::nullopt;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t count = 0;
    std::uint32_t nanos = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past the ninth are read but dropped, so the value is cut off, not rounded, and
      // stays below one billion, which fits 32 bits.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[at] - '0');
      ++count;
      ++at;
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" gives 5 with one digit, then eight
    // multiplications make it 500000000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    d.nanosecond = nanos;
  }
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int oh = 0;
    int om = 0;
    if (!digits(2, oh) || !expect(":") || !digits(2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The sign covers hours and minutes together: "-05:30" becomes -(18000 + 1800) = -19800.
    d.offset_seconds = sign * (oh * 3600 + om * 60);
  }
  if (at != text.size()) return std::nullopt;
  static constexpr std::array<int, 12> days{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  // The month is checked before it is used as an index into days, so this order must stay. The
  // table holds 29 for February and the condition lowers it to 28 outside leap years. Second 60 is
  // let through for leap seconds.
  if (d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > (d.month == 2 && !leap ? 28 : days[static_cast<std::size_t>(d.month - 1)]) ||
      d.hour > 23 || d.minute > 59 || d.second > 60) {
    return std::nullopt;
  }
  return d;
}

std::string format_release_date(const ReleaseDate& d) {
  // Nine padded digits keep the leading zeros of small fractions. Trailing zeros are then trimmed
  // down to at least one digit, so 500000000 prints as "5" and 0 as "0".
  std::string fraction = fmt::format("{:09}", d.nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // The sign is printed separately, so the offset is split up as a positive number: -19800 becomes
  // "-05:30:00".
  const int offset = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", d.year, d.month,
                     d.day, d.hour, d.minute, d.second, fraction, d.offset_seconds < 0 ? '-' : '+',
                     offset / 3600, offset / 60 % 60, offset % 60);
}

UpdateInfo update_info_from(const Release& release) {
  UpdateInfo info;
  info.version = release.version;
  // Notes made only of blanks are left out, while other notes are passed on untrimmed.
  if (release.notes && !fin_core::text::trim(*release.notes).empty()) info.notes = release.notes;
  if (release.date) info.date = format_release_date(*release.date);
  return info;
}

std::string current_version_text(AppHandle& app) {
  return std::string(app.version());
}

// A missing Found is a start-up ordering mistake, not a runtime condition, so it ends the program
// instead of returning an error.
Found& found_state(AppHandle& app) {
  Found* found = app.states().get<Found>();
  if (found == nullptr) fin_core::fatal("state() called before manage() for updates::Found");
  return *found;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  if (text.empty()) return std::vector<std::uint8_t>{};
  // Base64 decodes to fewer bytes than it has characters, so the text length is always enough
  // room; the vector is cut to the real length afterwards.
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium stops at the first foreign character and still
  // reports success. Comparing that pointer with the end of the text is what rejects trailing
  // rubbish.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not start"));
  const auto file = from_base64(fin_core::text::trim(text));
  if (!file) return std::unexpected(std::string("the update public key is not base64"));
  const std::string_view lines(reinterpret_cast<const char*>(file->data()), file->size());
  const auto end_of_comment = lines.find('\n');
  if (end_of_comment == std::string_view::npos) {
    return std::unexpected(std::string("the update public key has no key line"));
  }
  // The key is wrapped twice: the outer base64 holds a text whose first line is a comment, and
  // what follows is base64 again. Everything after the first line break is decoded as one piece.
  const auto key = from_base64(fin_core::text::trim(lines.substr(end_of_comment + 1)));
  if (!key || key->size() != 42) {
    return std::unexpected(std::string("the update public key line is not a minisign key"));
  }
  if ((*key)[0] != 'E' || (*key)[1] != 'd') {
    return std::unexpected(std::string("the update public key is not an Ed25519 key"));
  }
  PublicKey out;
  // The 42 bytes are a 2-byte algorithm mark, an 8-byte key id and a 32-byte key, hence the
  // offsets 2 and 10.
  std::copy_n(key->begin() + 2, 8, out.key_id.begin());
  std::copy_n(key->begin() + 10, 32, out.key.begin());
  return out;
}

// Returns a release newer than the running version, an empty optional when there is nothing newer,
// or an error whose fault decides how check_for_update reports it. The whole document is validated
// before the versions are compared, so a malformed entry is an error even for an old release.
std::expected<std::optional<Release>, FetchError> fetch_release(http::Client& client,
                                                                const std::string& feed,
                                                                const SemanticVersion& running,
                                                                std::string_view installer_kind) {
  http::Request request;
  request.url = feed;
  request.headers = {{"Accept", "application/json"}};
  request.time_limit = kCheckLimit;
  request.connect_limit = kCheckLimit;
  // The release names the installer to download: it is taken over https only, a redirect
  // included, wherever the redirect leads.
  request.redirect_https_only = true;
  auto reply = client.send(request);
  if (!reply) return std::unexpected(FetchError{FetchFault::transport, std::move(reply).error()});
  if (reply->over_limit) {
    return std::unexpected(FetchError{FetchFault::transport, "the release JSON is too large"});
  }
  // This has to come before the JSON parsing: 204 lies inside the accepted range but carries no
  // body.
  if (reply->status == 204) return std::optional<Release>{};
  if (reply->status < 200 || reply->status > 299) {
    fin_log::warn(kTarget, fmt::format("update server answered with status {}", reply->status));
    return std::unexpected(
        FetchError{FetchFault::no_release, fmt::format("status {}", reply->status)});
  }
  auto json = fin_json::json_from_text<fin_json::Value>(reply->body);
  if (!json) {
    // A reply that is not JSON counts as a transport fault, so the user sees the message about the
    // connection and the detail goes to the log.
    return std::unexpected(FetchError{
        FetchFault::transport, fmt::format("the reply is not JSON: {}", json.error().text())});
  }
  if (!json->is_object()) return std::unexpected(other("the release JSON is not an object"));

  bool wrong_type = false;
  const auto version_text = text_member(*json, "version", wrong_type);
  if (!version_text) return std::unexpected(other("the release JSON has no text \"version\""));
  std::string_view bare = *version_text;
  while (bare.starts_with('v')) bare.remove_prefix(1);
  const auto version = parse_semantic_version(bare);
  if (!version) {
    return std::unexpected(other(fmt::format("\"{}\" is not a semantic version", *version_text)));
  }
  Release release;
  release.version = canonical(*version);
  release.notes = text_member(*json, "notes", wrong_type);
  // A wrongly typed version has already returned above, so a set flag can only come from the notes
  // here.
  if (wrong_type) return std::unexpected(other("\"notes\" is not a text"));
  if (const auto date = text_member(*json, "pub_date", wrong_type); date) {
    release.date = parse_release_date(*date);
    if (!release.date) {
      return std::unexpected(
          other(fmt::format("\"pub_date\" {} is not a date-time with an offset", *date)));
    }
  }
  if (wrong_type) return std::unexpected(other("\"pub_date\" is not a text"));

  // With "platforms" present, the entry for this installer kind is preferred over the general one.
  // Without it, the top-level object itself must carry the address and signature.
  const fin_json::Value* entry = json.value().find("platforms");
  std::string where = "the release";
  if (entry != nullptr) {
    if (!entry->is_object()) return std::unexpected(other("\"platforms\" is not an object"));
    const std::string with_kind = fmt::format("linux-x86_64-{}", installer_kind);
    const fin_json::Value* own = entry->find(with_kind);
    where = with_kind;
    if (own == nullptr) {
      own = entry->find("linux-x86_64");
      where = "linux-x86_64";
    }
    if (own == nullptr) {
      return std::unexpected(
          other(fmt::format("the release has no entry for \"{}\" or \"linux-x86_64\"", with_kind)));
    }
    if (!own->is_object())
      return std::unexpected(other(fmt::format("\"{}\" is not an object", where)));
    entry = own;
  } else {
    entry = &*json;
  }
  const auto url = text_member(*entry, "url", wrong_type);
  const auto signature = text_member(*entry, "signature", wrong_type);
  if (!url || !signature || wrong_type) {
    return std::unexpected(other(fmt::format("{} lacks a text \"url\" and \"signature\"", where)));
  }
  // An equal or older version is not offered, so a feed that falls back to an earlier release does
  // not cause a downgrade.
  if (compare_versions(*version, running) <= 0) return std::optional<Release>{};
  release.url = *url;
  release.signature = *signature;
  // Moved last, because entry points into this document. The JSON is kept so that check_for_update
  // can read the rollout from it.
  release.json = std::move(*json);
  return std::optional<Release>(std::move(release));
}

// Runs one complete check. An early error return leaves Found untouched, so an offer from an
// earlier check survives a failed one; a check that completes replaces it, with nothing if there
// is no offer.
CheckOutcome check_for_update(AppHandle& app, bool manual, const BuildConfig& config,
                              http::Client& client) {
  if (!has_update_address(config)) return std::optional<UpdateInfo>{};
  const std::string running_text = current_version_text(app);
  // The running version picks the channel: a pre-release build follows the nightly feed, others
  // the stable one.
  const bool nightly = is_prerelease(running_text);
  const auto feed = update_feed_url(config.base, nightly);
  if (!feed) return std::unexpected(std::string("No update address"));
  {
    // The parsed handle is used only to test the address before a request is made, and the smart
    // pointer frees it on each way out.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, feed->c_str(), 0);
        code != CURLUE_OK) {
      return std::unexpected(fmt::format("Bad update address: {}", curl_url_strerror(code)));
    }
  }
  // What the updater is built from: a key that is not a minisign key, or a running version
  // that is not a semantic version, leaves it unusable.
  if (auto key = parse_public_key(*config.public_key); !key) return std::unexpected(key.error());
  const auto running = parse_semantic_version(fin_core::text::trim(running_text));
  if (!running) {
    return std::unexpected(
        fmt::format("the running version {} is not a semantic version", running_text));
  }

  auto fetched = fetch_release(client, *feed, *running, config.installer_kind);
  std::optional<Release> offered;
  if (!fetched) {
    switch (fetched.error().fault) {
      case FetchFault::transport:
        fin_log::warn(kTarget, fmt::format("update check could not reach the server: {}",
                                           fetched.error().description));
        return std::unexpected(std::string(kUnreachable));
      // A refusing status counts as a completed check without an offer, so the user gets no error
      // and Found is cleared below.
      case FetchFault::no_release:
        break;
      case FetchFault::other:
        fin_log::warn(kTarget, fmt::format("update check failed: {}", fetched.error().description));
        return std::unexpected(
            fmt::format("Couldn't check for updates: {}", fetched.error().description));
    }
  } else {
    offered = std::move(*fetched);
  }

  if (offered) {
    if (manual) {
      if (!release_not_paused(offered->json)) offered.reset();
    } else {
      // The App lock only while the seed is read: never across the request, nor with Found's.
      auto seed = frame::with_app(app, [](fin_app::App& a) { return a.update_rollout_seed(); });
      if (!seed) return std::unexpected(std::move(seed).error());
      if (!in_rollout(offered->json, *seed)) offered.reset();
    }
  }

  std::optional<UpdateInfo> info;
  if (offered) {
    // Has to be built before offered is moved into Found below.
    info = update_info_from(*offered);
    fin_log::info(kTarget,
                  fmt::format("update {} is available (now {})", info->version, running_text));
  }
  {
    Found& found = found_state(app);
    const std::lock_guard lock(found.mutex);
    found.release = std::move(offered);
  }
  // Sent after the lock is released, so code reacting to the event can call pending_update, which
  // takes the same mutex.
  if (info) app.emit("update-available", fin_json::json_to_text(*info));
  return info;
}

CheckOutcome check_for_update(AppHandle& app, bool manual) {
  http::CurlClient client;
  return check_for_update(app, manual, build_config(), client);
}

std::expected<UpdateSettings, std::string> update_settings(AppHandle& app,
                                                           const BuildConfig& config) {
  const std::string version = current_version_text(app);
  const bool available = has_update_address(config);
  return frame::with_app(app,
                         [&](fin_app::App& a) { return a.update_settings(version, available); });
}

std::expected<UpdateSettings, std::string> update_settings(AppHandle& app) {
  return update_settings(app, build_config());
}

std::expected<UpdateSettings, std::string> set_update_auto_check(AppHandle& app, bool on) {
  // Written under one lock and read back under another: a command may run in between.
  auto written = frame::with_app(app, [&](fin_app::App& a) { return a.set_update_auto_check(on); });
  if (!written) return std::unexpected(std::move(written).error());
  return update_settings(app);
}

// Answers from the last stored offer without a request, and builds a fresh copy under the lock so
// the caller holds nothing that a later check could replace.
std::optional<UpdateInfo> pending_update(AppHandle& app) {
  Found& found = found_state(app);
  const std::lock_guard lock(found.mutex);
  if (!found.release) return std::nullopt;
  return update_info_from(*found.release);
}

// Where check_for_update silently reports no update for a build without an address, a user who
// asked gets an error explaining why.
CheckOutcome check_for_update_command(AppHandle& app, const BuildConfig& config,
                                      http::Client& client) {
  if (!has_update_address(config)) {
    // A build made without a download page names none rather than an address nobody checked.
    if (config.download_page.empty()) {
      return std::unexpected(std::string("This copy of Vantry was built without updates."));
    }
    return std::unexpected(fmt::format(
        "This copy of Vantry was built without updates. Download the newest version from {}.",
        config.download_page));
  }
  return check_for_update(app, true, config, client);
}

CheckOutcome check_for_update_command(AppHandle& app) {
  http::CurlClient client;
  return check_for_update_command(app, build_config(), client);
}

namespace {

// Connects the background loop to the check. It remembers when the last check ran and whether it
// failed, which sets the wait before the next one. This is held in memory only, so a restart
// begins with an empty record.
class AutomaticChecks final : public UpdateCheckWork {
 public:
  explicit AutomaticChecks(AppHandle& app) : app_(app) {}
  bool is_due(std::chrono::system_clock::time_point now) override { return schedule_.is_due(now); }
  void record_check(std::chrono::system_clock::time_point at, bool failed) override {
    schedule_.last_check = at;
    schedule_.last_failed = failed;
  }
  std::expected<bool, std::string> auto_check() override {
    auto settings = update_settings(app_);
    if (!settings) return std::unexpected(std::move(settings).error());
    return settings->auto_check;
  }
  std::expected<void, std::string> check_for_update() override {
    // The qualifier is needed because this method's own name hides the free function. The offer
    // itself is dropped here, since the check has already stored and announced it.
    auto checked = updates::check_for_update(app_, false);
    if (!checked) return std::unexpected(std::move(checked).error());
    return {};
  }

 private:
  AppHandle& app_;
  UpdateSchedule schedule_;
};

}  // namespace

void spawn_startup_update_check(AppHandle& app, LoopThreads& loops) {
  // Registered before the early return, so pending_update also works in a build that has no update
  // address and starts no thread.
  app.states().manage(std::make_shared<Found>());
  if (!has_update_address(build_config())) return;
  // The thread keeps a reference to app, which must therefore outlive it. The work object lives on
  // that thread alone, so its schedule needs no lock.
  loops.start("update", [&app](LoopTime& time) {
    AutomaticChecks work(app);
    update_check_loop(work, time);
  });
}

}  // namespace vantry_desktop_lib::updates
