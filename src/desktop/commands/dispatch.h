#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "desktop/commands/app_handle.h"
#include "desktop/commands/command_message.h"
#include "desktop/commands/command_table.h"

// The way into the native side: the entry every command message passes through, and the
// dispatcher that routes it by its exact name to the handler registered for it.
namespace vantry_desktop_lib {

// What a handler tells a person about itself (vantry-cmd --list): how it answers, and the page
// arguments it reads, in order, each with the JSON type its reader takes ("string", "integer",
// "number", "boolean", "object", "any", "bytes" for a file's bytes as a list of byte values, a
// list as its element's type and "[]"). The frame's registration functions fill it in from the
// readers they build.
enum class HandlerForm : std::uint8_t { synchronous, asynchronous, snapshot };

struct ArgumentKey {
  std::string_view key;
  std::string_view json_type;
  bool optional = false;  // may be left out (or be null)
};

struct HandlerSignature {
  HandlerForm form = HandlerForm::synchronous;
  std::span<const ArgumentKey> arguments;
};

// A handler takes the message by value and answers its resolver exactly once: before it
// returns (synchronous and inline handlers), or later from a task it spawned (asynchronous
// ones, which return at once).
struct CommandHandler {
  void (*run)(AppHandle& app, CommandMessage message) = nullptr;
  bool spawns_task = false;
  const HandlerSignature* signature = nullptr;  // none for a handler that does not say
};

// The handlers of the program, one per name of the command table at most, registered at set-up
// and fixed from then on. A name of the table without a handler is answered like an unknown
// name.
class CommandHandlers {
 public:
  // A name that is not in the command table, a second handler for a name, or a handler whose
  // form (task or not) differs from the table's kind is a programming fault and ends the
  // program.
  void add(std::string_view name, CommandHandler handler);

  // The handler of the name; null when the name is unknown or has none. Allocates nothing.
  [[nodiscard]] const CommandHandler* find(std::string_view name) const;

 private:
  std::array<CommandHandler, command_count> handlers_{};
};

// Offers one command name to the usage counters. Until the counters are installed (set-up opens
// the usage file) a name changes nothing; names the counters do not map are theirs to ignore.
void count_command_use(std::string_view name);
using CommandUseCounter = void (*)(std::string_view name);
// Installs the counter behind count_command_use; null removes it.
void set_command_use_counter(CommandUseCounter counter);

// The entry: one Info record with target "cmd" naming the command (never for "client_log"),
// the name offered to the usage counters, then the dispatcher. True when a handler took the
// message; every outcome of a handled command reaches the sender through the resolver.
bool invoke_entry_logged(const CommandHandlers& handlers, AppHandle& app, CommandMessage message);

// The dispatcher: hands the message to the handler of its exact name and answers true, or
// drops it through invoke_not_handled and answers false.
bool invoke_handler(const CommandHandlers& handlers, AppHandle& app, CommandMessage message);

// Drops a message that no handler takes: its resolver goes unanswered (its sink hears
// "dropped") and the sender rejects the call with command_not_found_text.
void invoke_not_handled(CommandMessage message);

// "Command {} not found", the sender's rejection of an unhandled name.
[[nodiscard]] std::string command_not_found_text(std::string_view name);

}  // namespace vantry_desktop_lib
