#pragma once

// The glide path: a stock share falling between two ages, and the return of the year's
// stock/bond mix derived from a return source that describes one 60/40-like portfolio.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fin_plan/plan_input.h"

namespace fin_plan {

// None when the path is acceptable, else the first of: "Stock shares should be between 0 and
// 100 percent." (not-a-number shares too), "The glide path should end at or after the age it
// starts falling.", "Glide path ages should be between 0 and 120.".
[[nodiscard]] std::optional<std::string> validate_glide(double start_share, double end_share,
                                                        std::int32_t start_age,
                                                        std::int32_t end_age);

// The stock share at an age, within 0..1.
[[nodiscard]] double glide_stock_share(const GlideShares& glide, std::int32_t age);

// The volatility of the mix at the age relative to that of a 60/40 mix (1 when the reference
// has no variance).
[[nodiscard]] double glide_volatility_scale(const GlideShares& glide,
                                            const ReturnAssumptions& returns, std::int32_t age);

// The mix's expected return, shifted by the gap between the source's mean and a 60/40 mix.
[[nodiscard]] double glide_expected_return(const GlideShares& glide,
                                           const ReturnAssumptions& returns, std::int32_t age);

// The year's return at the age for the source's return x: the mix's expected return plus the
// source's surprise scaled by the relative volatility; never below -0.95.
[[nodiscard]] double glide_return(const GlideShares& glide, const ReturnAssumptions& returns,
                                  std::int32_t age, double x);

struct GlideRow {
  double stock_share = 0.0;
  double expected_return = 0.0;
  double volatility = 0.0;
  std::int32_t year = 0;
  std::int32_t age = 0;
  bool operator==(const GlideRow&) const = default;
};

// One row per age from `age` to the larger of `age` and `until_age`; the row of age a is dated
// year + (a - age).
[[nodiscard]] std::vector<GlideRow> glide_path_table(const GlideShares& glide,
                                                     const ReturnAssumptions& returns,
                                                     std::int32_t year, std::int32_t age,
                                                     std::int32_t until_age);

}  // namespace fin_plan
