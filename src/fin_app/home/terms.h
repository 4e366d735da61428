#pragma once

// Which version of the terms the user accepted, and on which day (setting "terms_accepted").
// The record's JSON form is declared here; include this only where it is read or written.

#include <string>

#include "fin_json/record.h"

namespace fin_app {

struct TermsAcceptance {
  std::string version;      // 1 to 64 bytes, trimmed
  std::string accepted_on;  // "%Y-%m-%d", the local day

  bool operator==(const TermsAcceptance&) const = default;
};

inline constexpr std::size_t kMaxTermsVersionBytes = 64;

inline auto json_record(fin_json::Tag<TermsAcceptance>) {
  using namespace fin_json::fields;
  return fin_json::record<TermsAcceptance>("TermsAcceptance",
                                           required("version", &TermsAcceptance::version),
                                           required("acceptedOn", &TermsAcceptance::accepted_on));
}

}  // namespace fin_app
