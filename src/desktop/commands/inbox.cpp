/*
 * Turns added files, camera scans and the Inbox folder into filed documents through three
 * commands. Each body works under one hold of the App, and the two that receive bytes also log
 * what was filed, with a word for where it came from. All three are registered to run on the
 * blocking pool, since filing can take long.
 */
#include "desktop/commands/inbox.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/commands/frame.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/filing_json.h"
#include "fin_app/filing/inbox.h"
#include "fin_app/filing/inbox_json.h"

namespace vantry_desktop_lib {
namespace {

using Filed = std::expected<std::vector<fin_app::FiledDocument>, std::string>;

// The log is written only after the filing succeeded, under the same hold of the App; whether
// it could be written never changes the reply.
Filed file_document(AppHandle& app, std::string name, std::vector<std::uint8_t> bytes) {
  return frame::with_app(app, [&](fin_app::App& a) -> Filed {
    auto filed = a.file_documents(name, bytes);
    if (filed) a.log_filings("Added", *filed, {});
    return filed;
  });
}

// Each element of pages is one page's bytes; the pages are filed together in a single call.
Filed file_scan(AppHandle& app, std::vector<std::vector<std::uint8_t>> pages, std::string stamp) {
  return frame::with_app(app, [&](fin_app::App& a) -> Filed {
    auto filed = a.file_scanned_pages(pages, stamp);
    if (filed) a.log_filings("Camera", *filed, {});
    return filed;
  });
}

// The optional lets the scan succeed without a result, which is no error.
std::expected<std::optional<fin_app::InboxScanResult>, std::string> scan_inbox(AppHandle& app) {
  return frame::with_app(app, [](fin_app::App& a) { return a.scan_inbox(); });
}

}  // namespace

void add_inbox_commands(CommandHandlers& handlers) {
  handlers.add("file_document", frame::locked_body_command<&file_document, "name", "bytes">());
  handlers.add("file_scan", frame::locked_body_command<&file_scan, "pages", "stamp">());
  handlers.add("scan_inbox", frame::locked_body_command<&scan_inbox>());
}

}  // namespace vantry_desktop_lib
