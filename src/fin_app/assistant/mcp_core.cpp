/*
 * Answers the core read tools: each handler reads its arguments, asks the App or the plan engine,
 * and wraps the result or the failure as a ToolOutcome. Handlers are reached by name through one
 * table, while a separate list describes the same tools and their arguments to clients. Nothing in
 * this code ties the two together, so adding, renaming or removing a tool means changing both.
 * Handlers keep no state between calls.
 */
#include "fin_app/assistant/mcp_core.h"

#include <array>
#include <string>

#include "fin_app/app.h"
#include "fin_app/assistant/mcp_tool.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/balance_sheet.h"
#include "fin_app/books/forecast.h"
#include "fin_app/books/ledger_json.h"
#include "fin_app/books/net_worth.h"
#include "fin_app/books/spending_json.h"
#include "fin_app/budgets/budgets_json.h"
#include "fin_app/home/insights.h"
#include "fin_app/household/household.h"
#include "fin_app/plan/allocation.h"
#include "fin_app/plan/debts.h"
#include "fin_app/plan/plan_runs.h"
#include "fin_app/plan/retire_when.h"
#include "fin_plan/checkup.h"
#include "fin_plan/checkup_json.h"
#include "fin_plan/explorers_json.h"
#include "fin_plan/safe_spend.h"

