#pragma once

// What the refund check's rules tell the steps that run before it about the lines they change.

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_set>
#include <vector>

#include "fin_db/follow_up.h"

namespace fin_app {

class App;

// Of the money-out lines among `lines` (about to be filed under "Transfer", which the refund
// check never takes a purchase from), those a marked refund may have taken from. Taking any
// other one out of the check's purchases leaves every refund's purchase as it was. `read` holds
// the lines of the whole ledger when the caller read them all, else none: the refunds and
// purchases near the lines are read then.
[[nodiscard]] std::expected<std::unordered_set<std::int64_t>, std::string>
purchases_refunds_may_have_taken(const App& app,
                                 const std::vector<const fin_db::follow_up::PairingLine*>& lines,
                                 const std::vector<fin_db::follow_up::PairingLine>* read);

}  // namespace fin_app
