/*
 * Builds the sorted list of reachable scanners and sends one scan down the path its id names. Both
 * public functions have a short form that plugs in the real device code and a long form that holds
 * the logic and takes that code as callables. Listing keeps one network scanner per id, and scan
 * looks at nothing but the id's prefix to pick a route.
 */
#include "fin_scanner/listing.h"

#include <algorithm>
#include <string>
#include <utility>

#include "fin_core/text.h"
#include "fin_scanner/discover.h"
#include "fin_scanner/escl.h"
#include "fin_scanner/wia.h"

namespace fin_scanner {

std::vector<Scanner> list_scanners(std::uint64_t timeout_ms) {
  return list_scanners(timeout_ms, &wia_devices,
                       [](std::uint64_t t) { return discover::discover(t); });
}

std::vector<Scanner> list_scanners(std::uint64_t timeout_ms, const AttachedLister& attached,
                                   const Discoverer& discover) {
  std::vector<Scanner> list;
  if (auto devices = attached()) list = std::move(*devices);
  for (Scanner& found : discover(timeout_ms)) {
    // The list grows inside this loop, so a network scanner is compared with the attached ones and
    // with the network ones already added.
    const bool known =
        std::ranges::any_of(list, [&](const Scanner& s) { return s.id == found.id; });
    if (!known) list.push_back(std::move(found));
  }
  if (list.size() < 2) return list;
  std::vector<std::pair<std::string, Scanner>> keyed;
  keyed.reserve(list.size());
  for (Scanner& s : list) {
    std::string key = fin_core::text::to_lower(s.name);
    // The key is built first because this move takes the name out of s.
    keyed.emplace_back(std::move(key), std::move(s));
  }
  // std::string compares as unsigned bytes, so UTF-8 texts sort by code point.
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, Scanner>::first);
  list.clear();
  for (auto& [key, s] : keyed) list.push_back(std::move(s));
  return list;
}

std::expected<ScannedPages, ScanError> scan(const Scanner& scanner, const ScanOptions& options) {
  return scan(
      scanner, options,
      [](std::string_view base, const Scanner& s, const ScanOptions& o) {
        return escl::scan(base, s, o);
      },
      [](std::string_view device, const Scanner& s, const ScanOptions& o) {
        return wia_scan(device, s, o);
      });
}

std::expected<ScannedPages, ScanError> scan(const Scanner& scanner, const ScanOptions& options,
                                            const ScanRoute& escl, const ScanRoute& wia) {
  const std::string_view id = scanner.id;
  if (id.starts_with("escl:")) return escl(id.substr(5), scanner, options);
  // "wia:test:0" passes on "test:0", a view into scanner.id that must not outlive the scanner.
  if (id.starts_with("wia:")) return wia(id.substr(4), scanner, options);
  return std::unexpected(ScanError{ScanError::Kind::UnknownScanner, {}});
}

}  // namespace fin_scanner
