#pragma once

// What a keychain read answers, spelled briefly for the tests' expectations. Header only.

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "desktop/keychain.h"

namespace vantry_desktop_lib::testing {

using Read = std::expected<std::optional<std::string>, std::string>;

inline Read found(std::string value) {
  return std::optional<std::string>(std::move(value));
}

inline Read none() {
  return std::optional<std::string>();
}

// One keychain shared by several threads, each as its own process would use the system's: a
// read answers after a pause, so that first uses at once all read before any of them writes
// unless something holds them apart.
class SlowSharedKeychain final : public Keychain {
 public:
  MemoryKeychain inner;

  Read read(std::string_view service, std::string_view account) override {
    Read answer = [&] {
      const std::lock_guard lock(mutex_);
      return inner.read(service, account);
    }();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return answer;
  }
  std::expected<void, std::string> write(std::string_view service, std::string_view account,
                                         std::string_view value) override {
    const std::lock_guard lock(mutex_);
    return inner.write(service, account, value);
  }
  std::expected<void, std::string> erase(std::string_view service,
                                         std::string_view account) override {
    const std::lock_guard lock(mutex_);
    return inner.erase(service, account);
  }

 private:
  std::mutex mutex_;
};

}  // namespace vantry_desktop_lib::testing
