#pragma once

// The rule maps the App hands around, ordered by key as they are stored: the side rules
// ("side_rules": merchant key to "personal" or "business") and the remembered splits
// ("split_rules": merchant key to its shares).

#include <map>
#include <string>
#include <vector>

namespace fin_app {

struct SplitShare;
using SplitRules = std::map<std::string, std::vector<SplitShare>>;

namespace business {
using SideRules = std::map<std::string, std::string>;
}  // namespace business

}  // namespace fin_app
