#pragma once

// Category settings read at start: the saved renames ("categories.aliases") that the built-in
// rules follow, and the hidden categories.

#include <string>
#include <utility>
#include <vector>

namespace fin_app {

class App;

// One rename or merge, from the old name to the new one.
using AliasPair = std::pair<std::string, std::string>;

// The pairs of "categories.aliases" in stored order. An absent key, a store error or a value
// that is not a list of [from, to] text pairs gives no pairs, without a message.
[[nodiscard]] std::vector<AliasPair> categories_aliases(const App& app);

}  // namespace fin_app
