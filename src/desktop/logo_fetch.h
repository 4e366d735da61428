#pragma once

// The page fetcher of the company logos over the program's HTTP client: one GET that sends the
// logo user agent, follows at most four redirects and only to https addresses (icon addresses come
// from the companies' own pages, which this program does not vouch for), and keeps at most the
// asked number of body bytes. Statuses come back as they are, 404 included.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "desktop/http.h"
#include "fin_app/home/logos.h"

namespace vantry_desktop_lib::logos {

inline constexpr long kLogoRedirects = 4;

// What the download gives each request.
struct FetchLimits {
  std::chrono::milliseconds time_limit{8'000};
  std::chrono::milliseconds connect_limit{5'000};
};

// The status, the Content-Type value when it is all visible ASCII 0x20-0x7E and tabs (else
// empty) and the body cut at `most_bytes`; or the client's text for a network or protocol fault.
[[nodiscard]] std::expected<fin_app::FetchedPage, std::string> fetch_logo_page(
    http::Client& client, const std::string& url, std::size_t most_bytes, FetchLimits limits = {});

// fetch_logo_page over `client` as the logo finder's fetch operation; `client` must outlive it.
[[nodiscard]] fin_app::LogoFetch logo_fetch(http::Client& client, FetchLimits limits = {});

}  // namespace vantry_desktop_lib::logos
