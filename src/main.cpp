// The vantry executable: the window program, or with "--mcp" the MCP server without a window.
// Its commands go through the one command entry; its set-up opens the books.

#include <utility>

#include "desktop/app_main.h"
#include "desktop/commands/dispatch.h"
#include "desktop/commands/registry.h"
#include "desktop/config.h"
#include "desktop/db_key_store.h"
#include "desktop/keychain.h"
#include "desktop/program_handle.h"
#include "desktop/setup.h"
#include "desktop/shell.h"

#ifdef VANTRY_WINDOW_UBSAN_SUPPRESSIONS
// Read by the sanitizer runtime before main; UBSAN_OPTIONS given at run time comes after it.
extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "suppressions=" VANTRY_WINDOW_UBSAN_SUPPRESSIONS;
}
#endif

int main(int argc, char** argv) {
  using namespace vantry_desktop_lib;
  // Outlives the window program: the page's commands reach it until the event loop has ended.
  ProgramHandle app_handle;
  const CommandHandlers handlers = program_command_handlers();

  WindowOptions options;
  options.setup = [&app_handle](Shell& shell) {
    app_handle.attach_shell(&shell);
    KeychainDbKeyStore keys(system_keychain());
    return setup_app(app_handle, shell, data_dir_for_platform(kPlatform, kIdentifier), keys);
  };
  options.commands = [handlers, &app_handle](CommandMessage m) {
    invoke_entry_logged(handlers, app_handle, std::move(m));
  };
  // Every call in flight is answered before the window's services go.
  options.finish_work = [&app_handle] { app_handle.finish_work(); };
  return app_main(argc, argv, std::move(options));
}
