/*
 * Answers the planning and bookkeeping tools that read the saved household and the ledger, and
 * describes them for the tool list. A call is looked up in kTools, and the function found there
 * reads its arguments, loads the plan if it needs one, runs one planner or App routine and turns
 * the result or its error into a ToolOutcome. Arguments are read before the plan is loaded, so a
 * bad argument is reported even if the plan can't be read. The definitions are built separately
 * and kept in the same order as kTools, so a new tool has to be added in both places.
 */
#include "fin_app/assistant/mcp_plan.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <limits>
#include <string>

#include "fin_app/app.h"
#include "fin_app/assistant/mcp_tool.h"
#include "fin_app/assistant/mcp_tools.h"
#include "fin_app/books/ledger_json.h"
#include "fin_app/books/month_close.h"
#include "fin_app/budgets/budgets_json.h"
#include "fin_app/plan/plan_check_json.h"
#include "fin_app/plan/plan_runs.h"
#include "fin_plan/backtest/backtest.h"
#include "fin_plan/backtest/backtest_json.h"
#include "fin_plan/checkup_json.h"
#include "fin_plan/explorers.h"
#include "fin_plan/explorers_json.h"
#include "fin_plan/filing_status.h"
#include "fin_plan/tax/tax_tools.h"

namespace fin_app::mcp_plan {

using fin_json::Value;

namespace {

// The position of each name is cast straight to fin_plan::FilingStatus, so this order must follow
// the enum's values. The schema offers the same names to the client.
constexpr std::array<std::string_view, 4> kFilings = {"single", "married_joint", "married_separate",
                                                      "head_of_household"};
// Used only for the schema's list of choices. The budgets call reads its side through
// mcp::side_argument and doesn't check it against this list.
constexpr std::array<std::string_view, 3> kSides = {"all", "personal", "business"};
constexpr std::string_view kFilingMessage =
    "filing must be single, married_joint, married_separate or head_of_household.";

// Evaluates an expected value and either leaves the enclosing tool with its error or moves the
// content into a new local. The order of these lines in a tool is therefore the order in which
// errors are reported. It expands to several statements, so it needs a block of its own and can't
// be the body of an unbraced if.
#define MCP_READ(var, expr)                                         \
  auto var##_read = (expr);                                         \
  if (!var##_read) return ToolOutcome::failure(var##_read.error()); \
  auto var = std::move(*var##_read)

// Carries a routine's error text to the client unchanged, or writes its record as the reply.
// Record needs a JSON form that reply_value can use.
template <class Record>
ToolOutcome reply_of(const std::expected<Record, std::string>& result) {
  if (!result) return ToolOutcome::failure(result.error());
  return reply_value(*result);
}

// Reads a 64-bit integer first and narrows it only after a range check, so a large value can't
// wrap into a plausible one: 4294967361 cut to 32 bits would be 65. A value out of range gets the
// same message as a missing one.
std::expected<std::int32_t, std::string> int32_argument(const Value& args, std::string_view key) {
  auto wide = mcp::signed_argument(args, key);
  // The test for a value comes first, since the two comparisons read through wide.
  if (!wide || *wide < std::numeric_limits<std::int32_t>::min() ||
      *wide > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(fmt::format("Missing number argument \"{}\".", key));
  }
  return static_cast<std::int32_t>(*wide);
}

// Any JSON number whose value lies in [0, 1].
std::expected<double, std::string> stock_share(const Value& value) {
  if (!value.is_number()) return std::unexpected(std::string(kStockShareMessage));
  const double share = value.to_double();
  // Written as a negated range, which also refuses NaN because both comparisons with it are false.
  // Both ends count: 0 and 1 are valid shares.
  if (!(share >= 0.0 && share <= 1.0)) return std::unexpected(std::string(kStockShareMessage));
  return share;
}

// An absent share, one of the wrong kind and one out of range all get the same message, which
// tells the client what to give.
std::expected<double, std::string> stock_share_argument(const Value& args) {
  const Value* given = args.find("stockShare");
  if (given == nullptr) return std::unexpected(std::string(kStockShareMessage));
  return stock_share(*given);
}

// untilAge is read before the plan, so a call without it is refused before the household is
// loaded.
ToolOutcome roth_conversions(App& app, const Value& args) {
  MCP_READ(age, int32_argument(args, "untilAge"));
  // The plan is built as of the app's current day. It brings the input and the picks together, and
  // the explorer needs both.
  MCP_READ(plan, plan_input_with_picks(app, app.today()));
  return reply_of(fin_plan::roth_explore(plan.input, plan.picks, age));
}

// Takes no arguments; the parameter is there because table entries share one signature. The
// routine already returns a finished JSON value, so it goes into the outcome directly instead of
// through reply_of.
ToolOutcome social_security_ages(App& app, const Value&) {
  MCP_READ(plan, plan_input_with_picks(app, app.today()));
  MCP_READ(value, social_security_ages_value(plan.input, plan.picks));
  return ToolOutcome::success(std::move(value));
}

ToolOutcome history_replay(App& app, const Value& args) {
  MCP_READ(share, stock_share_argument(args));
  MCP_READ(plan, plan_input_with_picks(app, app.today()));
  return reply_of(fin_plan::run_backtest(plan.input, plan.picks, share));
}

// Checks the list from the outside in: that it is a list, then its length, then each share, and
// only then loads the plan and runs the replays.
ToolOutcome compare_mixes(App& app, const Value& args) {
  const Value* list = args.find("stockShares");
  if (list == nullptr || !list->is_array()) {
    return ToolOutcome::failure("Missing list argument \"stockShares\".");
  }
  // The same 1 to 6 as in stock_shares_schema. The schema only tells clients about the limits;
  // this line enforces them, so change both together.
  if (list->as_array().empty() || list->as_array().size() > 6) {
    return ToolOutcome::failure("Give 1 to 6 stock shares.");
  }
  // Each item goes through stock_share, so a list such as [0.6, 1.2] is refused with the same
  // message as a single bad share. The explicit std::function gives the shared helper the callable
  // type it takes.
  MCP_READ(shares,
           mcp_tools::try_collect_ids<double>(
               list->as_array(),
               std::function<std::expected<double, std::string>(const Value&)>(&stock_share)));
  MCP_READ(plan, plan_input_with_picks(app, app.today()));
  return reply_of(fin_plan::backtest_compare(plan.input, plan.picks, shares));
}

ToolOutcome budgets(App& app, const Value& args) {
  const auto side = mcp::side_argument(args);
  // A side that wasn't given is passed on as none, not as an empty text, which load_budgets would
  // have to judge as a side.
  return reply_of(app.load_budgets(side ? std::optional<std::string_view>(*side) : std::nullopt));
}

// Like the four tools after it, this one only passes on what the App member gives. The unnamed
// parameter keeps the signature kTools asks for.
ToolOutcome plan_check(App& app, const Value&) {
  return reply_of(app.plan_check());
}

ToolOutcome closed_months(App& app, const Value&) {
  return reply_of(app.closed_months_sorted());
}

ToolOutcome cancel_list(App& app, const Value&) {
  return reply_of(app.cancel_marks());
}

ToolOutcome watch_lists(App& app, const Value&) {
  return reply_of(app.watch_lists());
}

ToolOutcome holdings(App& app, const Value&) {
  return reply_of(app.holdings());
}

// Returns the recorded payments together with their totals, so the client doesn't have to add them
// up.
ToolOutcome estimated_payments(App& app, const Value& args) {
  MCP_READ(year, int32_argument(args, "year"));
  EstimatedPaymentsReply reply;
  reply.payments = app.estimated_payments(year);
  // Payments of kind "state" go to the state total and any other kind to the federal one. Three
  // payments of 100 state, 300 federal and 200 federal add 100 to the first and 500 to the second.
  // A new kind would count as federal until it gets a branch here.
  for (const auto& payment : reply.payments) {
    (payment.kind == "state" ? reply.state_paid_cents : reply.federal_paid_cents) += payment.cents;
  }
  return reply_value(reply);
}

// Works from the arguments alone: the App is unused, so neither the saved household nor the ledger
// affects the answer.
ToolOutcome gain_harvesting(App&, const Value& args) {
  std::optional<fin_plan::FilingStatus> filing;
  if (const Value* given = args.find("filing"); given && given->is_string()) {
    for (std::size_t i = 0; i < kFilings.size(); ++i) {
      // The index becomes the enum value: "married_separate" is at index 2 and turns into the
      // FilingStatus with value 2. The match is exact, so "Single" leaves filing empty.
      if (given->as_string() == kFilings[i]) filing = static_cast<fin_plan::FilingStatus>(i);
    }
  }
  // Reached for a filing that is absent, not a text or not in the list; the message names the
  // valid ones for all three.
  if (!filing) return ToolOutcome::failure(std::string(kFilingMessage));
  MCP_READ(income, mcp::signed_argument(args, "incomeCents"));
  // Gains are optional, so a failed read counts as 0 instead of ending the call. Income and
  // household size have no such default and are reported when they can't be read.
  const fin_core::Cents gains = mcp::signed_argument(args, "gainsCents").value_or(0);
  MCP_READ(size, mcp::signed_argument(args, "householdSize"));
  return reply_of(fin_plan::tax::harvest_plan(*filing, income, gains, size));
}

#undef MCP_READ

// In listing order.
constexpr std::array<mcp::ToolEntry, 13> kTools = {{
    {"roth_conversions", &roth_conversions},
    {"social_security_ages", &social_security_ages},
    {"history_replay", &history_replay},
    {"compare_mixes", &compare_mixes},
    {"budgets", &budgets},
    {"plan_check", &plan_check},
    {"closed_months", &closed_months},
    {"month_close_check", &month_close_reply},
    {"cancel_list", &cancel_list},
    {"watch_lists", &watch_lists},
    {"holdings", &holdings},
    {"estimated_payments", &estimated_payments},
    {"gain_harvesting", &gain_harvesting},
}};

// Turns the shared definition record into the plain JSON value that tool_list collects.
Value define(std::string_view name, std::string_view description, Value props,
             std::initializer_list<std::string_view> required) {
  return mcp::define_tool(name, description, std::move(props), required).to_value();
}

// Describes one share, for history_replay directly and for compare_mixes as the item of its list.
// The bounds repeat what stock_share checks, so the two must change together.
Value stock_share_schema() {
  Value property = Value::object();
  property.set("description", "Share in stocks, 0 to 1");
  property.set("maximum", 1);
  property.set("minimum", 0);
  property.set("type", "number");
  return property;
}

// Wraps the single share in a list of 1 to 6 items, the limits compare_mixes enforces when called.
Value stock_shares_schema() {
  Value property = Value::object();
  property.set("items", stock_share_schema());
  property.set("maxItems", 6);
  property.set("minItems", 1);
  property.set("type", "array");
  return property;
}

}  // namespace

// Stands outside the unnamed namespace, unlike the other tools, so it can be called from elsewhere
// as well as through kTools. The macro is already undefined here, so the early return on a missing
// month is written out.
ToolOutcome month_close_reply(App& app, const Value& arguments) {
  auto month = mcp::text_argument(arguments, "month");
  if (!month) return ToolOutcome::failure(month.error());
  return reply_of(app.month_close_check(*month));
}

// Gives the shared schema builder a name in this namespace; the properties are moved through, so
// the caller's value is used up.
Value input_schema(Value properties, std::initializer_list<std::string_view> required) {
  return mcp::input_schema(std::move(properties), required);
}

// Builds the definitions afresh on each call, in the order of kTools. The tool list test pins this
// order and looks compare_mixes up by its index, so a tool inserted in the middle shifts those
// checks.
Value tool_list() {
  using mcp::integer_property;
  using mcp::properties;
  // One empty object serves the tools without arguments. It is const and passed by value, so each
  // definition gets its own copy.
  const Value none = Value::object();
  Value list = Value::array();
  list.push_back(define("roth_conversions",
                        "Compare Roth conversion strategies for the saved household up to an "
                        "age: taxes paid, IRMAA and what is left (cents).",
                        properties({{"untilAge", integer_property(50, 100)}}), {"untilAge"}));
  list.push_back(define("social_security_ages",
                        "Compare claiming Social Security at each age from 62 to 70 for the saved "
                        "household.",
                        none, {}));
  list.push_back(define("history_replay",
                        "Replay the saved plan through every start year in US market history at a "
                        "stock share: how many start years it survives and the worst ones.",
                        properties({{"stockShare", stock_share_schema()}}), {"stockShare"}));
  list.push_back(define("compare_mixes",
                        "The history replay for several stock shares side by side.",
                        properties({{"stockShares", stock_shares_schema()}}), {"stockShares"}));
  // side is offered but not required, in line with the call, which takes a missing side as none.
  list.push_back(define("budgets",
                        "Every monthly budget by category, the overall budget and rollover "
                        "settings (cents). With the business side on, side picks personal or "
                        "business budgets.",
                        properties({{"side", mcp::enum_property(kSides)}}), {}));
  list.push_back(define("plan_check",
                        "Is the retirement plan complete? What it is missing or may have wrong "
                        "(no Social Security, spending far from the books, healthcare left out, "
                        "values Vantry assumed), each with the page that fixes it.",
                        none, {}));
  list.push_back(define("closed_months",
                        "Months the person has checked and closed (YYYY-MM). Lines in a closed "
                        "month can't change.",
                        none, {}));
  list.push_back(define("month_close_check",
                        "Before closing a month: lines with no category, possible duplicates, "
                        "balance checks and the month's totals. Nothing is closed.",
                        properties({{"month", mcp::text_property("YYYY-MM")}}), {"month"}));
  list.push_back(define("cancel_list",
                        "Regular payments the person has marked to cancel, kept in view until "
                        "they stop.",
                        none, {}));
  list.push_back(define("watch_lists",
                        "The person's watch lists: groups of categories or merchants they keep an "
                        "eye on, with limits.",
                        none, {}));
  list.push_back(define("holdings",
                        "Investment holdings the person entered (ticker, value, cost, fees, "
                        "account).",
                        none, {}));
  list.push_back(define("estimated_payments",
                        "Estimated tax payments recorded for a year, and the total paid (federal "
                        "and state, cents).",
                        properties({{"year", integer_property(2000, 2100)}}), {"year"}));
  // gainsCents is left out of the required list because the call counts it as 0 when missing.
  // Income and gains have a floor of 0 and no upper limit.
  list.push_back(define("gain_harvesting",
                        "Room to realize long-term gains at the 0% federal rate, and the distance "
                        "to the ACA premium-credit cliff, for a year's income (2026 rules, "
                        "cents).",
                        properties({{"filing", mcp::enum_property(kFilings)},
                                    {"incomeCents", integer_property(0, std::nullopt)},
                                    {"gainsCents", integer_property(0, std::nullopt)},
                                    {"householdSize", integer_property(1, 12)}}),
                        {"filing", "incomeCents", "householdSize"}));
  return list;
}

// Only kTools links a name to its function; a tool that is defined in tool_list but has no entry
// there would be offered to clients and never found here.
std::optional<ToolOutcome> call_tool(App& app, std::string_view name, const Value& arguments) {
  return mcp::run_listed_tool(kTools, app, name, arguments);
}

}  // namespace fin_app::mcp_plan