namespace fin_app::mcp {

// Picks the parts of a run that go into the reply. A field added to the run's result stays out of
// the tool's answer until it is added here and to the view.
RetirementPlanView RetirementPlanView::of(const fin_plan::QuickPlanResult& run) {
  return RetirementPlanView{.success_rate = run.success_rate,
                            .depleted_year = run.depleted_year,
                            .milestones = run.milestones,
                            .alerts = run.alerts,
                            .legacy = run.legacy,
                            .self_employed_limits = run.self_employed_limits};
}

namespace {

using fin_json::Value;

// Used only to describe the accepted values in the tool definitions. The handlers pass the grain
// on as plain text, so a new word here does not by itself make the App understand it.
constexpr std::array<std::string_view, 4> kGrains = {"week", "month", "quarter", "year"};
constexpr std::array<std::string_view, 3> kRiskLevels = {"conservative", "moderate", "aggressive"};
// The limits in these two messages repeat the integer_property bounds of the forecast and
// net_worth_history definitions; change them together, or clients are told two different ranges.
constexpr std::string_view kForecastRange = "Choose between 1 and 60 months.";
constexpr std::string_view kHistoryRange = "Choose between 1 and 120 months.";

// An optional side text as the App's members take it.
std::optional<std::string_view> side_view(const std::optional<std::string>& side) {
  // The result points into the caller's string, so side must be a named local that lives through
  // the App call, as it is in each handler below. Passing a temporary would leave the view
  // dangling.
  return side ? std::optional<std::string_view>(*side) : std::nullopt;
}

// Every reader of a tool returns its failure at once: the first argument that fails names
// itself.
#define MCP_READ(var, expr)                                         \
  auto var##_read = (expr);                                         \
  if (!var##_read) return ToolOutcome::failure(var##_read.error()); \
  auto var = std::move(*var##_read)

// The arguments are left unnamed because the tool takes none; anything sent is ignored.
ToolOutcome accounts(App& app, const Value&) {
  return reply_of(app.accounts());
}

ToolOutcome balance_sheet(App& app, const Value&) {
  return reply_of(app.balance_sheet());
}

ToolOutcome cash_flow(App& app, const Value& args) {
  // Reading order decides which fault is reported. With all three arguments missing, the person
  // hears about "from" only, and the App is not called.
  MCP_READ(from, text_argument(args, "from"));
  MCP_READ(to, text_argument(args, "to"));
  MCP_READ(grain, text_argument(args, "grain"));
  // Read without MCP_READ, as the side is optional and this reader has no failure to return.
  const auto side = side_argument(args);
  return reply_of(app.cash_flow(from, to, grain, side_view(side)));
}

ToolOutcome categories(App& app, const Value& args) {
  MCP_READ(day, text_argument(args, "day"));
  MCP_READ(grain, text_argument(args, "grain"));
  // A plain bool with no failure path, which is why "income" can be left off the required list in
  // the definition.
  const bool income = flag_argument(args, "income");
  const auto side = side_argument(args);
  return reply_of(app.categories(day, grain, income, side_view(side)));
}

ToolOutcome budget_status(App& app, const Value& args) {
  MCP_READ(day, text_argument(args, "day"));
  MCP_READ(grain, text_argument(args, "grain"));
  const auto side = side_argument(args);
  return reply_of(app.budget_status(day, grain, side_view(side)));
}

ToolOutcome forecast(App& app, const Value& args) {
  // The reader is shared with net_worth_history; the message passed in is what differs, 60 months
  // here against 120 there.
  MCP_READ(months, months_argument(args, kForecastRange));
  return reply_of(app.forecast(months));
}

ToolOutcome recurring(App& app, const Value& args) {
  MCP_READ(from, text_argument(args, "from"));
  MCP_READ(to, text_argument(args, "to"));
  return reply_of(app.recurring(from, to));
}

ToolOutcome debt_plan(App& app, const Value& args) {
  // A monthly amount in cents: 25000 means 250 dollars more each month.
  MCP_READ(extra, signed_argument(args, "extraCents"));
  return reply_of(app.debt_plan(extra));
}

ToolOutcome insights(App& app, const Value&) {
  return reply_of(app.insights());
}

ToolOutcome net_worth_history(App& app, const Value& args) {
  MCP_READ(months, months_argument(args, kHistoryRange));
  return reply_of(app.net_worth_history(months));
}

ToolOutcome suggest_allocation(App& app, const Value& args) {
  // A yearly amount in cents, unlike the monthly one of debt_plan: 1200000 means 12,000 dollars a
  // year.
  MCP_READ(savings, signed_argument(args, "yearlySavingsCents"));
  return reply_of(app.suggest_allocation(savings));
}

// Two steps can fail, loading the saved plan and running it, and each returns its own message. The
// run is already unwrapped by the last line, so the view is sent with reply_value, where handlers
// holding a result that may have failed use reply_of.
ToolOutcome retirement_plan(App& app, const Value&) {
  MCP_READ(plan, plan_input_with_picks(app, app.today()));
  MCP_READ(run, fin_plan::run_plan(plan.input, plan.picks, kToolPlanRuns));
  return reply_value(RetirementPlanView::of(run));
}

// The plan input comes before the target, so a plan that cannot be read is what is reported.
ToolOutcome safe_spend(App& app, const Value& args) {
  MCP_READ(plan, plan_input_with_picks(app, app.today()));
  MCP_READ(target, target_argument(args));
  // No number of runs is passed here, unlike in retirement_plan and retire_when, so changing
  // kToolPlanRuns does not alter this call's arguments.
  return reply_of(fin_plan::safe_spend(plan.input, plan.picks, target));
}

// The household comes before the target, for the same reason.
ToolOutcome retire_when(App& app, const Value& args) {
  MCP_READ(household, app.household());
  MCP_READ(target, target_argument(args));
  // Called on the class, not on app: the household read above is handed in, and the search works
  // from that one copy.
  return reply_of(App::retire_when(household, app.today(), target, kToolPlanRuns));
}

ToolOutcome investment_checkup(App& app, const Value& args) {
  MCP_READ(risk, risk_argument(args));
  return reply_of(app.investment_checkup(risk));
}

#undef MCP_READ

// In listing order.
constexpr std::array<ToolEntry, 15> kCoreTools = {{
    {"accounts", &accounts},
    {"balance_sheet", &balance_sheet},
    {"cash_flow", &cash_flow},
    {"categories", &categories},
    {"budget_status", &budget_status},
    {"forecast", &forecast},
    {"recurring", &recurring},
    {"debt_plan", &debt_plan},
    {"insights", &insights},
    {"net_worth_history", &net_worth_history},
    {"suggest_allocation", &suggest_allocation},
    {"retirement_plan", &retirement_plan},
    {"safe_spend", &safe_spend},
    {"retire_when", &retire_when},
    {"investment_checkup", &investment_checkup},
}};

// Built anew on each call. An argument that appears among the properties but not in the last list
// is optional: cash_flow needs "from", "to" and "grain", and "side" may be left out. A bound of
// nullopt means no upper limit is stated.
std::vector<ToolDefinition> core_definitions() {
  // One schema value shared by the three tools that take a grain, so they cannot drift apart.
  const Value grain = enum_property(kGrains);
  // A share of simulated futures, not a percentage: 0.9 asks for a plan that works in nine of ten.
  const Value target = number_property(0.5, 0.99);
  return {
      define_tool("accounts", "List accounts with balances (cents).", Value::object(), {}),
      define_tool("balance_sheet", "Assets, debts and net worth (cents).", Value::object(), {}),
      define_tool("cash_flow", "Income, spending and net per period between two dates.",
                  properties({{"from", text_property("YYYY-MM-DD")},
                              {"to", text_property("YYYY-MM-DD")},
                              {"grain", grain},
                              {"side", side_property()}}),
                  {"from", "to", "grain"}),
      define_tool("categories", "Spending (or income) by category for the period containing a day.",
                  properties({{"day", text_property()},
                              {"grain", grain},
                              {"income", boolean_property()},
                              {"side", side_property()}}),
                  {"day", "grain"}),
      define_tool(
          "budget_status", "Budget vs spending per category for the period containing a day.",
          properties({{"day", text_property()}, {"grain", grain}, {"side", side_property()}}),
          {"day", "grain"}),
      define_tool("forecast", "Monthly projection from the household's own history.",
                  properties({{"months", integer_property(1, 60)}}), {"months"}),
      define_tool("recurring",
                  "Recurring payments and paychecks found in a date range, biggest yearly amount "
                  "first.",
                  properties({{"from", text_property()}, {"to", text_property()}}), {"from", "to"}),
      define_tool("debt_plan",
                  "Payoff time and interest for the debts that have a rate and minimum, with a "
                  "monthly extra payment (cents).",
                  properties({{"extraCents", integer_property(0, std::nullopt)}}), {"extraCents"}),
      define_tool("insights", "Plain-language observations about the last full month.",
                  Value::object(), {}),
      define_tool("net_worth_history",
                  "Net worth at each of the last N month-ends (cents), oldest first.",
                  properties({{"months", integer_property(1, 120)}}), {"months"}),
      define_tool("suggest_allocation", "Suggested split of a yearly savings amount (cents).",
                  properties({{"yearlySavingsCents", integer_property(0, std::nullopt)}}),
                  {"yearlySavingsCents"}),
      define_tool("retirement_plan",
                  "The saved household's retirement plan: chance it works, milestones, heads-ups, "
                  "what is left for heirs (cents). Nothing is changed.",
                  Value::object(), {}),
      define_tool("safe_spend",
                  "The most the household can spend a year (cents, today's dollars) while the plan "
                  "works in the given share of simulated futures.",
                  properties({{"target", target}}), {"target"}),
      define_tool("retire_when",
                  "The earliest retirement age at which the plan works in the given share of "
                  "simulated futures.",
                  properties({{"target", target}}), {"target"}),
      define_tool("investment_checkup",
                  "The saved holdings against a target mix, with fees and concentration flags.",
                  properties({{"risk", enum_property(kRiskLevels)}}), {"risk"}),
  };
}

}  // namespace

// Gives the bare definitions in the order written above. The read-only annotations are not set
// here; tool_annotations adds them for every read table at once.
Value tool_list() {
  Value list = Value::array();
  for (const ToolDefinition& definition : core_definitions()) {
    list.push_back(definition.to_value());
  }
  return list;
}

// An empty result means the name is not in this table, which sends run_tool on to the next one; a
// tool that was found and failed comes back as a filled outcome.
std::optional<ToolOutcome> call_core_tool(App& app, std::string_view name, const Value& arguments) {
  return run_listed_tool(kCoreTools, app, name, arguments);
}

}  // namespace fin_app::mcp
