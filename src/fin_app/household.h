#pragma once

// The planning household as far as the ledger needs it: its people, whose ids are the owner ids
// of accounts, lines and split parts, and whose names the assistant keeps out of cloud prompts.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace fin_app {

// One adult of the household.
struct PersonRow {
  std::string id;    // owner ids are compared with it byte for byte; empty until first saved
  std::string name;  // trimmed for display; may be empty

  bool operator==(const PersonRow&) const = default;
};

struct Household {
  std::vector<PersonRow> people;  // the first is the primary person

  // The household used while none is saved: one person "You" with an empty id.
  [[nodiscard]] static Household example();
  // Reads the stored text of the setting "household"; the message says what is wrong.
  [[nodiscard]] static std::expected<Household, std::string> parse_stored(std::string_view text);

  bool operator==(const Household&) const = default;
};

}  // namespace fin_app
