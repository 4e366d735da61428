/*
 * Answers requests for the page's files out of a compressed table held in memory. A request path
 * is first turned into a table key, then tried in a fixed series of spellings that ends at the
 * index page; the first one that is present and decompresses wins. The plain bytes help to settle
 * the content type, and an HTML result also gets a policy built from the configured text and the
 * table's hash sources. The table holds only views, so the arrays behind it must outlive it and
 * the pointers and hash sources taken from it.
 */
#include "desktop/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "fin_log/log.h"

namespace vantry_desktop_lib {
namespace {

constexpr std::string_view kTarget = "vantry_desktop_lib";
constexpr std::size_t kBlock = 4096;

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, and a non-ASCII char may be negative.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: for "%2F" at the very end, i + 2 is the last valid
    // index. The result is not decoded again, so "%252F" gives "%2F".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a "/". The loop's own ++i then steps over the third
        // character.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The request path as the table's key: its components, split at "/" or "\", joined by "/".
// Empty and "." components are dropped; nothing here touches a file system.
std::string table_path(std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  // Decoding comes before the split, so an encoded separator divides components too:
  // "/assets%2Fa.js" becomes "/assets/a.js".
  std::string decoded = percent_decode(request_path);
  std::string_view rest = decoded;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return "/index.html";
  std::string out;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(start, end - start);
    // A ".." is neither dropped nor resolved: "/../x" is looked up under the literal key "/../x".
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out.empty() ? "/index.html" : out;
}

// Looks at the last component only, so the dot in "/v1.2/blob" starts no extension. A name whose
// last dot comes first, such as "/.bin", has none either.
std::string_view extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool starts_with_bytes(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  // The size test must come first, since substr throws when "at" lies past the end.
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

// Recognises the kinds of files a page carries by their first bytes.
std::optional<std::string_view> sniff(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(bytes, "wOF2"sv) || starts_with_bytes(bytes, "wOFF"sv)) {
    return "application/font-woff";
  }
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(bytes, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(bytes, "GIF87a"sv) || starts_with_bytes(bytes, "GIF89a"sv)) {
    return "image/gif";
  }
  // Bytes 4 to 7 hold the RIFF size, which varies from file to file, so "WEBP" is looked for at
  // offset 8.
  if (starts_with_bytes(bytes, "RIFF"sv) && starts_with_bytes(bytes, "WEBP"sv, 8)) {
    return "image/webp";
  }
  // The sv suffix keeps the zero bytes; as a plain C string this literal would be empty and match
  // every file.
  if (starts_with_bytes(bytes, "\0\0\1\0"sv)) return "image/vnd.microsoft.icon";
  return std::nullopt;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// The first word of each part is the directive's name, the others its sources. Blank parts, such
// as the one after a final ";", give no directive, and repeated names stay separate entries.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view part = policy.substr(start, end - start);
    Directive directive;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
      std::size_t j = i;
      while (j < part.size() && !std::isspace(static_cast<unsigned char>(part[j]))) ++j;
      if (j > i) {
        if (directive.name.empty()) {
          directive.name = std::string(part.substr(i, j - i));
        } else {
          directive.sources.emplace_back(part.substr(i, j - i));
        }
      }
      i = j;
    }
    if (!directive.name.empty()) out.push_back(std::move(directive));
    start = end + 1;
  }
  return out;
}

// With no sources the list stays as it was, so no directive is created just to hold "'self'". In a
// browser a directive of its own replaces "default-src" for that kind of content, which is why
// "'self'" must stand beside the hashes.
void extend(std::vector<Directive>& directives, std::string_view name,
            const std::vector<std::string>& sources) {
  if (sources.empty()) return;
  auto it = std::ranges::find(directives, name, &Directive::name);
  if (it == directives.end()) {
    directives.push_back({std::string(name), {}});
    // push_back may have moved the storage, so the iterator is taken afresh.
    it = std::prev(directives.end());
  }
  if (std::ranges::find(it->sources, "'self'") == it->sources.end()) {
    it->sources.emplace_back("'self'");
  }
  it->sources.insert(it->sources.end(), sources.begin(), sources.end());
}

}  // namespace

