#pragma once

// Network scanners that announce eSCL over multicast DNS ("_uscan._tcp.local." for plain HTTP,
// "_uscans._tcp.local." for HTTPS): browsed for a fixed time, the announcements of one device
// merged, each device turned into a Scanner whose id is "escl:" and its base URL.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_scanner/mdns.h"
#include "fin_scanner/scanner.h"

namespace fin_scanner::discover {

inline constexpr std::string_view kHttpType = "_uscan._tcp.local.";
inline constexpr std::string_view kHttpsType = "_uscans._tcp.local.";

// One resolved service as discovery reads it.
struct FoundService {
  std::string instance;
  std::string host;  // the smallest IPv4 address in dotted decimal, else the host name
  std::uint16_t port = 0;
  bool tls = false;  // found as "_uscans._tcp.local."
  std::optional<std::string> rs;
  std::optional<std::string> ty;
  std::optional<std::string> uuid;
  std::optional<std::string> is;
  std::optional<std::string> duplex;

  friend bool operator==(const FoundService&, const FoundService&) = default;
};

// The first property whose key equals `key` ignoring ASCII case; "" for one without a value or
// whose value is not valid UTF-8; none when there is no such property.
[[nodiscard]] std::optional<std::string> txt_value(const std::vector<mdns::TxtProperty>& txt,
                                                   std::string_view key);
// The first label of the full name, "\." and "\\" read as the second character, with a trailing
// "." and the type removed.
[[nodiscard]] std::string instance_name(std::string_view full_name, std::string_view type);
// None when the service has no IPv4 address and its host name is no valid DNS name (labels of
// 1 to 63 letters, digits and inner hyphens, 253 characters at most): the name would go into
// the scanner's address as it stands.
[[nodiscard]] std::optional<FoundService> read_service(const mdns::ResolvedService& service,
                                                       std::string_view type);

// One scanner per device, in byte order of the devices' keys (the lower-cased uuid, else host
// "|" instance): a device found over HTTP keeps that service; otherwise the last one found.
[[nodiscard]] std::vector<Scanner> scanners_of(const std::vector<FoundService>& found);
[[nodiscard]] std::string base_url(const FoundService& service);

using BrowserStart =
    std::function<std::expected<std::unique_ptr<mdns::MdnsBrowser>, std::string>()>;

// Browses both types for the timeout on our own querier; never fails (no querier, no scanners).
[[nodiscard]] std::vector<Scanner> discover(std::uint64_t timeout_ms);
// The same steps on the browser that `start` gives.
[[nodiscard]] std::vector<Scanner> discover(std::uint64_t timeout_ms, const BrowserStart& start);

}  // namespace fin_scanner::discover
