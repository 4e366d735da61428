#include "fin_plan/amount_path.h"

#include <algorithm>
#include <cmath>

#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

double grown(double amount, double rate, const std::optional<Cents>& limit) {
  const double next = (1.0 + rate) * amount;
  if (!limit) return next;
  const auto l = static_cast<double>(*limit);
  if (rate > 0.0 && amount <= l) return std::min(next, l);
  if (rate < 0.0 && amount >= l) return std::max(next, l);
  // No growth, or already beyond the limit in the direction of growth: held where it is.
  return amount;
}

}  // namespace

std::vector<YearAmount> spending_path(const AmountPath& path, std::int32_t first,
                                      std::int32_t last) {
  std::vector<YearAmount> out;
  if (last < first) return out;
  std::vector<PathChange> changes = path.changes;
  std::ranges::stable_sort(changes, {}, &PathChange::year);
  out.reserve(static_cast<std::size_t>(std::int64_t{last} - first + 1));

  auto amount = static_cast<double>(path.base_cents);
  double rate = path.growth;
  std::size_t next = 0;
  // A 64-bit counter: the loop ends after the last 32-bit year without overflowing it.
  for (std::int64_t y = first; y <= last; ++y) {
    if (y > first) amount = grown(amount, rate, path.limit_cents);
    for (; next < changes.size() && changes[next].year <= y; ++next) {
      const PathChange& change = changes[next];
      if (change.set_cents) amount = static_cast<double>(*change.set_cents);
      if (change.step) amount *= 1.0 + *change.step;
      if (change.growth) rate = *change.growth;
    }
    if (std::isnan(amount) || amount < 0.0) amount = 0.0;
    out.push_back({{}, tax::round_cents(amount), static_cast<std::int32_t>(y)});
  }
  return out;
}

}  // namespace fin_plan
