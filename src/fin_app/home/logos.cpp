/*
 * Finds, stores and serves company logos, kept as data URLs in the settings. The work is split in
 * three so that the fetching needs no App: download_company_logos picks the brands that are due
 * and records the attempt, fetch_company_logos does the network work through the LogoFetch it is
 * given, and store_company_logos merges what was found. For one brand, the home page's icon links
 * are scored and sorted, two well-known addresses are added, and the first answer recognised as an
 * image wins. The on/off setting is read again at each App step, because it may change in between.
 */
#include "fin_app/home/logos.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/guarded_save.h"
#include "fin_app/home/logos_json.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"

namespace fin_app {

// Stands in Brand's own namespace so that argument-dependent lookup on Tag<Brand> can find it.
inline auto json_record(fin_json::Tag<Brand>) {
  using namespace fin_json::fields;
  return fin_json::record<Brand>("Brand", required("key", &Brand::key),
                                 required("domain", &Brand::domain));
}

namespace {

using TextMap = std::map<std::string, std::string>;

// The first setting holds the switch. The other two hold JSON maps by brand key: to the image's
// data URL, and to the day of the last attempt.
constexpr std::string_view kDownloadKey = "logos.download";
constexpr std::string_view kImagesKey = "logos.images";
constexpr std::string_view kTriedKey = "logos.tried";

// Uses the same parse as read_map, so text accepted here is text that read_map will not take for
// an empty map.
bool map_readable(std::string_view text) {
  return fin_json::json_from_text<TextMap>(text).has_value();
}

// A missing value, or one that is not such a map, is an empty map.
std::expected<TextMap, std::string> read_map(const fin_db::DbConnection& db, std::string_view key) {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db, key));
  if (!stored) return TextMap{};
  auto map = fin_json::json_from_text<TextMap>(*stored);
  if (!map) return TextMap{};
  return std::move(*map);
}

std::expected<void, std::string> save_map(const fin_db::DbConnection& db, std::string_view key,
                                          const TextMap& map) {
  return save_guarded_setting(db, key, fin_json::json_to_text(map), &map_readable);
}

bool is_tag_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The attribute's value cut from `tag`, found in its lower-case copy `lower`: the name must
// follow white space and be followed directly by "=".
std::optional<std::string_view> attribute(std::string_view tag, std::string_view lower,
                                          std::string_view name) {
  const std::string pattern = std::string(name) + "=";
  for (std::size_t at = lower.find(pattern); at != std::string_view::npos;
       at = lower.find(pattern, at + 1)) {
    // Rejects a match inside a longer name: in "data-href=" the character before "href" is "-", so
    // the search goes on one place later.
    if (at == 0 || !is_tag_space(lower[at - 1])) continue;
    const std::size_t start = at + pattern.size();
    if (start >= tag.size()) return std::nullopt;
    const char first = tag[start];
    if (first == '"' || first == '\'') {
      // The closing quote must be the same kind as the opening one; if there is none, the value
      // runs to the end of the tag.
      const std::size_t close = tag.find(first, start + 1);
      const std::size_t end = close == std::string_view::npos ? tag.size() : close;
      return tag.substr(start + 1, end - start - 1);
    }
    std::size_t end = start;
    while (end < tag.size() && !is_tag_space(tag[end]) && tag[end] != '/') ++end;
    return tag.substr(start, end - start);
  }
  return std::nullopt;
}

