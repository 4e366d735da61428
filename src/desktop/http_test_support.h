#pragma once

// The HTTP client's test double: it answers each request with the next scripted result and
// keeps every request it was given. Header only, for the tests of every network feature.

#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/http.h"

namespace vantry_desktop_lib::testing {

class ScriptedHttpClient final : public http::Client {
 public:
  void answer(std::expected<http::Reply, std::string> result) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(result));
  }
  [[nodiscard]] std::vector<http::Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // With nothing scripted, the request fails as if no connection could be made.
  std::expected<http::Reply, std::string> send(const http::Request& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (script_.empty()) return std::unexpected(std::string("Couldn't connect to server"));
    auto next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::expected<http::Reply, std::string>> script_;
  std::vector<http::Request> requests_;
};

}  // namespace vantry_desktop_lib::testing
