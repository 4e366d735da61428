#include "fin_ledger/transfers.h"

#include <limits>
#include <optional>

namespace fin_ledger::transfers {
namespace {

// The day distance as an unsigned value, so that no pair of calendar days can overflow.
std::uint64_t distance(fin_core::Day a, fin_core::Day b) {
  const auto x = std::chrono::sys_days(a).time_since_epoch().count();
  const auto y = std::chrono::sys_days(b).time_since_epoch().count();
  return x >= y ? static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(y)
                : static_cast<std::uint64_t>(y) - static_cast<std::uint64_t>(x);
}

}  // namespace

std::vector<TransferPair> pair_transfers(const std::vector<TransferCandidate>& lines,
                                         std::int64_t days) {
  std::vector<TransferPair> pairs;
  if (days < 0) return pairs;
  const auto window = static_cast<std::uint64_t>(days);
  std::vector<bool> taken(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TransferCandidate& out = lines[i];
    // INT64_MIN has no opposite amount; it can never be one side of a transfer.
    if (taken[i] || out.cents >= 0 || out.cents == std::numeric_limits<std::int64_t>::min()) {
      continue;
    }
    std::optional<std::size_t> best;
    std::uint64_t best_distance = 0;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const TransferCandidate& in = lines[j];
      if (taken[j] || in.account_id == out.account_id || in.cents != -out.cents) continue;
      const std::uint64_t d = distance(out.day, in.day);
      if (d > window) continue;
      if (!best || d < best_distance) {
        best = j;
        best_distance = d;
      }
    }
    if (!best) continue;
    taken[i] = true;
    taken[*best] = true;
    pairs.emplace_back(out.id, lines[*best].id);
  }
  return pairs;
}

}  // namespace fin_ledger::transfers
