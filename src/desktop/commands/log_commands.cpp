#include "desktop/commands/log_commands.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/commands/frame.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {

namespace {

constexpr std::uint64_t kMostTailLines = 2'000;

// Never an error of its own: a log that was never started tails as the empty text.
std::string log_tail(std::uint64_t lines) {
  return fin_log::log_tail(std::clamp<std::uint64_t>(lines, 1, kMostTailLines));
}

std::optional<std::string> log_folder() {
  auto folder = fin_log::log_folder();
  if (!folder) return std::nullopt;
  return folder->string();
}

}  // namespace

void add_log_commands(CommandHandlers& handlers) {
  using frame::plain_command;

  // The entry writes no "cmd" record for this one: each page line would be logged twice.
  handlers.add("client_log", plain_command<&fin_log::client_log, "level", "source", "message">());
  handlers.add("log_folder", plain_command<&log_folder>());
  handlers.add("log_tail", plain_command<&log_tail, "lines">());
}

}  // namespace vantry_desktop_lib
