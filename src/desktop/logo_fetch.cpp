/*
 * Turns one logo request into a single send on the client and the reply into a page. A fault of
 * the send comes back as the client's own text, but any status that arrives makes a page, so
 * callers must look at the status themselves. The wrapper keeps a reference to the client and a
 * copy of the limits.
 */
#include "desktop/logo_fetch.h"

#include <algorithm>
#include <utility>

namespace vantry_desktop_lib::logos {
namespace {

// Tab needs its own test because it lies below 0x20. An empty value passes.
bool printable_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

}  // namespace

std::expected<fin_app::FetchedPage, std::string> fetch_logo_page(http::Client& client,
                                                                 const std::string& url,
                                                                 std::size_t most_bytes,
                                                                 FetchLimits limits) {
  http::Request request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(fin_app::kLogoUserAgent)}};
  request.time_limit = limits.time_limit;
  request.connect_limit = limits.connect_limit;
  request.reply_limit = most_bytes;
  request.over_limit = http::OverLimit::cut;
  request.max_redirects = kLogoRedirects;
  request.redirect_https_only = true;
  auto reply = client.send(request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  fin_app::FetchedPage page;
  page.status = reply->status;
  if (const auto type = reply->header("Content-Type"); type && printable_ascii(*type)) {
    page.content_type = std::string(*type);
  }
  page.body = std::move(reply->body);
  return page;
}

fin_app::LogoFetch logo_fetch(http::Client& client, FetchLimits limits) {
  return [&client, limits](const std::string& url, std::size_t most_bytes) {
    return fetch_logo_page(client, url, most_bytes, limits);
  };
}

}  // namespace vantry_desktop_lib::logos
