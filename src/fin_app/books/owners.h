#pragma once

// Who owns accounts, lines and split parts: one of the household's people, or Joint. Every
// owner view (accounts, lines, net worth, owner budgets) resolves through an OwnerIndex built
// fresh for it, so a person who left the household stops counting at the next view.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fin_db/owners.h"

namespace fin_app {

// One entry of the owner pick list.
struct OwnerChoice {
  std::string id;  // a person's id, or "joint"
  std::string label;

  bool operator==(const OwnerChoice&) const = default;
};

class OwnerIndex {
 public:
  using Owner = fin_db::Owner;

  std::vector<std::string> people;                         // person ids, household order
  std::unordered_map<std::int64_t, Owner> account_owners;  // every account
  std::unordered_map<std::int64_t, Owner> line_owners;     // lines with their own owner
  std::unordered_map<std::int64_t, std::vector<std::optional<Owner>>> split_owners;

  // The owner of a line taken as a whole: its own, else its account's. A person only when
  // listed in people; Joint and a person no longer in the household give none.
  [[nodiscard]] std::optional<std::string> account_owner(std::int64_t line_id,
                                                         std::int64_t account_id) const;
  // The owner of one split part: the part's own owner, else the line's as a whole.
  [[nodiscard]] std::optional<std::string> line_owner(std::int64_t line_id, std::int64_t account_id,
                                                      std::size_t part) const;
  // The person an owner names, when listed in people.
  [[nodiscard]] std::optional<std::string> listed(const Owner& owner) const;
};

// The account's own owner alone, a person only when listed.
[[nodiscard]] std::optional<std::string> listed_owner_of(const OwnerIndex& index,
                                                         std::int64_t account_id);

// An owner from outside the live books (a restored backup, an assistant's proposal): none for no
// text or one that does not parse; Joint stays Joint; a person's text is mapped through the
// caller's table to the person id to use, none when the table lacks it.
[[nodiscard]] std::optional<fin_db::Owner> owner_if_valid(
    const std::unordered_map<std::string, std::string>& table,
    std::optional<std::string_view> text);

}  // namespace fin_app
