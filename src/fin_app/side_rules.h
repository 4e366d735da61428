#pragma once

// The side rules as the App hands them around: merchant key to the side text chosen for it
// ("personal" or "business"), ordered by key as they are stored under "side_rules".

#include <map>
#include <string>

namespace fin_app::business {

using SideRules = std::map<std::string, std::string>;

}  // namespace fin_app::business
