#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// The bank link that was started and waits for its return through a deep link.
namespace vantry_desktop_lib::bank {

// Managed state: the pending link's state text and the monotonic instant it was made. It
// serves one return and lapses 900 seconds after it was made.
class PendingLink {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The steady clock of the process.
  PendingLink();
  // Tests pass their own clock.
  explicit PendingLink(Clock clock);

  // Records a newly started link, replacing any earlier one.
  void start(std::string state);

 private:
  friend std::string take_pending_link(PendingLink& pending);
  friend void clear_pending_link(PendingLink& pending);

  struct Started {
    std::string state;
    std::chrono::steady_clock::time_point made;
  };
  Clock clock_;
  std::mutex mutex_;
  std::optional<Started> link_;
};

// Starts a link with a fresh state (replacing any earlier one) and returns that state.
[[nodiscard]] std::string set_pending_link(PendingLink& pending);
// A copy of the pending state text; empty when there is none or it is 900 seconds old or
// older. The pending link stays.
[[nodiscard]] std::string take_pending_link(PendingLink& pending);
// Removes the pending link.
void clear_pending_link(PendingLink& pending);

}  // namespace vantry_desktop_lib::bank
