#include "fin_app/sync/sync_clock.h"

namespace fin_app {

std::optional<Hlc> first_readable_clock(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& stored) {
  for (const auto& [key, text] : stored) {
    if (!text) continue;
    if (auto stamp = Hlc::read_json(*text)) return std::move(*stamp);
  }
  return std::nullopt;
}

}  // namespace fin_app
