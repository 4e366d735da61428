/*
 * Checks the lookup against the built-in table, and the name parser and row splitter on inputs of
 * their own. The costs in Lookups and the list of empty cells in BuiltInTableShape repeat what the
 * table holds, so new table data means updating both.
 */
#include "fin_plan/care_cost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fin_plan {
namespace {

TEST(CareCost, Lookups) {
  // A cost is yearly cents and the national flag: 6799200 is 67,992 dollars. The flag is expected
  // for an empty cell, for a state without a line and for US itself, and the state is matched
  // after trimming and in any case.
  const struct {
    const char* state;
    CareKind kind;
    CareCost cost;
  } cases[] = {
      {" tx ", CareKind::assisted_living, {6799200, false}},
      {"Tx", CareKind::assisted_living, {6799200, false}},
      {"AK", CareKind::nursing_home_private, {12957500, true}},  // AK's cell is empty
      {"ak", CareKind::nursing_home_semi_private, {33397500, false}},
      {"DC", CareKind::caregiver, {8008000, true}},  // no line
      {"", CareKind::caregiver, {8008000, true}},
      {"US", CareKind::adult_day, {2470000, true}},
      {" us", CareKind::nursing_home_semi_private, {11497500, true}},
      {"DE", CareKind::adult_day, {2470000, true}},
      {"NY", CareKind::nursing_home_semi_private, {18633300, false}},
      {"CA", CareKind::caregiver, {9152000, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(care_cost(c.state, c.kind), c.cost) << c.state << " " << c.kind.name();
  }
}

TEST(CareCost, KindNamesExactly) {
  for (const char* name : {"nursing_home_private", "nursing_home_semi_private", "assisted_living",
                           "adult_day", "caregiver"}) {
    const auto kind = CareKind::parse(name);
    ASSERT_TRUE(kind) << name;
    EXPECT_EQ(kind->name(), name);
    EXPECT_EQ(care_kind(name), kind);
  }
  // Near misses: wrong case, a leading space, a bare prefix and nothing. Unlike the state, a kind
  // is not trimmed or case-folded.
  for (const char* text : {"Caregiver", " caregiver", "nursing_home", ""}) {
    EXPECT_FALSE(CareKind::parse(text)) << text;
  }
}

TEST(CareCost, RowCells) {
  // Expected cells follow the struct's order, which is also the column order. The XX line covers
  // lone signs, a trailing letter, a number too big for 64 bits and the smallest one that fits;
  // its sixth cell is dropped. The state " tx " keeps its spaces.
  const struct {
    const char* line;
    CareCostRow row;
  } cases[] = {
      {"US,1,2,3,4,5", {"US", 1, 2, 3, 4, 5}},
      {"AK, 7 ,,+8,-9,\t10\t", {"AK", 7, {}, 8, -9, 10}},
      {"XX,+,-,1a,99999999999999999999,-9223372036854775808,6", {"XX", {}, {}, {}, {}, INT64_MIN}},
      {" tx ,1,2", {" tx ", 1, 2, {}, {}, {}}},
      {"no comma at all", {"no comma at all", {}, {}, {}, {}, {}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(care_cost_row(c.line), c.row) << c.line;
}

TEST(CareCost, BuiltInTableShape) {
  const std::string_view table = data::care_costs();
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < table.size();) {
    const std::size_t end = table.find("\r\n", at);
    // This has to stop the test: npos + 2 wraps round to 1, and the loop would start over near the
    // top of the table without ending.
    ASSERT_NE(end, std::string_view::npos) << "every line ends in CR LF";
    lines.push_back(table.substr(at, end - at));
    at = end + 2;
  }
  // The header, US and 50 states. A longer table would index past the end of states below, so this
  // too must stop the test.
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines[0], "state,caregiver,nh_private,nh_semi,assisted_living,adult_day");
  const std::vector<std::string> states = {
      "US", "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID",
      "IL", "IN", "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO",
      "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA",
      "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY"};
  std::vector<std::string> empty;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const CareCostRow row = care_cost_row(lines[k]);
    EXPECT_EQ(row.state, states[k - 1]);
    // Gaps are gathered line by line and, within a line, in column order, which fixes the order of
    // the expected list.
    if (!row.caregiver) empty.push_back(row.state + " caregiver");
    if (!row.nh_private) empty.push_back(row.state + " nh_private");
    if (!row.nh_semi) empty.push_back(row.state + " nh_semi");
    if (!row.assisted_living) empty.push_back(row.state + " assisted_living");
    if (!row.adult_day) empty.push_back(row.state + " adult_day");
  }
  EXPECT_EQ(empty, (std::vector<std::string>{"AK nh_private", "DE adult_day", "ID adult_day",
                                             "SD adult_day", "VT adult_day", "WV adult_day"}));
}

}  // namespace
}  // namespace fin_plan
