#pragma once

// The plan file: the base household and the investment holdings in one indented JSON text, to
// carry a plan to another computer or keep a copy of it. Include this only where the file or the
// import's reply is written or read.

#include <cstdint>
#include <string>
#include <vector>

#include "fin_app/household/household.h"
#include "fin_app/household/household_json.h"
#include "fin_json/record.h"
#include "fin_plan/checkup_json.h"
#include "fin_plan/holding.h"

namespace fin_app {

inline constexpr std::string_view kPlanFileFormat = "vantry-plan";
// The version written; files of this version or older are read.
inline constexpr std::uint32_t kPlanFileVersion = 1;

struct PlanFile {
  std::string format;  // "vantry-plan"
  std::uint32_t version = 0;
  Household household;
  std::vector<fin_plan::Holding> holdings;  // none when the file has no "holdings"
};

// What an import brought in.
struct PlanFileImport {
  std::uint64_t people = 0;
  std::uint64_t holdings = 0;

  bool operator==(const PlanFileImport&) const = default;
};

inline auto json_record(fin_json::Tag<PlanFile>) {
  using namespace fin_json::fields;
  return fin_json::record<PlanFile>(
      "PlanFile", required("format", &PlanFile::format), required("version", &PlanFile::version),
      required("household", &PlanFile::household), defaulted("holdings", &PlanFile::holdings));
}

inline auto json_record(fin_json::Tag<PlanFileImport>) {
  using namespace fin_json::fields;
  return fin_json::record<PlanFileImport>("PlanFileImport",
                                          required("people", &PlanFileImport::people),
                                          required("holdings", &PlanFileImport::holdings));
}

}  // namespace fin_app
