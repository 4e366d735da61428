#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The commands of the document vault, and of matching receipts and bills with their payments.
void add_vault_commands(CommandHandlers& handlers);

// The name an exported document is written under in the Exports folder: "vault-{id}-" and the
// document's name with every character other than a letter, digit, space, "-", "." or "_" made
// "_" and its leading dots dropped.
[[nodiscard]] std::string vault_export_file_name(std::int64_t id, std::string_view name);

}  // namespace vantry_desktop_lib
