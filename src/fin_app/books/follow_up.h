#pragma once

// The lines a follow-up step of the ledger reads: the whole ledger between two days, or, given
// the lines a write changed, only what those lines can reach, together with every line that
// changed since the step last ran (as the store noted, fin_db/follow_up.h) and the lines of the
// months reopened since.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fin_app/app.h"
#include "fin_db/follow_up.h"
#include "fin_db/ledger.h"

namespace fin_app {

using FollowUpStep = fin_db::follow_up::Step;

// Lines of any account within `widen` days of the changed days (the whole ledger without a
// scope): what transfer pairing reads.
[[nodiscard]] inline fin_db::ledger::LineQuery follow_up_lines(const FollowUpScope& scope,
                                                               fin_core::Day whole_first,
                                                               fin_core::Day whole_last,
                                                               int widen) {
  fin_db::ledger::LineQuery query;
  query.first = whole_first;
  query.last = whole_last;
  if (!scope) return query;
  query.first = std::max(whole_first, fin_core::add_days(scope->first, -widen));
  query.last = std::min(whole_last, fin_core::add_days(scope->last, widen));
  return query;
}

// The days of one account, or of every account, that a step must go over.
struct LineSpan {
  fin_core::Day first;
  fin_core::Day last;
  std::optional<std::int64_t> account;  // none: every account
};

// What one run of a step goes over: the whole ledger, or its spans (none: nothing changed).
struct StepReach {
  bool whole = false;
  std::vector<LineSpan> spans;
  // Taken out of the store's notes, and kept as what the step read, once the run is done.
  std::int64_t through = 0;
  std::optional<fin_db::follow_up::Seen> now;  // none when the closed months can't be read
  bool seen_changed = true;
};

// The reach of a step run after the write of `scope` (none: over the whole ledger), under
// `rules`, the text of what the step's rules are now: rules that differ from those of its last
// run, or a step that never ran, go over the whole ledger.
[[nodiscard]] std::expected<StepReach, std::string> step_reach(const App& app, FollowUpStep step,
                                                               const FollowUpScope& scope,
                                                               std::string rules);
// After a run that went over the reach and changed the lines `written`.
[[nodiscard]] std::expected<void, std::string> step_done(
    const App& app, FollowUpStep step, const StepReach& reach,
    const std::unordered_set<std::int64_t>& written = {});
// The lines of the reach from `whole_first` to `whole_last`, each once, in store order (day,
// then id).
[[nodiscard]] std::expected<std::vector<fin_db::ledger::ListedTxn>, std::string> reach_lines(
    const App& app, const StepReach& reach, fin_core::Day whole_first, fin_core::Day whole_last);

}  // namespace fin_app
