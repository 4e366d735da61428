/*
 * Downloads the release that the last update check left in Found, proves that it is genuine and
 * hands it to the desktop's opener. The package stays in memory through both checks, first the
 * signatures and then the file and version named in the signed comment, and reaches the disk after
 * they pass. An atomic mark in Found lets one install run at a time, while the mutex there is held
 * just to copy the release. Failures from the key check on are logged and come back with a prefix
 * that tells download from install.
 */
#include "desktop/update_install.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/commands/app_handle.h"
#include "desktop/http.h"
#include "desktop/opener.h"
#include "fin_json/writer.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib::updates {

namespace {

constexpr std::string_view kTarget = "vantry_desktop_lib::updates";
constexpr std::string_view kUntrusted = "untrusted comment: ";
// The space at the end belongs to the prefix: the signed text begins right after it, and one byte
// more or less would break the global signature.
constexpr std::string_view kTrusted = "trusted comment: ";
// The whole package is kept in memory until its signature is checked.
constexpr std::size_t kDownloadLimit = 1024UL * 1024 * 1024;

// Splits at '\n' and drops a '\r' before it, so "a\r\nb\n" gives "a" and "b" with no empty line at
// the end. The views point into text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Clears the download mark however the install ends.
struct InstallingMark {
  // Create it right after the mark is won and not sooner: its destructor would otherwise clear the
  // mark of the install that is still running.
  std::atomic<bool>& mark;
  ~InstallingMark() { mark.store(false); }
};

std::expected<void, std::string> download_failure(std::string_view why) {
  fin_log::warn(kTarget, fmt::format("update download failed: {}", why));
  return std::unexpected(fmt::format("The update could not be downloaded: {}", why));
}

std::expected<void, std::string> install_failure(std::string_view why) {
  fin_log::warn(kTarget, fmt::format("update install failed: {}", why));
  return std::unexpected(fmt::format("The update could not be installed: {}", why));
}

// A version as it may stand in a file name (the canonical semantic form never holds more).
bool plain_version(std::string_view version) {
  // No '/' can pass and no leading dot, so the name stays inside the folder: "2.0.0-rc.1+5" is
  // accepted, "../x" is not.
  return !version.empty() && version.front() != '.' && std::ranges::all_of(version, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '+';
  });
}

// The verified package under "Updates" in the data folder: written under a temporary name, then
// renamed, so a half-written file never carries the package's name.
std::expected<std::filesystem::path, std::string> store_package(const std::filesystem::path& data,
                                                                std::string_view version,
                                                                std::string_view package) {
  if (!plain_version(version)) return std::unexpected(fmt::format("bad version {}", version));
  const auto folder = data / "Updates";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));
  const auto final_path = folder / fmt::format("vantry-{}.deb", version);
  // It sits in the same folder as the final name, so the rename stays within one file system.
  const auto temporary = folder / fmt::format(".vantry-{}.deb.part", version);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(package.data(), static_cast<std::streamsize>(package.size()));
    // Closing flushes what is still buffered, so a full disk may show up just here; the stream is
    // tested afterwards for that reason.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, ec);
      return std::unexpected(fmt::format("{} could not be written", temporary.string()));
    }
  }
  // A package of the same version from an earlier try is replaced.
  std::filesystem::rename(temporary, final_path, ec);
  if (ec) {
    // A separate code, so that ec still holds the rename's error for the message.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(fmt::format("{}: {}", final_path.string(), ec.message()));
  }
  // The opener gets a file address, which needs the full path even when the data folder is
  // relative.
  return std::filesystem::absolute(final_path);
}

}  // namespace

std::expected<void, std::string> verify_signature(std::string_view data, std::string_view signature,
                                                  const PublicKey& key) {
  // sodium_init returns 1 when the library is already started, so just a negative value is a
  // failure.
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not start"));
  const auto file = from_base64(signature);
  if (!file) return std::unexpected(std::string("the signature is not base64"));
  // The lines are views into file, which has to live until the end of the function.
  const auto lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  }
  const auto sig = from_base64(lines[1]);
  // The layout is two algorithm letters, eight bytes of key id and the 64-byte signature, 74 bytes
  // in all. The fixed offsets below rely on this check.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) {
    return std::unexpected(std::string("the signature line is not a minisign signature"));
  }
  const bool hashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!hashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) {
    return std::unexpected(std::string("the signature algorithm is not known"));
  }
  // The id is not covered by a signature. It gives a clearer message for a wrong key, while the
  // proof is the verification that follows.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    return std::unexpected(std::string("the signature was made with another key"));
  }
  const unsigned char* signature_bytes = sig->data() + 10;
  int verified = -1;
  if (hashed) {
    // The size is part of what is signed: a shorter hash would be a different value, not a prefix
    // of this one.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes(data), data.size(), nullptr, 0);
    verified =
        crypto_sign_verify_detached(signature_bytes, hash.data(), hash.size(), key.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(signature_bytes, bytes(data), data.size(), key.key.data());
  }
  if (verified != 0) return std::unexpected(std::string("the signature does not match the file"));

  // The first signature covers the file alone. The global one ties the comment to it, so that a
  // comment cannot be changed or moved over from another signature.
  const auto global = from_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(std::string("the global signature is missing"));
  }
  const std::string_view trusted = lines[2].substr(kTrusted.size());
  // What was signed is the 64 raw signature bytes followed by the comment without its prefix, in
  // this order and with nothing between them.
  std::vector<unsigned char> signed_part(signature_bytes, signature_bytes + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), bytes(trusted), bytes(trusted) + trusted.size());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment does not match its signature"));
  }
  return {};
}

