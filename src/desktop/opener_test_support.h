#pragma once

// The opener of the tests: remembers every target instead of starting a program, or fails as a
// missing xdg-open would.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/opener.h"

namespace vantry_desktop_lib::testing {

class RecordingOpener final : public Opener {
 public:
  std::vector<std::string> opened;
  bool fail = false;
  std::expected<void, std::string> open(std::string_view target) override {
    if (fail) return std::unexpected(std::string("xdg-open could not be started: test"));
    opened.emplace_back(target);
    return {};
  }
};

}  // namespace vantry_desktop_lib::testing
