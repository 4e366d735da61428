#pragma once

// The plan tool table of the MCP server: thirteen tools over the retirement and tax plan and the
// month-end housekeeping. The dispatcher asks it after the ledger, scenario and tax tools; a name
// that is not one of its tools is left for the next table. The planning tools take the plan input
// only after every argument has passed its check.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/assistant/mcp.h"
#include "fin_json/record.h"
#include "fin_json/value.h"
#include "fin_plan/tax/tax_json.h"
#include "fin_plan/tax/tax_records.h"

namespace fin_app {
class App;
}

namespace fin_app::mcp_plan {

using mcp::ToolOutcome;

inline constexpr std::string_view kStockShareMessage =
    "Give the stock share as a number from 0 to 1 (0.6 is 60% stocks).";

// The reply of the estimated_payments tool.
struct EstimatedPaymentsReply {
  std::vector<fin_plan::tax::EstPayment> payments;  // by day, then id
  fin_core::Cents federal_paid_cents = 0;           // every kind but "state"
  fin_core::Cents state_paid_cents = 0;             // kind "state"

  bool operator==(const EstimatedPaymentsReply&) const = default;
};

inline auto json_record(fin_json::Tag<EstimatedPaymentsReply>) {
  using namespace fin_json::fields;
  using R = EstimatedPaymentsReply;
  return fin_json::record<R>("EstimatedPaymentsReply", required("payments", &R::payments),
                             required("federalPaidCents", &R::federal_paid_cents),
                             required("statePaidCents", &R::state_paid_cents));
}

// The same form as mcp::input_schema.
[[nodiscard]] fin_json::Value input_schema(fin_json::Value properties,
                                           std::initializer_list<std::string_view> required);

template <class Record>
[[nodiscard]] ToolOutcome reply_value(const Record& record) {
  return ToolOutcome::success(fin_json::json_to_value(record));
}

// month_close_check: the month's check, nothing closed.
[[nodiscard]] ToolOutcome month_close_reply(App& app, const fin_json::Value& arguments);

// The thirteen definitions in listing order, without annotations.
[[nodiscard]] fin_json::Value tool_list();

// Runs the tool of that exact name; none when the name is not one of this table's.
[[nodiscard]] std::optional<ToolOutcome> call_tool(App& app, std::string_view name,
                                                   const fin_json::Value& arguments);

}  // namespace fin_app::mcp_plan
