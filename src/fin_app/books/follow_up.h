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

// Whether what a step decides for a line hangs on whether the line's month is closed.
enum class ReadsClosedMonths : bool { No, Yes };

// The reach of a step run after the write of `scope` (none: over the whole ledger), under
// `rules`, the text of what the step's rules are now: rules that differ from those of its last
// run, or a step that never ran, go over the whole ledger. A step that reads the closed months
// also goes over the months reopened since it last ran.
[[nodiscard]] std::expected<StepReach, std::string> step_reach(
    const App& app, FollowUpStep step, const FollowUpScope& scope, std::string rules,
    ReadsClosedMonths months = ReadsClosedMonths::Yes);
// After a run that went over the reach and changed the lines `written`.
[[nodiscard]] std::expected<void, std::string> step_done(
    const App& app, FollowUpStep step, const StepReach& reach,
    const std::unordered_set<std::int64_t>& written = {});
// While one lives, the steps run on the App keep the taking out of their notes in it, and
// flush() does all of it at once (the notes of a big statement are a million, the same for every
// step). The notes stay until then: were they lost, the steps would only go over their lines
// again. Dropped without flush(), it does the same, and a failure then leaves the notes.
class NoteClearings {
 public:
  explicit NoteClearings(const App& app);
  NoteClearings(const NoteClearings&) = delete;
  NoteClearings& operator=(const NoteClearings&) = delete;
  ~NoteClearings();
  [[nodiscard]] std::expected<void, std::string> flush();

 private:
  [[nodiscard]] std::expected<void, fin_db::DbError> take_out();

  const App& app_;
  bool done_ = false;
  std::vector<fin_db::follow_up::Clearing>* outer_ = nullptr;
  std::vector<fin_db::follow_up::Clearing> kept_;
};

// The lines of the reach from `whole_first` to `whole_last`, each once, in store order (day,
// then id).
[[nodiscard]] std::expected<std::vector<fin_db::ledger::ListedTxn>, std::string> reach_lines(
    const App& app, const StepReach& reach, fin_core::Day whole_first, fin_core::Day whole_last);
// What transfer pairing reads, in store order: over the whole ledger every line from
// `whole_first` to `whole_last`, else the unfiled lines of every account within `widen` days of
// the reach's spans, each once, with their payees only in the accounts `payees_in`.
[[nodiscard]] std::expected<std::vector<fin_db::follow_up::PairingLine>, std::string>
pairing_reach_lines(const App& app, const StepReach& reach, fin_core::Day whole_first,
                    fin_core::Day whole_last, int widen,
                    const std::vector<std::int64_t>& payees_in);

}  // namespace fin_app
