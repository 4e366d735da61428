#pragma once

// One finding of the plan check: something missing from the plan or at odds with the books.

#include <optional>
#include <string>
#include <string_view>

namespace fin_app {

struct PlanGap {
  std::string key;
  std::string title;
  std::string detail;
  std::string page;
  std::optional<std::string> field;  // the form field to fill, when one is named
  std::string weight;                // "high" or "normal"

  enum class Weight : bool { Normal, High };

  // The texts copied; weight "high" for High, else "normal".
  [[nodiscard]] static PlanGap make(std::string_view key, std::string_view title,
                                    std::string_view detail, std::string_view page,
                                    std::optional<std::string_view> field, Weight weight) {
    return PlanGap{std::string(key),
                   std::string(title),
                   std::string(detail),
                   std::string(page),
                   field ? std::optional<std::string>(std::string(*field)) : std::nullopt,
                   weight == Weight::High ? "high" : "normal"};
  }

  bool operator==(const PlanGap&) const = default;
};

}  // namespace fin_app
