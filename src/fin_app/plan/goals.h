#pragma once

// The household's savings goals: the stored list of the setting "goals" (also carried by the plan
// file and the assistant's proposed goal change) and the goal as the goals page shows it. The
// records' JSON forms are declared here; include this only where goals are read or written.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fin_core/days.h"
#include "fin_db/ledger.h"
#include "fin_json/record.h"

namespace fin_app {

// An account linked to a goal.
struct GoalLink {
  std::int64_t account_id = 0;
  std::optional<std::int64_t> cents;  // a set amount counted from that account; none: all of it

  bool operator==(const GoalLink&) const = default;
};

// A savings goal as the user sets it.
struct Goal {
  std::string id;  // empty for a new goal until ids are assigned
  std::string name;
  std::int64_t target_cents = 0;
  std::int64_t saved_cents = 0;
  std::string by_date;  // "%Y-%m-%d"
  std::vector<GoalLink> links;

  // One goal from a whole text (a proposed goal change carries one), or the reader's error.
  [[nodiscard]] static std::expected<Goal, std::string> read_buffered(std::string_view text);

  bool operator==(const Goal&) const = default;
};

// One goal with its progress, as the goals page shows it. Written only.
struct GoalView {
  std::string id;
  std::string name;
  std::int64_t target_cents = 0;
  std::int64_t saved_cents = 0;
  std::string by_date;
  std::int64_t months_left = 0;
  std::int64_t monthly_needed_cents = 0;
  std::int64_t percent = 0;
  std::string status;  // "done", "past_due", "on_track", "behind" or "unknown"
  std::optional<std::int64_t> typical_monthly_cents;
  std::vector<GoalLink> links;
  std::vector<std::string> linked_accounts;

  bool operator==(const GoalView&) const = default;
};

// Stored, and in the assistant's values, a link without a set amount has no "cents"; the stored
// "cents":null of earlier versions still reads as none.
inline auto json_record(fin_json::Tag<GoalLink>) {
  using namespace fin_json::fields;
  return fin_json::record<GoalLink>("GoalLink", required("accountId", &GoalLink::account_id),
                                    optional("cents", &GoalLink::cents).skip_if_empty());
}

// The links as the goals page's reply writes them: "cents":null for a link without a set amount.
// The assistant's "goals" reply value leaves the key out, as the stored form does.
struct GoalLinkReplyForm {
  static const auto& get() {
    using namespace fin_json::fields;
    static const auto form =
        fin_json::record<GoalLink>("GoalLink", required("accountId", &GoalLink::account_id),
                                   optional("cents", &GoalLink::cents).skip_in_value_if_empty());
    return form;
  }
};
using GoalLinkReplyList =
    fin_json::ListOf<GoalLink, fin_json::RecordForm<GoalLink, GoalLinkReplyForm>>;

inline auto json_record(fin_json::Tag<Goal>) {
  using namespace fin_json::fields;
  return fin_json::record<Goal>(
      "Goal", defaulted("id", &Goal::id).skip_if_empty(), required("name", &Goal::name),
      required("targetCents", &Goal::target_cents), required("savedCents", &Goal::saved_cents),
      required("byDate", &Goal::by_date), defaulted("links", &Goal::links).skip_if_empty());
}

inline auto json_record(fin_json::Tag<GoalView>) {
  using namespace fin_json::fields;
  using V = GoalView;
  return fin_json::record<V>(
      "GoalView", required("id", &V::id), required("name", &V::name),
      required("targetCents", &V::target_cents), required("savedCents", &V::saved_cents),
      required("byDate", &V::by_date), required("monthsLeft", &V::months_left),
      required("monthlyNeededCents", &V::monthly_needed_cents), required("percent", &V::percent),
      required("status", &V::status), optional("typicalMonthlyCents", &V::typical_monthly_cents),
      required<GoalLinkReplyList>("links", &V::links),
      required("linkedAccounts", &V::linked_accounts));
}

inline constexpr std::size_t kMaxGoals = 30;

// The one order of the goals on every computer of a household: the stored list and what linked
// accounts give are in it, whichever computer a goal was made on and in whichever order the
// computers merged. Goals come in the order they were made, told by the time a new goal's id
// begins with; goals whose id tells no time (made before ids told it, or saved with an id of
// the caller's) come first. Equal times go by name, then id (bytes).
//
// The time the id tells, in Unix milliseconds: an id made by new_goal_id; none for another id.
[[nodiscard]] std::optional<std::int64_t> goal_made_ms(std::string_view id);
// An id for a goal made at the time (kept within 0 to 2^48 - 1): 12 hex digits of the time, "-"
// and a random row id. An earlier reader takes it as any other id.
[[nodiscard]] std::string new_goal_id(std::int64_t made_ms);
// Whether the goal of id_a and name_a comes before that of id_b and name_b.
[[nodiscard]] bool goal_comes_before(std::string_view id_a, std::string_view name_a,
                                     std::string_view id_b, std::string_view name_b);
// Puts the goals in that order; true when any moved.
bool order_goals(std::vector<Goal>& goals);

// The first goal of the name, letters A-Z in any case, other bytes exactly; null for none.
[[nodiscard]] Goal* find_goal_by_name(std::vector<Goal>& goals, std::string_view name);
// Removes every goal of the name, compared as find_goal_by_name does; the number removed.
std::size_t remove_goals_named(std::vector<Goal>& goals, std::string_view name);

struct AccountInfo;

// The month rows (oldest first) from the first month with a line on.
[[nodiscard]] std::span<const fin_db::ledger::CashFlowPeriod> skip_empty_leading_months(
    std::span<const fin_db::ledger::CashFlowPeriod> months);
// What each account can give its goals: its balance when above 0, else 0.
[[nodiscard]] std::unordered_map<std::int64_t, std::int64_t> goal_account_balances(
    const std::vector<AccountInfo>& accounts);
// Linked goals, in the order given (App::goals gives them in the goals' one order), save what
// their links take of the accounts' balances; an account's money goes to the goals that come
// first, and a link without a set amount takes all that is left of it.
[[nodiscard]] std::vector<Goal> allocate_goal_links(
    std::vector<Goal> goals, std::unordered_map<std::int64_t, std::int64_t>& available);
// The names of the linked accounts that still exist, in link order.
[[nodiscard]] std::vector<std::string> linked_account_names(
    const std::vector<GoalLink>& links, const std::unordered_map<std::int64_t, std::string>& names);
// One view per goal, in stored order, against today and the typical monthly surplus.
[[nodiscard]] std::vector<GoalView> goal_views(
    std::vector<Goal> goals, fin_core::Day today, std::optional<std::int64_t> typical_monthly,
    const std::unordered_map<std::int64_t, std::string>& names);
// By date text, then name (bytes), stored order kept between equals.
void order_goal_views(std::vector<GoalView>& views);
// Every account id, in the list's order.
[[nodiscard]] std::vector<std::int64_t> account_id_list(const std::vector<AccountInfo>& accounts);

}  // namespace fin_app
