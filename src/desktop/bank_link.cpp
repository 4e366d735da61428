/*
 * Holds at most one started bank link, with its state text and start time, for the deep link that
 * comes back. Setting replaces it, taking reads it while it is fresh, and clearing removes it; a
 * mutex guards the stored link across these calls.
 */
#include "desktop/bank_link.h"

#include <utility>

#include "fin_app/bank/bank_relay.h"

namespace vantry_desktop_lib::bank {

PendingLink::PendingLink() : PendingLink([] { return std::chrono::steady_clock::now(); }) {}

PendingLink::PendingLink(Clock clock) : clock_(std::move(clock)) {}

void PendingLink::start(std::string state) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  link_ = Started{std::move(state), now};
}

std::string set_pending_link(PendingLink& pending) {
  std::string state = fin_app::bank::new_link_state();
  pending.start(state);
  return state;
}

std::string take_pending_link(PendingLink& pending) {
  const auto now = pending.clock_();
  std::lock_guard lock(pending.mutex_);
  if (!pending.link_) return {};
  const auto age =
      std::chrono::duration_cast<std::chrono::seconds>(now - pending.link_->made).count();
  // The cast drops fractions, so 899.999 seconds counts as 899 and is still served, while 900 is
  // not.
  if (age > 899) return {};
  return pending.link_->state;
}

void clear_pending_link(PendingLink& pending) {
  std::lock_guard lock(pending.mutex_);
  pending.link_.reset();
}

}  // namespace vantry_desktop_lib::bank
