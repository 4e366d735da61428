#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "fin_core/days.h"

// Money moved between two of the household's own accounts appears twice, out of one account
// and into the other, usually a day or two apart. Pairing finds those two lines so that the
// caller can file both as a transfer and keep them out of spending and income.
namespace fin_ledger::transfers {

struct TransferCandidate {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t cents = 0;  // below 0 is money out
  fin_core::Day day;
  // Seen whole by every computer of the household (not kept private, in an account shared in
  // full). Such a line pairs only with another such line, and a line that isn't only with one
  // that isn't either: the pairs of what every computer sees then come out the same on each.
  bool shared = true;
};

// (money-out id, money-in id)
using TransferPair = std::pair<std::int64_t, std::int64_t>;

// Each money-out line, in input order, takes the free money-in line of the same size in another
// account, shared alike, that lies closest in days within the window (earlier in the input on a
// tie). The
// input order decides the tie-breaks, so callers pass the store's order (day, then id). Pairs
// come out in the order of their money-out lines.
[[nodiscard]] std::vector<TransferPair> pair_transfers(const std::vector<TransferCandidate>& lines,
                                                       std::int64_t days);

}  // namespace fin_ledger::transfers
