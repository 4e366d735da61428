#pragma once

// Company logos: while the user has them on, the icons of the built-in brands the page asks for
// are fetched from each company's own home page, checked to be images and kept as data
// addresses under "logos.images". Choosing and storing run with the App locked; the fetching
// in between runs with no lock, through a fetch operation the caller passes in, so nothing here
// reaches the network by itself.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"

namespace fin_app {

struct LogoImage {
  std::string key;
  std::string image;  // "data:{type};base64,{bytes}"

  bool operator==(const LogoImage&) const = default;
};

// One entry of the built-in brand list as this program reads it (the page reads the rest).
struct Brand {
  std::string key;
  std::string domain;

  bool operator==(const Brand&) const = default;
};

// The built-in list: a pretty-printed JSON array with CR LF line breaks.
extern const std::string_view kBuiltinBrandList;

// The brands of a brand-list text in text order, or the first entry's reading error.
[[nodiscard]] std::expected<std::vector<Brand>, std::string> read_brand_list(std::string_view text);
// The built-in entry whose key equals `key` byte for byte.
[[nodiscard]] std::optional<Brand> find_brand(std::string_view key);

// One answer of the fetch operation.
struct FetchedPage {
  std::uint16_t status = 0;
  std::string content_type;  // empty when absent or not printable ASCII
  std::string body;          // at most the asked number of bytes
};
// (url, most bytes) → the answer, or the failure's text.
using LogoFetch =
    std::function<std::expected<FetchedPage, std::string>(const std::string&, std::size_t)>;

inline constexpr std::string_view kLogoUserAgent = "Mozilla/5.0 (compatible; Vantry)";
inline constexpr std::size_t kMaxLogoBrands = 12;
inline constexpr std::size_t kHomePageBytes = 1'500'000;
inline constexpr std::size_t kIconBytes = 300'000;  // largest icon accepted
inline constexpr std::size_t kMaxIconFetches = 6;
inline constexpr std::int64_t kLogoRetryDays = 30;

// --- List steps ---------------------------------------------------------------------------

// The requested keys, in request order, without a stored image and never tried, tried on a day
// that does not read, or tried 30 days ago or earlier.
[[nodiscard]] std::vector<std::string> logo_keys_due(
    const std::vector<std::string>& keys, const std::map<std::string, std::string>& images,
    const std::map<std::string, std::string>& tried, fin_core::Day today);
// The sorted keys that name a built-in brand with a domain, at most 12.
[[nodiscard]] std::vector<Brand> brand_domains(std::vector<std::string> keys);

struct IconLink {
  std::int64_t score = 0;
  std::string address;
};
// The icon links of a home page's link tags, in page order.
[[nodiscard]] std::vector<IconLink> icon_links(std::string_view page, std::string_view domain);
// Highest score first; equal scores keep page order.
void order_icon_candidates(std::vector<IconLink>& links);
[[nodiscard]] std::vector<std::string> icon_addresses(std::vector<IconLink> links);

// "image/png" ... "image/svg+xml", or none when the body is not an image this program shows.
[[nodiscard]] std::optional<std::string_view> image_type(std::string_view body,
                                                         std::string_view content_type);
[[nodiscard]] std::string base64(std::string_view bytes);

// The first address (of at most six tried) that answers 200 with an image of 1 to 300,000
// bytes, as a data address.
[[nodiscard]] std::optional<std::string> first_usable_logo(
    const std::vector<std::string>& addresses, const LogoFetch& fetch);
// One brand's logo: the icons its home page links, then the two usual addresses.
[[nodiscard]] std::optional<std::string> find_company_logo(const LogoFetch& fetch,
                                                           const Brand& brand);
// The logos found, in brand order; a brand without one is left out. Never fails.
[[nodiscard]] std::vector<LogoImage> fetch_company_logos(const LogoFetch& fetch,
                                                         const std::vector<Brand>& brands);
inline std::vector<LogoImage> fetched_logos(const std::vector<Brand>& brands,
                                            const LogoFetch& fetch) {
  return fetch_company_logos(fetch, brands);
}

// Stored images as LogoImage records, in byte order of their keys.
[[nodiscard]] std::vector<LogoImage> logo_images(std::map<std::string, std::string> images);
// "[" the records "," separated "]".
[[nodiscard]] std::string logo_images_to_json(const std::vector<LogoImage>& logos);

namespace company_logos {
inline std::vector<LogoImage> fetch_logos(const LogoFetch& fetch,
                                          const std::vector<Brand>& brands) {
  return fetch_company_logos(fetch, brands);
}
}  // namespace company_logos

}  // namespace fin_app
