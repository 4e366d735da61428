/*
 * Lists scanners and turns a scan into filed documents. Both commands reach the hardware through
 * the ScannerAccess held in the app's managed states, so it must be registered before either runs.
 * A scan goes from the scanner to page bytes in memory, and from there into the App under a single
 * lock.
 */
#include "desktop/commands/scanners.h"

#include <utility>

#include "desktop/commands/frame.h"
#include "fin_app/filing/filing_json.h"
#include "fin_json/value.h"
#include "fin_json/writer.h"
#include "fin_scanner/listing.h"
#include "fin_scanner/scanner_json.h"

namespace vantry_desktop_lib {

// Kept outside the unnamed namespace, beside ScanResult, so that argument-dependent lookup on the
// Tag can find it.
inline auto json_record(fin_json::Tag<ScanResult>) {
  using namespace fin_json::fields;
  using R = ScanResult;
  return fin_json::record<R>("ScanResult", required("filed", &R::filed),
                             required("pages", &R::pages), optional_held("stopped", &R::stopped));
}

namespace {

using fin_scanner::Scanner;
using fin_scanner::ScanOptions;

// The page waits this long for network scanners to answer.
constexpr std::uint64_t kDiscoveryTimeoutMs = 3000;

class SystemScanners final : public ScannerAccess {
 public:
  std::vector<Scanner> list(std::uint64_t timeout_ms) override {
    return fin_scanner::list_scanners(timeout_ms);
  }
  std::expected<fin_scanner::ScannedPages, fin_scanner::ScanError> scan(
      const Scanner& scanner, const ScanOptions& options) override {
    return fin_scanner::scan(scanner, options);
  }
};

ScannerAccess& scanners_of(AppHandle& app) {
  // Looked up on each call, so a missing registration shows when a command runs, not at start-up.
  ScannerAccess* access = app.states().get<ScannerAccess>();
  if (access == nullptr) {
    throw frame::StateNotManaged("state() called before manage() for ScannerAccess");
  }
  return *access;
}

std::vector<Scanner> list_scanners(AppHandle& app) {
  return scanners_of(app).list(kDiscoveryTimeoutMs);
}

// The scanner works without the App lock; the filing, its log entries and the remembered scanner
// then change together under one hold. Neither the log nor the remembered scanner can change the
// reply.
std::expected<ScanResult, std::string> scan_with_scanner(AppHandle& app, Scanner scanner,
                                                         ScanOptions options, std::string stamp) {
  auto scanned = scanners_of(app).scan(scanner, options);
  // A failed scan leaves here before the App is touched, so nothing is filed, logged or
  // remembered.
  if (!scanned) return std::unexpected(scanned.error().text());
  std::vector<std::vector<std::uint8_t>> pages;
  pages.reserve(scanned->pages.size());
  for (std::string& page : scanned->pages) {
    pages.emplace_back(page.begin(), page.end());
    // The swap gives up the page's memory at once, where clear() could keep its capacity. A long
    // feeder run therefore never holds two full copies of its pages.
    std::string().swap(page);
  }
  return frame::with_app(app, [&](fin_app::App& a) -> std::expected<ScanResult, std::string> {
    auto filed = a.file_scanned_pages(pages, stamp);
    // The early return also skips the log entry and the remembered scanner, so a refused filing
    // leaves the earlier choice in place.
    if (!filed) return std::unexpected(std::move(filed).error());
    a.log_filings("Scanner", *filed, {});
    (void)a.save_scanner_choice(remembered_scanner(scanner, options));
    // A run that stopped early is still a success: three pages and then a jam reply with pages 3
    // and the reason in stopped.
    return ScanResult{std::move(*filed), pages.size(), std::move(scanned->stopped)};
  });
}

}  // namespace

std::shared_ptr<ScannerAccess> system_scanners() {
  return std::make_shared<SystemScanners>();
}

std::string remembered_scanner(const Scanner& scanner, const ScanOptions& options) {
  // Going through Value objects, not the records' own writers, is what sorts the keys: the options
  // come out as color, dpi, duplex, source.
  fin_json::Value::Object remembered;
  remembered.emplace("options", fin_json::json_to_value(options));
  remembered.emplace("scanner", fin_json::json_to_value(scanner));
  return fin_json::json_to_text(fin_json::Value(std::move(remembered)));
}

void add_scanner_commands(CommandHandlers& handlers) {
  handlers.add("list_scanners", frame::locked_body_command<&list_scanners>());
  // The names follow the order of the parameters after the AppHandle.
  handlers.add("scan_with_scanner",
               frame::locked_body_command<&scan_with_scanner, "scanner", "options", "stamp">());
}

}  // namespace vantry_desktop_lib
