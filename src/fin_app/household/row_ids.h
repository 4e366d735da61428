#pragma once

// Row identities: the ids of the household's list rows and of the savings goals. Other records
// point at rows by id and saved plans store their changes row by row, and a person's id is also
// the owner id of accounts, lines and split parts, so ids must be usable and stay stable.
// Household::assign_row_ids is declared with the household (household.h).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fin_app {

struct Goal;

namespace household {

// A new row id: 6 bytes from the system's random source as 12 lower-case hex digits. A random
// source that fails ends the program ("system randomness").
[[nodiscard]] std::string new_row_id();

// Fills the bytes from the random source; false when it fails. Tests put a failing one in place;
// returns the previous source.
using RandomSource = bool (*)(std::span<std::uint8_t> bytes);
RandomSource set_random_source(RandomSource source);

// A person id that can stand as an owner: its trimmed form is a person owner id (1 to 64 of
// A-Z a-z 0-9 - _, and not "joint" in any case).
[[nodiscard]] bool is_usable_person_id(std::string_view id);

}  // namespace household

// The list rule over the goals; true when any id was set or replaced.
bool assign_goal_ids(std::vector<Goal>& goals);

}  // namespace fin_app
