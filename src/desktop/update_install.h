#pragma once

// Installing the release the last update check found: its download (with progress events),
// the check of its minisign signature against the build's public key, and the hand-off of the
// verified package to the desktop's package installer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/updates.h"
#include "fin_json/record.h"

namespace vantry_desktop_lib {
class Opener;
}

namespace vantry_desktop_lib::updates {

// The payload of each "update-progress" event.
struct DownloadProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // the announced length, when the server announced one
};

inline auto json_record(fin_json::Tag<DownloadProgress>) {
  using namespace fin_json::fields;
  return fin_json::record<DownloadProgress>("DownloadProgress",
                                            required("downloaded", &DownloadProgress::downloaded),
                                            required("total", &DownloadProgress::total));
}

// Whether `data` is what `signature` (base64 of a minisign signature file) signs with `key`:
// the key id, the file's signature ("Ed" over the file, "ED" over its BLAKE2b-512 hash) and the
// global signature over the signature and the trusted comment. Why not, otherwise.
[[nodiscard]] std::expected<void, std::string> verify_signature(std::string_view data,
                                                                std::string_view signature,
                                                                const PublicKey& key);

// Whether the signature's trusted comment is that of this release: its "file:" field is the
// file name of the release's address, and the release's version is its "version:" field when
// it has one, else part of that file name. The signature covers the bytes only, so without
// this an older genuine package could be offered as the newer one. Why not, otherwise.
[[nodiscard]] std::expected<void, std::string> check_trusted_comment(std::string_view signature,
                                                                     const Release& release);

// Downloads, verifies and hands over the release in Found, which stays as it is.
[[nodiscard]] std::expected<void, std::string> install_update(AppHandle& app,
                                                              const BuildConfig& config,
                                                              http::Client& client, Opener& opener);
// With this build's configuration, the real client and xdg-open.
[[nodiscard]] std::expected<void, std::string> install_update(AppHandle& app);

}  // namespace vantry_desktop_lib::updates
