#pragma once

// The bodies of the bank commands that only read or change the stored item list.

#include <expected>
#include <string>
#include <vector>

#include "fin_app/bank/bank_items.h"

namespace fin_app {
class SharedApp;
}

namespace vantry_desktop_lib::bank {

// App::bank_items with the App locked for the call.
[[nodiscard]] std::expected<std::vector<fin_app::bank::LinkedItem>, std::string> bank_items(
    fin_app::SharedApp& app);

}  // namespace vantry_desktop_lib::bank
