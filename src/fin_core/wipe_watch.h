#pragma once

// For tests: what the wipes of secrets saw while a watch lives (one watch at a time).

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/secret.h"

namespace fin_core::testing {

class WipeWatch {
 public:
  WipeWatch() {
    {
      const std::lock_guard lock(mutex());
      seen().clear();
    }
    set_wipe_hook(&keep);
  }
  ~WipeWatch() { set_wipe_hook(nullptr); }
  WipeWatch(const WipeWatch&) = delete;
  WipeWatch& operator=(const WipeWatch&) = delete;

  // True when a buffer wiped since the watch began held these bytes.
  [[nodiscard]] bool saw(std::string_view secret) const {
    const std::lock_guard lock(mutex());
    return std::ranges::any_of(seen(), [&](const std::string& buffer) {
      return buffer.find(secret) != std::string::npos;
    });
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& seen() {
    static std::vector<std::string> buffers;
    return buffers;
  }
  static void keep(std::string_view bytes) {
    const std::lock_guard lock(mutex());
    seen().emplace_back(bytes);
  }
};

}  // namespace fin_core::testing
