#pragma once

// The getting-started checklist: five steps, each done or not by what the books already hold,
// each pointing to the page where it is done. The records' JSON forms are declared here;
// include this only where they are written.

#include <cstdint>
#include <string>
#include <vector>

#include "fin_json/record.h"

namespace fin_app {

struct SetupStep {
  std::string key;
  std::string title;
  bool done = false;
  std::string page;

  bool operator==(const SetupStep&) const = default;
};

struct SetupProgress {
  std::vector<SetupStep> steps;  // always the five, in checklist order
  std::uint64_t done = 0;
  bool complete = false;

  bool operator==(const SetupProgress&) const = default;
};

inline auto json_record(fin_json::Tag<SetupStep>) {
  using namespace fin_json::fields;
  return fin_json::record<SetupStep>(
      "SetupStep", required("key", &SetupStep::key), required("title", &SetupStep::title),
      required("done", &SetupStep::done), required("page", &SetupStep::page));
}

inline auto json_record(fin_json::Tag<SetupProgress>) {
  using namespace fin_json::fields;
  return fin_json::record<SetupProgress>("SetupProgress", required("steps", &SetupProgress::steps),
                                         required("done", &SetupProgress::done),
                                         required("complete", &SetupProgress::complete));
}

}  // namespace fin_app
