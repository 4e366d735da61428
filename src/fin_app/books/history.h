#pragma once

// The history panel of one line: each recorded change as a sentence with its author's name,
// and whether it can still be taken back.

#include <cstdint>
#include <string>

namespace fin_app {

struct HistoryEntry {
  std::int64_t id = 0;  // the history row; what App::undo_history takes
  std::string at;       // local time as stored
  std::string what;
  std::string who;
  bool can_undo = false;

  bool operator==(const HistoryEntry&) const = default;
};

}  // namespace fin_app
