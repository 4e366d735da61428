#pragma once

// What the language model's answer to a what-if question is taken for. A reply is never
// trusted: the changes it names must each read as a change and pass the checks against the
// household and today's date, or none of them is taken.

#include <optional>
#include <string_view>
#include <vector>

#include "fin_core/days.h"

namespace fin_app {

struct Change;     // whatif_change.h
struct Household;  // household.h

namespace model {

// The first JSON object of the reply (text around it is ignored), whose "changes" hold one to
// five changes that all read and all pass their checks; nothing otherwise.
[[nodiscard]] std::optional<std::vector<Change>> changes_from_reply(std::string_view reply,
                                                                    const Household& household,
                                                                    fin_core::Day today);

}  // namespace model
}  // namespace fin_app
