#pragma once

// The stamp of household sync's hybrid logical clock, as stored and sent: {"ms", "n", "dev"}.
// The clock that makes stamps comes with household sync; reading one back is needed earlier.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_json/record.h"

namespace fin_app {

struct Hlc {
  std::uint64_t ms = 0;  // Unix milliseconds
  std::uint32_t n = 0;   // tells stamps of the same millisecond apart
  std::string dev;       // the device that made it

  bool operator==(const Hlc&) const = default;
};

inline auto json_record(fin_json::Tag<Hlc>) {
  using namespace fin_json::fields;
  return fin_json::record<Hlc>("Hlc", required("ms", &Hlc::ms), required("n", &Hlc::n),
                               required("dev", &Hlc::dev));
}

// The first stored text, in the order given, that reads whole as a stamp (white space may
// follow it); texts that are missing or do not read are passed over. None when none reads.
[[nodiscard]] std::optional<Hlc> first_readable_clock(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& stored);

}  // namespace fin_app
