#pragma once

// The fetch operation of the company logos over the program's HTTP client: a GET that sends
// the logo user agent, follows at most four redirects and only to https addresses, and keeps at
// most the asked number of body bytes.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "desktop/http.h"
#include "fin_app/logos.h"

namespace vantry_desktop_lib::logos {

inline constexpr long kLogoRedirects = 4;

struct FetchLimits {
  std::chrono::milliseconds time_limit{20'000};
  std::chrono::milliseconds connect_limit{5'000};
};

// The status, the Content-Type value when it is all printable ASCII (tab allowed, else empty)
// and at most `most_bytes` of the body; or the client's text for a network or protocol fault.
[[nodiscard]] std::expected<fin_app::FetchedPage, std::string> fetch_url_limited(
    http::Client& client, const std::string& url, std::size_t most_bytes, FetchLimits limits = {});

// fetch_url_limited over `client`, which must outlive the operation.
[[nodiscard]] fin_app::LogoFetch logo_fetch(http::Client& client, FetchLimits limits = {});

}  // namespace vantry_desktop_lib::logos
