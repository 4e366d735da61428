#pragma once

// Answering a what-if question and keeping its changes. App::whatif (declared with the App)
// parses the question and prepares the plan inputs before and after the changes; a caller that
// shares the App takes only App::whatif_start under the lock, then whatif_prepare and
// whatif_results without it, so a slow model holds up no other command. Nothing of a what-if is
// saved: only App::keep_whatif writes, once, after every change has applied.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/assistant/ai.h"
#include "fin_app/assistant/whatif_change.h"
#include "fin_app/household/household.h"
#include "fin_app/plan/scenario_runs.h"

namespace fin_app {

// What App::whatif hands to whatif_results: both plan inputs (with their households' picks) or
// neither, and the reply's texts and changes.
struct WhatIfPrepared {
  std::optional<PreparedPlan> before;
  std::optional<PreparedPlan> after;
  std::string message;
  std::vector<Change> changes;            // a saved scenario's earlier changes, then the new ones
  std::vector<std::string> descriptions;  // the new changes only
};

// What a what-if takes from the books under the App lock: the household the question starts
// from, a saved scenario's earlier changes and the App's what-if parser of the moment. The rest
// (asking the parser, which may wait on a model, and preparing the plan inputs) needs no App.
struct WhatIfStart {
  Household household;
  std::vector<Change> earlier;
  std::shared_ptr<const WhatIfParser> parser;
};

// The question parsed on the start's household, the changes applied to a copy and both plan
// inputs built; touches no App. No change is not a failure (see App::whatif).
[[nodiscard]] std::expected<WhatIfPrepared, std::string> whatif_prepare(WhatIfStart start,
                                                                        std::string_view question,
                                                                        fin_core::Day today);

// Runs the plan before and after with the number of runs; touches no App.
[[nodiscard]] std::expected<WhatIfResult, std::string> whatif_results(WhatIfPrepared prepared,
                                                                      std::uint64_t runs);

// One change applied to the household in place; on error the household is as it was.
[[nodiscard]] std::expected<void, std::string> apply_change(const Change& change,
                                                            Household& household);

// One plain line for the change, with the household's names of its people ("Someone" for a
// person it doesn't have).
[[nodiscard]] std::string describe_change(const Change& change, const Household& household);
[[nodiscard]] std::vector<std::string> describe_changes(std::span<const Change> changes,
                                                        const Household& household);

// "That change doesn't work: {error}"
[[nodiscard]] std::string change_rejected_message(std::string_view error);

// apply_change and describe_change behind the App's change-applier slot.
[[nodiscard]] std::unique_ptr<ChangeApplier> make_change_applier();

}  // namespace fin_app
