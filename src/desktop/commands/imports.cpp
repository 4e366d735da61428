#include "desktop/commands/imports.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "desktop/commands/frame.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/filing_json.h"

namespace vantry_desktop_lib {
namespace {

// On the blocking pool: a large file is read and imported with the App held for the whole
// import, so nothing sees half of it.
std::expected<fin_app::ImportSummary, std::string> import_statement(AppHandle& app,
                                                                    std::vector<std::uint8_t> bytes,
                                                                    std::string account,
                                                                    std::string kind) {
  return frame::with_app(app,
                         [&](fin_app::App& a) { return a.import_statement(bytes, account, kind); });
}

}  // namespace

void add_import_commands(CommandHandlers& handlers) {
  handlers.add("import_statement",
               frame::locked_body_command<&import_statement, "bytes", "account", "kind">());
}

}  // namespace vantry_desktop_lib