// A whole signed decimal number.
std::optional<std::int64_t> whole_number(std::string_view text) {
  // from_chars takes no leading "+", so it is cut off here. A second sign must then be refused, or
  // "+-5" would be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "32px" is no number; a value too large for 64 bits is
  // refused as well.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Scores by the number before the first "x": "32x32" gives 32, and "any" falls back to 16, or 180
// for an apple icon. Sizes of 513 and up drop to 100, below a 180 icon. Apple icons gain 50, so
// one without sizes scores 230. Expects `rel` in lower case.
std::int64_t icon_score(std::string_view rel, std::optional<std::string_view> sizes) {
  const bool apple = rel.find("apple") != std::string_view::npos;
  std::optional<std::int64_t> base;
  if (sizes) {
    const std::size_t x = sizes->find_first_of("xX");
    base = whole_number(fin_core::text::trim(sizes->substr(0, x)));
  }
  std::int64_t score = base.value_or(apple ? 180 : 16);
  if (score >= 513) score = 100;
  return apple ? score + 50 : score;
}

// Compares whole words, so "shortcut icon" counts and "mask-icon" does not.
bool names_an_icon(std::string_view rel) {
  std::size_t at = 0;
  while (at < rel.size()) {
    while (at < rel.size() && is_tag_space(rel[at])) ++at;
    std::size_t end = at;
    while (end < rel.size() && !is_tag_space(rel[end])) ++end;
    const std::string_view word = rel.substr(at, end - at);
    if (word == "icon" || word == "apple-touch-icon" || word == "apple-touch-icon-precomposed") {
      return true;
    }
    at = end;
  }
  return false;
}

std::string replace_amp(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The result is not scanned again, so "&amp;amp;" becomes "&amp;" and is not unescaped twice.
    if (text.substr(i, 5) == "&amp;") {
      out += '&';
      i += 5;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Icons are only ever fetched over https: plain http and data addresses are passed over.
std::optional<std::string> icon_address(std::string_view href, std::string_view domain) {
  std::string address;
  // The order of the cases matters: "//host/a.png" also starts with "/" and would otherwise be
  // joined to the domain. A colon in what is left marks another scheme, such as "http:" or
  // "data:"; other relative paths are taken from the site's root.
  if (href.starts_with("https://")) {
    address = href;
  } else if (href.starts_with("//")) {
    address = fmt::format("https://{}", href.substr(2));
  } else if (href.starts_with("/")) {
    address = fmt::format("https://{}{}", domain, href);
  } else if (href.find(':') != std::string_view::npos) {
    return std::nullopt;
  } else {
    address = fmt::format("https://{}/{}", domain, href);
  }
  if (!address.starts_with("https://")) return std::nullopt;
  return address;
}

}  // namespace

// --- Brand list -------------------------------------------------------------------------------

std::expected<std::vector<Brand>, std::string> read_brand_list(std::string_view text) {
  auto brands = fin_json::json_from_text<std::vector<Brand>>(text);
  if (!brands) return std::unexpected(fin_json::json_error_text(brands.error()));
  return std::move(*brands);
}

std::optional<Brand> find_brand(std::string_view key) {
  auto brands = read_brand_list(kBuiltinBrandList);
  if (!brands) return std::nullopt;
  for (Brand& brand : *brands) {
    if (brand.key == key) return std::move(brand);
  }
  return std::nullopt;
}

// --- List steps -------------------------------------------------------------------------------

std::vector<std::string> logo_keys_due(const std::vector<std::string>& keys, const TextMap& images,
                                       const TextMap& tried, fin_core::Day today) {
  std::vector<std::string> due;
  for (const std::string& key : keys) {
    if (images.contains(key)) continue;
    const auto attempt = tried.find(key);
    if (attempt != tried.end()) {
      // A recorded day that cannot be parsed does not hold the key back; it counts as due.
      const auto day = fin_core::parse_day(attempt->second);
      if (day && fin_core::days_between(*day, today) < kLogoRetryDays) continue;
    }
    due.push_back(key);
  }
  return due;
}

std::vector<Brand> brand_domains(std::vector<std::string> keys) {
  std::vector<Brand> chosen;
  auto brands = read_brand_list(kBuiltinBrandList);
  if (!brands) return chosen;
  for (std::string& key : keys) {
    const auto found = std::ranges::find(*brands, key, &Brand::key);
    // Keys that are unknown or have no domain are dropped before the limit is counted, so they
    // take no place from a usable brand.
    if (found == brands->end() || found->domain.empty()) continue;
    chosen.push_back(*found);
    if (chosen.size() == kMaxLogoBrands) break;
  }
  return chosen;
}

std::vector<IconLink> icon_links(std::string_view page_bytes, std::string_view domain) {
  const std::string page = fin_core::text::to_valid_utf8(page_bytes);
  // Lowered from the converted text, not from the raw bytes, because positions found in one copy
  // are used to cut the other.
  const std::string lower = fin_core::text::ascii_lowercase(page);
  std::vector<IconLink> links;
  for (std::size_t at = lower.find("<link"); at != std::string::npos;) {
    const std::size_t close = lower.find('>', at);
    const std::size_t end = close == std::string::npos ? page.size() : close;
    const std::string_view tag = std::string_view(page).substr(at, end - at);
    const std::string_view lower_tag = std::string_view(lower).substr(at, end - at);
    // Moved on before any of the skips below, which would otherwise find the same tag for ever. An
    // unclosed tag is the last one.
    at = close == std::string::npos ? std::string::npos : lower.find("<link", close);

    // Cut from the lower-case copy so that rel="ICON" matches; the address comes from the
    // original, since paths can depend on case.
    const std::string_view rel = attribute(lower_tag, lower_tag, "rel").value_or("");
    if (!names_an_icon(rel)) continue;
    const auto href = attribute(tag, lower_tag, "href");
    if (!href) continue;
    auto address = icon_address(replace_amp(fin_core::text::trim(*href)), domain);
    if (!address) continue;
    links.push_back({icon_score(rel, attribute(tag, lower_tag, "sizes")), std::move(*address)});
  }
  return links;
}

void order_icon_candidates(std::vector<IconLink>& links) {
  // Stable, so links with equal scores keep their order on the page.
  std::ranges::stable_sort(links, std::greater<>(), &IconLink::score);
}

std::vector<std::string> icon_addresses(std::vector<IconLink> links) {
  std::vector<std::string> addresses;
  addresses.reserve(links.size());
  for (IconLink& link : links) addresses.push_back(std::move(link.address));
  return addresses;
}

// The leading bytes decide before the declared content type does, so a PNG sent as text is still a
// PNG. Only SVG, which is text without a fixed signature, is known by its declared type or by a
// tag near its start.
std::optional<std::string_view> image_type(std::string_view body, std::string_view content_type) {
  if (body.size() >= 4 && body.starts_with("\x89PNG")) return "image/png";
  if (body.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  // The length is given because the signature begins with a zero byte, where a plain literal would
  // end.
  if (body.size() >= 4 && body.starts_with(std::string_view("\0\0\1\0", 4))) {
    return "image/x-icon";
  }
  if (body.size() >= 4 && body.starts_with("GIF8")) return "image/gif";
  // RIFF also wraps other formats, such as WAV, so the name at byte 8 is checked too.
  if (body.size() >= 13 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  if (content_type.find("svg") != std::string_view::npos) return "image/svg+xml";
  if (fin_core::text::to_valid_utf8(body.substr(0, 512)).find("<svg") != std::string::npos) {
    return "image/svg+xml";
  }
  return std::nullopt;
}

// Turns each 3 bytes into 4 characters of 6 bits: "Man" gives "TWFu". A remainder is padded: "Ma"
// gives "TWE=" and "M" gives "TQ==". The casts to unsigned char keep bytes above 127 from
// spreading sign bits over their neighbours.
std::string base64(std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16U |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8U |
                                              static_cast<unsigned char>(bytes[i + 2]));
    out += kAlphabet[n >> 18U & 63U];
    out += kAlphabet[n >> 12U & 63U];
    out += kAlphabet[n >> 6U & 63U];
    out += kAlphabet[n & 63U];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16U;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8U;
    out += kAlphabet[n >> 18U & 63U];
    out += kAlphabet[n >> 12U & 63U];
    out += rest == 2 ? kAlphabet[n >> 6U & 63U] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> first_usable_logo(const std::vector<std::string>& addresses,
                                             const LogoFetch& fetch) {
  // The limit counts attempts, not successes: a failed or oversized answer uses up a try.
  const std::size_t tries = std::min(addresses.size(), kMaxIconFetches);
  for (std::size_t i = 0; i < tries; ++i) {
    // One byte over the largest icon tells an oversized one from one exactly at the limit.
    const auto page = fetch(addresses[i], kIconBytes + 1);
    if (!page || page->status != 200 || page->body.empty() || page->body.size() > kIconBytes) {
      continue;
    }
    const auto type = image_type(page->body, page->content_type);
    if (!type) continue;
    return fmt::format("data:{};base64,{}", *type, base64(page->body));
  }
  return std::nullopt;
}

std::optional<std::string> find_company_logo(const LogoFetch& fetch, const Brand& brand) {
  std::vector<IconLink> links;
  const auto home = fetch(fmt::format("https://{}/", brand.domain), kHomePageBytes);
  if (home && home->status == 200) links = icon_links(home->body, brand.domain);
  order_icon_candidates(links);
  std::vector<std::string> addresses = icon_addresses(std::move(links));
  // Added after the sort, so the page's own links go first. The two are tried even when the home
  // page failed, but enough links on the page can use up the tries before them.
  addresses.push_back(fmt::format("https://{}/apple-touch-icon.png", brand.domain));
  addresses.push_back(fmt::format("https://{}/favicon.ico", brand.domain));
  // A page may itself link to one of these two, and a repeat would waste a try.
  fin_core::text::dedup_strings(addresses);
  return first_usable_logo(addresses, fetch);
}

std::vector<LogoImage> fetch_company_logos(const LogoFetch& fetch,
                                           const std::vector<Brand>& brands) {
  std::vector<LogoImage> found;
  for (const Brand& brand : brands) {
    if (auto image = find_company_logo(fetch, brand)) {
      found.push_back({brand.key, std::move(*image)});
    }
  }
  return found;
}

std::vector<LogoImage> logo_images(TextMap images) {
  std::vector<LogoImage> logos;
  logos.reserve(images.size());
  for (auto& [key, image] : images) logos.push_back({key, std::move(image)});
  return logos;
}

std::string logo_images_to_json(const std::vector<LogoImage>& logos) {
  return fin_json::json_to_text(logos);
}

// --- App members ------------------------------------------------------------------------------

std::expected<bool, std::string> App::company_logos_on() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kDownloadKey));
  // A missing setting means off.
  return stored && *stored == "on";
}

std::expected<void, std::string> App::set_company_logos(bool on) {
  if (on) {
    APP_TRY(fin_db::settings::set(db_, kDownloadKey, "on"));
    return {};
  }
  // Turning logos off also forgets images and attempts, so no earlier attempt delays a key when
  // they are turned on again. The switch goes first: if a later delete fails, logos are already
  // off.
  for (const std::string_view key : {kDownloadKey, kImagesKey, kTriedKey}) {
    APP_TRY(fin_db::settings::delete_key(db_, key));
  }
  return {};
}

std::expected<std::vector<LogoImage>, std::string> App::company_logo_images() const {
  APP_ASSIGN_OR_RETURN(const bool on, company_logos_on());
  if (!on) return std::vector<LogoImage>();
  APP_ASSIGN_OR_RETURN(TextMap images, read_map(db_, kImagesKey));
  return logo_images(std::move(images));
}

std::expected<std::vector<Brand>, std::string> App::download_company_logos(
    const std::vector<std::string>& keys) {
  APP_ASSIGN_OR_RETURN(const bool on, company_logos_on());
  if (!on) return std::vector<Brand>();
  APP_ASSIGN_OR_RETURN(const TextMap images, read_map(db_, kImagesKey));
  APP_ASSIGN_OR_RETURN(TextMap tried, read_map(db_, kTriedKey));
  std::vector<std::string> due = logo_keys_due(keys, images, tried, today());
  std::ranges::sort(due);
  fin_core::text::dedup_strings(due);
  std::vector<Brand> chosen = brand_domains(std::move(due));
  if (chosen.empty()) return chosen;
  const std::string day = fin_core::format_day(today());
  // Attempts are saved before anything is fetched, so a brand whose fetch fails also waits
  // kLogoRetryDays. Due keys cut off by the brand limit are not marked and stay due for the next
  // call.
  for (const Brand& brand : chosen) tried[brand.key] = day;
  APP_TRY(save_map(db_, kTriedKey, tried));
  return chosen;
}

std::expected<void, std::string> App::store_company_logos(const std::vector<LogoImage>& found) {
  if (found.empty()) return {};
  APP_ASSIGN_OR_RETURN(const bool on, company_logos_on());
  // The user may have turned logos off while they were being fetched.
  if (!on) return {};
  // Read afresh and merged, so images of other brands are kept and a new one replaces the old
  // under the same key.
  APP_ASSIGN_OR_RETURN(TextMap images, read_map(db_, kImagesKey));
  for (const LogoImage& logo : found) images[logo.key] = logo.image;
  APP_TRY(save_map(db_, kImagesKey, images));
  return {};
}

}  // namespace fin_app
