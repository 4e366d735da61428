#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The fixed table of every command the page may send, with the kind of handler that answers it.
// Handlers are registered against these names (see dispatch.h); the table itself never changes
// while the program runs.
namespace vantry_desktop_lib {

enum class CommandKind : std::uint8_t {
  sync_first_half,   // synchronous wrappers of the books, budgets, plan and calculator pages
  sync_second_half,  // the other synchronous wrappers
  async,             // started as a task; answers later from the runtime
  inline_handler,    // carried by the dispatcher itself
};

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
};

inline constexpr std::size_t command_count = 327;
inline constexpr std::size_t shortest_command_name = 3;
inline constexpr std::size_t longest_command_name = 25;

// Every entry, grouped by name length (shortest first) and in byte order within a length.
[[nodiscard]] std::span<const CommandEntry, command_count> command_table();

// The entry's position in command_table(); none for a name outside 3 to 25 bytes or not in the
// table. Exact bytes only: no case folding, no trimming. Allocates nothing.
[[nodiscard]] std::optional<std::size_t> command_index(std::string_view name);

}  // namespace vantry_desktop_lib
