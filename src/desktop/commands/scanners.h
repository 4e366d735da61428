#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/commands/dispatch.h"
#include "fin_app/filing/filing.h"
#include "fin_scanner/scanner.h"

namespace vantry_desktop_lib {

// How the scanner commands reach scanners. Set-up registers the real listing and dispatch as a
// managed state; tests register their own.
class ScannerAccess {
 public:
  virtual ~ScannerAccess() = default;
  [[nodiscard]] virtual std::vector<fin_scanner::Scanner> list(std::uint64_t timeout_ms) = 0;
  [[nodiscard]] virtual std::expected<fin_scanner::ScannedPages, fin_scanner::ScanError> scan(
      const fin_scanner::Scanner& scanner, const fin_scanner::ScanOptions& options) = 0;
};

// fin_scanner::list_scanners and fin_scanner::scan.
[[nodiscard]] std::shared_ptr<ScannerAccess> system_scanners();

// The reply of a scan: the documents filed from it, how many pages the scanner gave, and why a
// feeder run stopped early.
struct ScanResult {
  std::vector<fin_app::FiledDocument> filed;
  std::uint64_t pages = 0;
  std::optional<std::string> stopped;
};

// The remembered scanner: {"options": ..., "scanner": ...} as compact JSON, every object's keys
// in byte order.
[[nodiscard]] std::string remembered_scanner(const fin_scanner::Scanner& scanner,
                                             const fin_scanner::ScanOptions& options);

// list_scanners and scan_with_scanner.
void add_scanner_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
