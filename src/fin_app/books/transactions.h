#pragma once

// The transaction lists: one view builder that every list of lines goes through (the page, the
// assistants, insights, the outside-assistant tools), the lines by shown merchant name, and the
// small edits of the transactions page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/books/splits.h"
#include "fin_core/money.h"

namespace fin_app {

struct TxnView {
  std::int64_t id = 0;
  std::string day;
  std::string payee;
  std::string memo;
  fin_core::Cents amount_cents = 0;
  std::optional<std::string> category;
  std::string account;  // empty when the account is closed
  std::string note;
  std::vector<std::string> tags;
  std::vector<SplitPart> splits;
  bool refunded = false;
  bool partial_refund = false;
  std::string side;  // its own, else its account's, else "personal"
  bool side_by_hand = false;
  std::string owner;  // a listed person, else "joint"
  bool owner_by_hand = false;
  std::optional<std::string> merchant;  // the hand-set name; left out of the JSON when none
  bool hidden = false;
  bool by_hand = false;
  bool is_private = false;

  bool operator==(const TxnView&) const = default;
};

// One line under the name it is shown with.
struct MerchantLine {
  std::string name;  // the hand-set merchant name, else the payee
  std::int64_t id = 0;
  std::string payee;

  bool operator==(const MerchantLine&) const = default;
};

inline constexpr std::size_t kMaxListedLines = 500;
// The largest amount, either way, a line typed by hand may have.
inline constexpr fin_core::Cents kMaxEnteredCents = 100'000'000'000;

// The refusal of an amount typed by hand, a line's or an opening amount, that would take its
// account's balance past the range of cents.
[[nodiscard]] std::string past_balance_limit();

}  // namespace fin_app
