#include "desktop/commands/registry.h"

#include "desktop/commands/app_info.h"

namespace vantry_desktop_lib {

CommandHandlers program_command_handlers() {
  CommandHandlers handlers;
  handlers.add("app_info", CommandHandler{&app_info});
  return handlers;
}

}  // namespace vantry_desktop_lib
