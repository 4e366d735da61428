#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The backup page: the database backups' overview, settings, folder and picker, a backup now,
// and the readable JSON backup's export and restore.
void add_backup_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
