/*
 * Turns a return drawn for one 60/40 portfolio into the return of a stock/bond mix that changes
 * with age. The stock share at the age gives an expected return and a volatility relative to
 * 60/40, and glide_return combines the two with the surprise in the drawn return. At a 60% share
 * the result is the drawn return itself, apart from rounding and the -0.95 floor. The table
 * applies the same functions to a range of ages.
 */
#include "fin_plan/glide.h"

#include <algorithm>
#include <cmath>

namespace fin_plan {
namespace {

bool share_ok(double share) {
  return share >= 0.0 && share <= 1.0;
}  // false for NaN
bool age_ok(std::int32_t age) {
  return age >= 0 && age <= 120;
}

double clamp01(double share) {
  return std::clamp(share, 0.0, 1.0);
}

double sixty_forty_return(const ReturnAssumptions& r) {
  return 0.4 * r.bond_return + 0.6 * r.stock_return;
}

}  // namespace

std::optional<std::string> validate_glide(double start_share, double end_share,
                                          std::int32_t start_age, std::int32_t end_age) {
  if (!share_ok(start_share) || !share_ok(end_share)) {
    return "Stock shares should be between 0 and 100 percent.";
  }
  // The order is checked before the range, so a path from 130 to 125 gets the message about order.
  if (end_age < start_age)
    return "The glide path should end at or after the age it starts falling.";
  if (!age_ok(start_age) || !age_ok(end_age)) return "Glide path ages should be between 0 and 120.";
  return std::nullopt;
}

double glide_stock_share(const GlideShares& glide, std::int32_t age) {
  // A NaN share would pass std::clamp unchanged; the checks refuse one before it is stored.
  const double start = clamp01(glide.start_stock_share);
  const double end = clamp01(glide.end_stock_share);
  double share = 0.0;
  // The strict comparison keeps the divisor below above zero.
  if (glide.start_age < glide.end_age) {
    if (age <= glide.start_age) {
      share = start;
    } else if (age >= glide.end_age) {
      share = end;
    } else {
      // Widening to double before subtracting avoids integer overflow for extreme ages. From 0.9
      // at 50 to 0.5 at 70, age 60 is half done and gives 0.7.
      const double done = (static_cast<double>(age) - glide.start_age) /
                          (static_cast<double>(glide.end_age) - glide.start_age);
      share = start + (end - start) * done;
    }
  } else {
    // With equal ages the path is a single step: the start share before that age, the end share
    // from it on.
    share = age < glide.end_age ? start : end;
  }
  return clamp01(share);
}

double glide_volatility_scale(const GlideShares& glide, const ReturnAssumptions& r,
                              std::int32_t age) {
  const double ss = r.stock_volatility;
  const double sb = r.bond_volatility;
  const double rho = r.stock_bond_correlation;
  // The variance of the 60/40 mix: 0.6 and 0.4 squared, and twice their product for the
  // correlation term. The floor at 0 keeps a tiny negative rounding result out of the square root.
  const double reference = std::max(0.36 * ss * ss + 0.16 * sb * sb + 0.48 * rho * ss * sb, 0.0);
  if (reference == 0.0) return 1.0;
  const double s = glide_stock_share(glide, age);
  const double mix = std::max(
      s * s * ss * ss + (1.0 - s) * (1.0 - s) * sb * sb + 2.0 * s * (1.0 - s) * rho * ss * sb, 0.0);
  return std::sqrt(mix) / std::sqrt(reference);
}

double glide_expected_return(const GlideShares& glide, const ReturnAssumptions& r,
                             std::int32_t age) {
  const double s = glide_stock_share(glide, age);
  // The shift real_return - sixty_forty_return cancels at s = 0.6 and leaves the source's own
  // mean.
  return (1.0 - s) * r.bond_return + s * r.stock_return + r.real_return - sixty_forty_return(r);
}

double glide_return(const GlideShares& glide, const ReturnAssumptions& r, std::int32_t age,
                    double x) {
  const double value = glide_expected_return(glide, r, age) +
                       glide_volatility_scale(glide, r, age) * (x - r.real_return);
  return std::max(value, -0.95);
}

std::vector<GlideRow> glide_path_table(const GlideShares& glide, const ReturnAssumptions& r,
                                       std::int32_t year, std::int32_t age,
                                       std::int32_t until_age) {
  const std::int32_t last = std::max(age, until_age);
  std::vector<GlideRow> rows;
  rows.reserve(static_cast<std::size_t>(std::int64_t{last} - age + 1));
  // The 64-bit counter can step past the largest 32-bit age, so the loop ends even when last is
  // that age.
  for (std::int64_t a = age; a <= last; ++a) {
    const auto at = static_cast<std::int32_t>(a);
    rows.push_back({glide_stock_share(glide, at), glide_expected_return(glide, r, at),
                    glide_volatility_scale(glide, r, at) * r.return_volatility,
                    static_cast<std::int32_t>(std::int64_t{year} + (a - age)), at});
  }
  return rows;
}

}  // namespace fin_plan
