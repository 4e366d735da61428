#pragma once

// The records every scanning path shares: the scanner the user picks, what they asked for, the
// pages a scan returns and why a scan returned none, with the texts the user sees.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fin_scanner {

struct Scanner {
  // "wia:" + device id, or "escl:" + the scanner's base URL; the prefix decides the route.
  std::string id;
  std::string name;
  std::string connection;  // "This computer" or "Network"
  bool feeder = false;
  bool duplex = false;
  bool glass = false;

  friend bool operator==(const Scanner&, const Scanner&) = default;
};

enum class Source { auto_, feeder, glass };

struct ScanOptions {
  Source source = Source::auto_;
  bool duplex = false;
  bool color = false;
  std::uint32_t dpi = 300;  // as the page sent it; each path clamps it to 150..600
};

struct ScannedPages {
  std::vector<std::string> pages;  // one whole image file (or PDF) per page, in scan order
  // The user text of what ended a feeder run early after at least one page.
  std::optional<std::string> stopped;
};

struct ScanError {
  enum class Kind { Offline, Busy, NoPaper, Jam, CoverOpen, UnknownScanner, Other };

  Kind kind = Kind::Other;
  std::string detail;  // only for Other

  [[nodiscard]] static ScanError other(std::string detail) {
    return {Kind::Other, std::move(detail)};
  }
  // What the user sees.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const ScanError&, const ScanError&) = default;
};

}  // namespace fin_scanner
