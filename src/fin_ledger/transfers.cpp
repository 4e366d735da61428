#include "fin_ledger/transfers.h"

#include <limits>
#include <optional>
#include <unordered_map>

namespace fin_ledger::transfers {

std::vector<TransferPair> pair_transfers(const std::vector<TransferCandidate>& lines,
                                         std::int64_t days) {
  std::vector<TransferPair> pairs;
  if (days < 0) return pairs;
  const auto window = static_cast<std::uint64_t>(days);
  // A money-out line can only pair with money in of its exact opposite amount, so the money-in
  // lines are kept by amount, each list in input order (which the tie-break needs). Days are
  // turned into day numbers once, not once per comparison.
  std::vector<std::int64_t> serial(lines.size());
  std::unordered_map<std::int64_t, std::vector<std::size_t>> money_in;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    serial[i] = std::chrono::sys_days(lines[i].day).time_since_epoch().count();
    if (lines[i].cents > 0) money_in[lines[i].cents].push_back(i);
  }
  // The day distance as an unsigned value, so that no pair of calendar days can overflow.
  const auto distance = [&](std::size_t a, std::size_t b) {
    const std::int64_t x = serial[a];
    const std::int64_t y = serial[b];
    return x >= y ? static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(y)
                  : static_cast<std::uint64_t>(y) - static_cast<std::uint64_t>(x);
  };
  std::vector<bool> taken(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TransferCandidate& out = lines[i];
    // INT64_MIN has no opposite amount; it can never be one side of a transfer.
    if (taken[i] || out.cents >= 0 || out.cents == std::numeric_limits<std::int64_t>::min()) {
      continue;
    }
    const auto same_size = money_in.find(-out.cents);
    if (same_size == money_in.end()) continue;
    std::optional<std::size_t> best;
    std::uint64_t best_distance = 0;
    for (const std::size_t j : same_size->second) {
      if (taken[j] || lines[j].account_id == out.account_id || lines[j].shared != out.shared) {
        continue;
      }
      const std::uint64_t d = distance(i, j);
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
