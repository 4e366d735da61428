/*
 * Holds the table of command handlers and carries each message from the entry to its handler. The
 * entry logs the name, offers it to the use counter and then dispatches, so unknown names are
 * logged and counted too. Handlers sit at their name's index in the command table, which makes a
 * lookup one index search and a null check.
 */
#include "desktop/commands/dispatch.h"

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "fin_core/fatal.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {
namespace {

// Shared by the whole program, and atomic so that it can be swapped while commands run on other
// threads.
std::atomic<CommandUseCounter> use_counter{nullptr};

}  // namespace

void CommandHandlers::add(std::string_view name, CommandHandler handler) {
  const auto index = command_index(name);
  if (!index) fin_core::fatal(fmt::format("no command is named {}", name));
  if (handler.run == nullptr) fin_core::fatal(fmt::format("empty handler for command {}", name));
  if (handlers_[*index].run != nullptr) {
    fin_core::fatal(fmt::format("command {} has two handlers", name));
  }
  // The table decides whether a command is asynchronous; a handler that disagrees is refused at
  // set-up, before any message reaches it.
  const bool is_async = command_table()[*index].kind == CommandKind::async;
  if (handler.spawns_task != is_async) {
    fin_core::fatal(fmt::format("command {} is registered with the wrong kind of handler", name));
  }
  handlers_[*index] = handler;
}

const CommandHandler* CommandHandlers::find(std::string_view name) const {
  const auto index = command_index(name);
  if (!index || handlers_[*index].run == nullptr) return nullptr;
  // Points into this object's own array, so it is valid only while the CommandHandlers lives.
  return &handlers_[*index];
}

void count_command_use(std::string_view name) {
  // Loaded once into a local, so a removal between the check and the call cannot lead to a call
  // through null.
  if (CommandUseCounter counter = use_counter.load(std::memory_order_acquire)) counter(name);
}

void set_command_use_counter(CommandUseCounter counter) {
  use_counter.store(counter, std::memory_order_release);
}

bool invoke_entry_logged(const CommandHandlers& handlers, AppHandle& app, CommandMessage message) {
  // The page's own log lines come through client_log; naming each of them would double the log.
  if (message.name != "client_log" && fin_log::enabled(fin_log::Level::info)) {
    fin_log::info("cmd", message.name);
  }
  // Must come before the message is moved away, as the name goes with it.
  count_command_use(message.name);
  return invoke_handler(handlers, app, std::move(message));
}

bool invoke_handler(const CommandHandlers& handlers, AppHandle& app, CommandMessage message) {
  const CommandHandler* handler = handlers.find(message.name);
  if (handler == nullptr) {
    invoke_not_handled(std::move(message));
    return false;
  }
  handler->run(app, std::move(message));
  return true;
}

// The message, and with it the unanswered resolver, ends here.
void invoke_not_handled(CommandMessage /*message*/) {}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

}  // namespace vantry_desktop_lib