// A linear, case-sensitive scan; the first entry wins if a path occurs twice. The pointer refers
// into the table's backing array.
const AssetFile* AssetTable::find(std::string_view path) const {
  const auto it = std::ranges::find(files_, path, &AssetFile::path);
  return it == files_.end() ? nullptr : &*it;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const AssetFile* file = find(path);
  if (file == nullptr) return std::nullopt;
  // A file that does not decompress gives the same empty result as a missing one, so serve_asset
  // goes on to its next candidate.
  return brotli_decompress(file->stored);
}

std::vector<HashSource> AssetTable::hashes(std::string_view page_path) const {
  std::vector<HashSource> out(script_hashes_.begin(), script_hashes_.end());
  const auto it = std::ranges::find(page_hashes_, page_path, &PageHashes::path);
  if (it != page_hashes_.end()) out.insert(out.end(), it->hashes.begin(), it->hashes.end());
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.reserve(stored.size());
  std::array<std::uint8_t, kBlock> block{};
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    std::size_t avail_in = std::min(kBlock, stored.size() - offset);
    const std::uint8_t* next_in = stored.data() + offset;
    std::size_t avail_out = block.size();
    std::uint8_t* next_out = block.data();
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder may use less than it was offered when the output block fills first; the next
    // pass offers the rest again.
    offset = static_cast<std::size_t>(next_in - stored.data());
    out.append(reinterpret_cast<const char*>(block.data()), block.size() - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
    // The input ran out before the stream ended. Without this break a cut stream, or an empty
    // buffer, would loop forever.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && offset == stored.size()) break;
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes after the end of the stream make it as unreadable as a cut one.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || offset != stored.size()) return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  const std::string ext = lower(extension_of(path));
  if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
  if (ext == "csv") return "text/csv";
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "json") return "application/json";
  if (ext == "jsonld") return "application/ld+json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain";
  // Content is consulted after the text types above but before the names below: a PNG called
  // "x.ico" goes out as image/png, while a ".css" file is never sniffed.
  if (const auto sniffed = sniff(bytes)) return std::string(*sniffed);
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "mp4") return "video/mp4";
  if (ext == "rtf") return "application/rtf";
  if (ext.empty() || ext == "bin") return "application/octet-stream";
  return "text/html";
}

std::string page_policy(std::string_view configured, std::span<const HashSource> hashes) {
  std::vector<Directive> directives = parse_policy(configured);
  std::vector<std::string> scripts;
  std::vector<std::string> styles;
  for (const HashSource& h : hashes) {
    (h.kind == HashSource::Kind::script ? scripts : styles).emplace_back(h.text);
  }
  extend(directives, "script-src", scripts);
  extend(directives, "style-src", styles);
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view configured_policy) {
  const std::string path = table_path(request_path);
  // "/accounts" gives "/accounts", "/accounts.html", "/accounts/index.html" and "/index.html", so
  // an unknown path is answered with the index page.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    if (i > 0) {
      fin_log::debug(
          kTarget, fmt::format("asset {} not found; trying {}", candidates[i - 1], candidates[i]));
    }
    std::optional<std::string> body = table.get(candidates[i]);
    if (!body) continue;
    ServedAsset served;
    served.path = candidates[i];
    // This reads the bytes, so it must come before body is moved out below.
    served.content_type = content_type_for(served.path, *body);
    if (served.path.ends_with(".html")) {
      // Hashes are looked up by the path that answered, so a request that fell back to
      // "/index.html" gets that page's hashes.
      served.policy = page_policy(configured_policy, table.hashes(served.path));
    }
    served.body = std::move(*body);
    return served;
  }
  fin_log::error(kTarget, fmt::format("asset not found: {}", path));
  return std::nullopt;
}

}  // namespace vantry_desktop_lib
