/*
 * Maps the counter state to and from JSON text through two field lists, which the JSON library
 * finds by their Tag argument; reading and writing share the same lists.
 */
#include "desktop/usage/usage_file.h"

#include "fin_json/record.h"

namespace usage {

inline auto json_record(fin_json::Tag<Counts>) {
  using namespace fin_json::fields;
  return fin_json::record<Counts>("Counts", defaulted("opened", &Counts::opened),
                                  defaulted("used", &Counts::used),
                                  defaulted("abandoned", &Counts::abandoned));
}

// The order here is both the written key order and the position in the array form, so moving a
// field changes how stored arrays read.
inline auto json_record(fin_json::Tag<State>) {
  using namespace fin_json::fields;
  return fin_json::record<State>(
      "State", optional("first_day", &State::first_day), optional("last_sent", &State::last_sent),
      optional("runs_counted_to", &State::runs_counted_to), defaulted("counts", &State::counts),
      defaulted("last_used", &State::last_used), defaulted("errors", &State::errors));
}

std::string state_to_text(const State& state) {
  return fin_json::json_to_text(state);
}

std::optional<State> state_from_text(std::string_view text) {
  auto state = fin_json::json_from_text<State>(text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

}  // namespace usage
