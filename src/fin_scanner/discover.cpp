/*
 * Finds network scanners from multicast DNS announcements. discover() browses the HTTP and the
 * HTTPS type, polls both receivers until a deadline and hands each resolved service to
 * read_service(), which settles the host and the TXT values. scanners_of() then merges what shares
 * a key, and each device left becomes a Scanner whose id ends in its base_url(). Browsing comes
 * first, stopping and shutdown last, and the merge works on services held apart from the
 * receivers.
 */
#include "fin_scanner/discover.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <utility>
#include <variant>

#include "fin_core/text.h"

namespace fin_scanner::discover {
namespace {

using fin_core::text::ascii_lowercase;

std::string dotted(const mdns::Ipv4& a) {
  return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
}

std::string without_trailing_dots(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return std::string(text);
}

// Sources come from the lower-cased "is" text: "Platen,ADF" gives feeder and glass, "adf" the
// feeder alone. With no "is" text the glass is assumed, so such a scanner still has a source.
Scanner scanner_of(const FoundService& s) {
  const std::string sources = fin_core::text::to_lower(s.is.value_or(""));
  Scanner scanner;
  scanner.id = "escl:" + base_url(s);
  // A "ty" of blanks alone gives way to the instance name; any other is kept untrimmed.
  scanner.name = s.ty && !fin_core::text::trim(*s.ty).empty() ? *s.ty : s.instance;
  scanner.connection = "Network";
  scanner.feeder = sources.contains("adf") || sources.contains("feeder");
  scanner.duplex = scanner.feeder && (s.duplex == "T" || s.duplex == "t");
  scanner.glass = sources.empty() || sources.contains("platen");
  return scanner;
}

}  // namespace

std::optional<std::string> txt_value(const std::vector<mdns::TxtProperty>& txt,
                                     std::string_view key) {
  const std::string wanted = ascii_lowercase(key);
  for (const mdns::TxtProperty& p : txt) {
    if (ascii_lowercase(p.key) != wanted) continue;
    // A key without usable text gives "" and not none: for "rs" that means a base URL without a
    // path, where none would mean "eSCL".
    if (!p.value || !fin_core::text::is_valid_utf8(*p.value)) return std::string();
    return *p.value;
  }
  return std::nullopt;
}

std::string instance_name(std::string_view full_name, std::string_view type) {
  std::string label;
  for (std::size_t i = 0; i < full_name.size(); ++i) {
    const char c = full_name[i];
    if (c == '\\' && i + 1 < full_name.size() &&
        (full_name[i + 1] == '.' || full_name[i + 1] == '\\')) {
      label += full_name[++i];
    } else if (c == '.') {
      break;
    } else {
      label += c;
    }
  }
  // The label may hold the type in escaped form: "Foo\._uscan\._tcp\.local\." reads as
  // "Foo._uscan._tcp.local." after unescaping and is cut to "Foo" here.
  const std::string ending = "." + std::string(type);
  if (label.ends_with(ending)) label.resize(label.size() - ending.size());
  return label;
}

bool valid_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    // With no dot left the label runs to the end. "a." moves start to 2, the size, so the empty
    // last label is still looked at and refused.
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (const char c : label) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    start = dot + 1;
  }
  return true;
}

std::optional<FoundService> read_service(const mdns::ResolvedService& service,
                                         std::string_view type) {
  FoundService found;
  if (!service.ipv4.empty()) {
    found.host = dotted(*std::ranges::min_element(service.ipv4));
  } else {
    found.host = without_trailing_dots(service.host_name);
    if (!valid_dns_name(found.host)) return std::nullopt;
  }
  found.instance = instance_name(service.full_name, type);
  found.tls = type == kHttpsType;
  found.port = service.port;
  found.rs = txt_value(service.txt, "rs");
  found.ty = txt_value(service.txt, "ty");
  found.uuid = txt_value(service.txt, "uuid");
  found.is = txt_value(service.txt, "is");
  found.duplex = txt_value(service.txt, "duplex");
  return found;
}

std::vector<Scanner> scanners_of(const std::vector<FoundService>& found) {
  std::map<std::string, const FoundService*> devices;
  for (const FoundService& s : found) {
    std::string key = s.uuid ? fin_core::text::to_lower(*s.uuid) : s.host + "|" + s.instance;
    // The map points into `found`, which must stay unchanged until the scanners are built.
    const auto [it, added] = devices.try_emplace(std::move(key), &s);
    // Plain HTTP is kept once found; of HTTPS announcements the latest stands.
    if (!added && it->second->tls) it->second = &s;
  }
  std::vector<Scanner> scanners;
  scanners.reserve(devices.size());
  for (const auto& [key, service] : devices) scanners.push_back(scanner_of(*service));
  return scanners;
}

std::string base_url(const FoundService& s) {
  std::string url = s.tls ? "https://" : "http://";
  url += s.host.contains(':') ? "[" + s.host + "]" : s.host;
  // 443 is left out over HTTPS but written over plain HTTP, and the reverse for 80.
  if (s.port != (s.tls ? 443 : 80)) url += fmt::format(":{}", s.port);
  std::string_view path = s.rs ? std::string_view(*s.rs) : std::string_view("eSCL");
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (!path.empty()) {
    url += '/';
    url += path;
  }
  return url;
}

std::vector<Scanner> discover(std::uint64_t timeout_ms) {
  return discover(timeout_ms, [] { return mdns::start_querier(); });
}

std::vector<Scanner> discover(std::uint64_t timeout_ms, const BrowserStart& start) {
  using Clock = std::chrono::steady_clock;
  auto browser = start();
  if (!browser || !*browser) return {};
  mdns::MdnsBrowser& daemon = **browser;

  std::vector<std::pair<std::string_view, std::shared_ptr<mdns::Receiver>>> browsed;
  for (const std::string_view type : {kHttpType, kHttpsType}) {
    // A type that fails to browse is skipped here and so is not stopped later either.
    if (auto receiver = daemon.browse(type); receiver && *receiver) {
      browsed.emplace_back(type, std::move(*receiver));
    }
  }

  // A timeout past what the clock can count waits as long as it can.
  const auto now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  // The smaller value is picked while still unsigned, so a huge timeout cannot turn negative as
  // milliseconds.
  const auto wait = std::chrono::milliseconds(
      std::min<std::uint64_t>(timeout_ms, static_cast<std::uint64_t>(room.count())));
  const auto deadline = now + wait;

  std::vector<FoundService> found;
  while (Clock::now() < deadline) {
    for (const auto& [type, receiver] : browsed) {
      // Empties the receiver on each pass; other events, and services without a usable host, are
      // dropped.
      while (auto event = receiver->try_recv()) {
        if (const auto* resolved = std::get_if<mdns::ServiceResolved>(&*event)) {
          if (auto service = read_service(resolved->service, type)) {
            found.push_back(std::move(*service));
          }
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  for (const auto& [type, receiver] : browsed) (void)daemon.stop_browse(type);
  (void)daemon.shutdown();
  return scanners_of(found);
}

}  // namespace fin_scanner::discover
