#pragma once

// The page's files, carried inside the program: each stored brotli-compressed, with the hash
// sources that let its scripts run under the content-security policy. The table is made at build
// time from web/ (tools/embed-assets); nothing is read from disk at run time, so no path a
// request names ever reaches the file system.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantry_desktop_lib {

// One source of a "script-src" or "style-src" directive: "'sha256-{base64}'".
struct HashSource {
  enum class Kind : std::uint8_t { script, style };
  Kind kind = Kind::script;
  std::string_view text;
};

struct AssetFile {
  std::string_view path;  // absolute within the origin: "/index.html"
  std::span<const std::uint8_t> stored;
};

// Further hash sources of one HTML page (its inline scripts).
struct PageHashes {
  std::string_view path;
  std::span<const HashSource> hashes;
};

class AssetTable {
 public:
  constexpr AssetTable(std::span<const AssetFile> files, std::span<const HashSource> script_hashes,
                       std::span<const PageHashes> page_hashes)
      : files_(files), script_hashes_(script_hashes), page_hashes_(page_hashes) {}

  // The stored file at exactly this path, or null.
  [[nodiscard]] const AssetFile* find(std::string_view path) const;
  // The plain bytes of the file at exactly this path, decompressed anew on every call; none
  // when the path names no file or its bytes do not decompress.
  [[nodiscard]] std::optional<std::string> get(std::string_view path) const;
  // Every (path, stored bytes) pair, in table order.
  [[nodiscard]] std::span<const AssetFile> files() const { return files_; }
  [[nodiscard]] std::span<const HashSource> script_hashes() const { return script_hashes_; }
  // The script hashes followed by the page's own hashes.
  [[nodiscard]] std::vector<HashSource> hashes(std::string_view page_path) const;

 private:
  std::span<const AssetFile> files_;
  std::span<const HashSource> script_hashes_;
  std::span<const PageHashes> page_hashes_;
};

// The table generated from web/.
[[nodiscard]] const AssetTable& embedded_assets();

// Brotli-decompresses a whole buffer in 4,096-byte blocks; none when it is not a complete,
// valid brotli stream.
[[nodiscard]] std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored);

// What the shell sends for one request of the page.
struct ServedAsset {
  std::string path;  // the table path that answered
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;  // the Content-Security-Policy header, HTML files only
};

// The content type of a file by its path's extension (without regard to case), else by its
// first bytes, else by the fallbacks of unknown extensions.
[[nodiscard]] std::string content_type_for(std::string_view path, std::string_view bytes);

// The policy sent with an HTML page: the configured policy's directives, with "script-src"
// (made when missing, "'self'" added when missing) extended by the page's script hashes, and
// "style-src" likewise by its style hashes.
[[nodiscard]] std::string page_policy(std::string_view configured,
                                      std::span<const HashSource> hashes);

// Answers one request path of the page's origin (the path part of the address, still
// percent-encoded). Tries the path, then with ".html", then with "/index.html", then
// "index.html"; none when even that is missing (an error naming the path is logged).
[[nodiscard]] std::optional<ServedAsset> serve_asset(const AssetTable& table,
                                                     std::string_view request_path,
                                                     std::string_view configured_policy);

}  // namespace vantry_desktop_lib
