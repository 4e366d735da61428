#pragma once

// The App as the benchmarks run it: over a store they made, on a fixed day, failing the run on
// the first call that answers an error. Header only: only the benchmarks that run the App link
// it.

#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "fin_app/app.h"
#include "fin_core/days.h"
#include "fin_db/connection.h"
#include "support/measure.h"

namespace vantry_bench {

// The day the benchmarks' books take as today.
inline const fin_core::Day kBenchToday{std::chrono::year{2026}, std::chrono::March,
                                       std::chrono::day{15}};

inline fin_app::App app_over(fin_db::DbConnection db) {
  fin_app::App app(std::move(db));
  app.set_clock([] { return kBenchToday; });
  return app;
}

// Ends the run with the step's name and the error, if the call failed.
template <class T>
void check(const std::expected<T, std::string>& result, std::string_view step) {
  if (!result) fail(fmt::format("{}: {}", step, result.error()));
}

}  // namespace vantry_bench
