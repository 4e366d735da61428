#pragma once

// The retire-when search: the earliest retirement age of the household's first person at which
// the plan lasts in a chosen share of simulated futures. App::retire_when (app.h) computes it;
// the records' JSON forms are declared here, so include this only where they are written.

#include <cstdint>
#include <optional>
#include <vector>

#include "fin_json/record.h"

namespace fin_app {

struct RetireWhenTry {
  std::int32_t age = 0;       // the retirement age tried
  double success_rate = 0.0;  // a fraction; written as null when not finite
  bool operator==(const RetireWhenTry&) const = default;
};

struct RetireWhen {
  double target = 0.0;               // the target used, within 0.5..0.99
  std::optional<std::int32_t> age;   // the first age tried that reached it
  std::int32_t current_age = 0;      // the first person's planned retirement age, as stored
  std::vector<RetireWhenTry> tries;  // in the order tried
  bool operator==(const RetireWhen&) const = default;
};

inline auto json_record(fin_json::Tag<RetireWhenTry>) {
  using namespace fin_json::fields;
  return fin_json::record<RetireWhenTry>("RetireWhenTry", required("age", &RetireWhenTry::age),
                                         required("successRate", &RetireWhenTry::success_rate));
}

inline auto json_record(fin_json::Tag<RetireWhen>) {
  using namespace fin_json::fields;
  using R = RetireWhen;
  return fin_json::record<R>("RetireWhen", required("target", &R::target), optional("age", &R::age),
                             required("currentAge", &R::current_age), required("tries", &R::tries));
}

}  // namespace fin_app
