#include "fin_app/household/row_ids.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include "fin_app/plan/goals.h"
#include "fin_app/household/household.h"
#include "fin_core/fatal.h"
#include "fin_core/hex.h"
#include "fin_core/text.h"
#include "fin_db/owners.h"

namespace fin_app {

namespace household {
namespace {

bool system_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

RandomSource random_source = &system_random;

}  // namespace

RandomSource set_random_source(RandomSource source) {
  const RandomSource previous = random_source;
  random_source = source != nullptr ? source : &system_random;
  return previous;
}

std::string new_row_id() {
  std::array<std::uint8_t, 6> bytes{};
  if (!random_source(bytes)) fin_core::fatal("system randomness");
  std::string id;
  id.reserve(2 * bytes.size());
  fin_core::push_hex(bytes, id);
  return id;
}

bool is_usable_person_id(std::string_view id) {
  auto owner = fin_db::Owner::parse(id);
  return owner.has_value() && !owner->is_joint();
}

}  // namespace household

namespace {

// A row keeps an id that is not blank and not an earlier row's (byte for byte); any other row
// gets a new one. Either way its id joins those seen.
template <class Row>
bool assign_list_ids(std::vector<Row>& rows) {
  bool changed = false;
  std::set<std::string, std::less<>> seen;
  for (Row& row : rows) {
    if (fin_core::text::trim(row.id).empty() || seen.contains(row.id)) {
      row.id = household::new_row_id();
      changed = true;
    }
    seen.insert(row.id);
  }
  return changed;
}

}  // namespace

bool Household::assign_row_ids(Household& h, const Household* previous) {
  bool changed = assign_list_ids(h.streams);
  changed = assign_list_ids(h.events) || changed;
  changed = assign_list_ids(h.children) || changed;
  changed = assign_list_ids(h.replacements) || changed;
  changed = assign_list_ids(h.student_loans) || changed;

  // Person ids are owner ids: compared by their trimmed form, restored from the previous record
  // by position only while the number of people is unchanged.
  const Household* restore_from =
      previous != nullptr && previous->people.size() == h.people.size() ? previous : nullptr;
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = 0; i < h.people.size(); ++i) {
    PersonRow& person = h.people[i];
    const std::string_view trimmed = fin_core::text::trim(person.id);
    if (household::is_usable_person_id(person.id) && !seen.contains(trimmed)) {
      seen.insert(std::string(trimmed));
      continue;
    }
    std::string chosen;
    if (restore_from != nullptr) {
      const std::string& candidate = restore_from->people[i].id;
      const bool taken_later =
          std::any_of(h.people.begin() + static_cast<std::ptrdiff_t>(i) + 1, h.people.end(),
                      [&](const PersonRow& later) { return later.id == candidate; });
      // A previous record may come from an older version or a damaged text: an id that is no
      // person owner id would leave the accounts and lines it owns without their person.
      if (!candidate.empty() && household::is_usable_person_id(candidate) &&
          !seen.contains(fin_core::text::trim(candidate)) && !taken_later) {
        chosen = candidate;
      }
    }
    if (chosen.empty()) chosen = household::new_row_id();
    seen.insert(std::string(fin_core::text::trim(chosen)));
    person.id = std::move(chosen);
    changed = true;
  }
  return changed;
}

bool assign_goal_ids(std::vector<Goal>& goals) {
  return assign_list_ids(goals);
}

}  // namespace fin_app
