/*
 * Builds the fixed error texts that the handler templates answer with, finds the registered App
 * for command bodies, and records faults. The text builders only format.
 */
#include "desktop/commands/frame.h"

#include <fmt/format.h>

#include "fin_log/log.h"

namespace vantry_desktop_lib::frame {

// Takes the key before the command, while the next two take the command first; all are string
// views, so a swap would still compile. The texts nest: a missing "bytes" gives "invalid args
// `bytes` for command `csv_preview`: command csv_preview missing required key bytes".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      field, command);
}

std::string json_error_text(std::string_view message) {
  return fmt::format("JSON error: {}", message);
}

fin_app::SharedApp& managed_app(AppHandle& app) {
  fin_app::SharedApp* shared = app.states().get<fin_app::SharedApp>();
  if (shared == nullptr) {
    throw StateNotManaged("state() called before manage() for fin_app::SharedApp");
  }
  return *shared;
}

std::string fault_text(std::string_view command) {
  return fmt::format("The command {} stopped on an internal error.", command);
}

void log_fault(std::string_view command) noexcept {
  // Formatting can throw as well as logging, and an exception leaving this noexcept function would
  // end the program.
  try {
    fin_log::error("vantry_desktop_lib",
                   fmt::format("command {} stopped on an internal error", command));
  } catch (...) {
    // Logging never fails the caller.
  }
}

}  // namespace vantry_desktop_lib::frame