std::expected<void, std::string> check_trusted_comment(std::string_view signature,
                                                       const Release& release) {
  // No signature is verified here, so the comment proves something only after verify_signature has
  // accepted the same text; install_update keeps that order.
  const auto file = from_base64(signature);
  if (!file) return std::unexpected(std::string("the signature is not base64"));
  const auto lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 3 || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  }
  std::optional<std::string_view> named_file;
  std::optional<std::string_view> named_version;
  std::string_view rest = lines[2].substr(kTrusted.size());
  // Fields are separated by spaces or tabs, so "timestamp:1\tfile:x.deb" gives two. Unknown fields
  // are skipped, and of a repeated field the last one counts.
  while (!rest.empty()) {
    const auto end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view field = rest.substr(0, end);
    // The last field has no separator after it; the min keeps the prefix within the text and ends
    // the loop.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (field.starts_with("file:")) named_file = field.substr(5);
    if (field.starts_with("version:")) named_version = field.substr(8);
  }
  std::string_view address = release.url;
  address = address.substr(0, address.find_first_of("?#"));
  const std::string_view offered = address.substr(address.rfind('/') + 1);
  if (!named_file) return std::unexpected(std::string("the signature names no file"));
  if (*named_file != offered) {
    return std::unexpected(fmt::format("the signature is for another file ({})", *named_file));
  }
  // A version field must match exactly and is not overruled by the file name. Without one,
  // "vantry_2.0.0_amd64.deb" is enough for version 2.0.0.
  const bool version_matches = named_version
                                   ? *named_version == release.version
                                   : named_file->find(release.version) != std::string_view::npos;
  // An empty version is found in whatever file name there is, so it has to be refused by itself.
  if (release.version.empty() || !version_matches) {
    return std::unexpected(fmt::format("the signature is not for version {}", release.version));
  }
  return {};
}

std::expected<void, std::string> install_update(AppHandle& app, const BuildConfig& config,
                                                http::Client& client, Opener& opener) {
  Found& found = found_state(app);
  // The release is copied so that the lock is not held during a download that may take an hour. A
  // later update check can replace the one in Found without changing this install.
  std::optional<Release> release;
  {
    const std::lock_guard lock(found.mutex);
    release = found.release;
  }
  if (!release)
    return std::unexpected(std::string("No update is waiting. Check for updates first."));
  // exchange sets the mark and tells whether it was set before in one step, so of two calls at the
  // same moment just one goes on.
  if (found.installing.exchange(true)) {
    return std::unexpected(std::string("An update is already being downloaded."));
  }
  const InstallingMark mark{found.installing};
  fin_log::info(kTarget, fmt::format("installing update {}", release->version));

  // The key is read before the request, so a build with an unusable key downloads nothing.
  const auto key = parse_public_key(config.public_key.value_or(""));
  if (!key) return download_failure(key.error());

  http::Request request;
  request.url = release->url;
  request.time_limit = std::chrono::hours(1);
  request.connect_limit = std::chrono::seconds(30);
  request.reply_limit = kDownloadLimit;
  std::uint64_t downloaded = 0;
  // The count and the app are captured by reference, which holds because send is called in this
  // same function.
  request.on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> declared) {
    downloaded += chunk.size();
    try {
      app.emit("update-progress", fin_json::json_to_text(DownloadProgress{.downloaded = downloaded,
                                                                          .total = declared}));
    } catch (...) {
      // A page that cannot be told never stops the download.
    }
  };
  auto reply = client.send(request);
  if (!reply) return download_failure(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return download_failure(fmt::format("Download request failed with status: {}", reply->status));
  }
  // The body is then incomplete. Without this test the user would read about a bad signature
  // instead of the size.
  if (reply->over_limit) {
    return download_failure(fmt::format("the update is larger than {} bytes", kDownloadLimit));
  }
  // Both checks come before store_package, so bytes that fail them are not written to disk.
  if (auto verified = verify_signature(reply->body, release->signature, *key); !verified) {
    return download_failure(verified.error());
  }
  if (auto matches = check_trusted_comment(release->signature, *release); !matches) {
    return download_failure(matches.error());
  }

  auto stored = store_package(app.data_folder(), release->version, reply->body);
  if (!stored) return install_failure(stored.error());
  // If the opener fails, the stored package and the release in Found both remain, and the user can
  // try again.
  if (auto opened = opener.open(file_url(stored->string())); !opened) {
    return install_failure(opened.error());
  }
  return {};
}

std::expected<void, std::string> install_update(AppHandle& app) {
  // Both live until the call returns, and the function above keeps no reference to them.
  http::CurlClient client;
  XdgOpener opener;
  return install_update(app, build_config(), client, opener);
}

}  // namespace vantry_desktop_lib::updates
