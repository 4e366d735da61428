// The savings goals as the active plan sees them.

#include "fin_app/plan/goals.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/accounts.h"
#include "fin_app/collect_steps.h"
#include "fin_app/dates.h"
#include "fin_app/household/row_ids.h"
#include "fin_core/money.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace {

constexpr std::string_view kGoalsKey = "goals";
constexpr std::size_t kMaxGoalNameBytes = 60;
constexpr std::int64_t kMaxGoalCents = 100'000'000'000;
// A made time is 12 hex digits at the front of the id, then "-" and a random row id.
constexpr std::size_t kMadeDigits = 12;
constexpr std::int64_t kMaxMadeMs = (std::int64_t{1} << (4 * kMadeDigits)) - 1;

[[nodiscard]] std::string unreadable_goals(const fin_json::Error& error) {
  return "saved goals are unreadable: " + fin_json::json_error_text(error);
}

[[nodiscard]] bool same_goal_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         fin_core::text::ascii_lowercase(a) == fin_core::text::ascii_lowercase(b);
}

[[nodiscard]] std::expected<void, std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

// Whole calendar months from today to the day, a started month counted whole.
[[nodiscard]] std::int64_t months_until(fin_core::Day today, fin_core::Day by) {
  std::int64_t months =
      (static_cast<std::int64_t>(static_cast<int>(by.year())) - static_cast<int>(today.year())) *
          12 +
      (static_cast<std::int64_t>(static_cast<unsigned>(by.month())) -
       static_cast<unsigned>(today.month()));
  if (by.day() > today.day()) ++months;
  return std::max<std::int64_t>(months, 1);
}

[[nodiscard]] bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The time for a goal made now into the list: after every goal's there, so that a new goal
// still comes after those this computer had, also when its clock was set back.
[[nodiscard]] std::int64_t next_made_ms(const std::vector<Goal>& goals) {
  std::int64_t made = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (const Goal& goal : goals) {
    if (const auto at = goal_made_ms(goal.id); at && *at >= made) made = *at + 1;
  }
  return std::clamp<std::int64_t>(made, 0, kMaxMadeMs);
}

}  // namespace

std::optional<std::int64_t> goal_made_ms(std::string_view id) {
  constexpr std::size_t kRandomDigits = 12;
  if (id.size() != kMadeDigits + 1 + kRandomDigits || id[kMadeDigits] != '-') return std::nullopt;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i != kMadeDigits && !is_lower_hex(id[i])) return std::nullopt;
  }
  std::int64_t made = 0;
  std::from_chars(id.data(), id.data() + kMadeDigits, made, 16);
  return made;
}

std::string new_goal_id(std::int64_t made_ms) {
  return fmt::format("{:012x}-{}", std::clamp<std::int64_t>(made_ms, 0, kMaxMadeMs),
                     household::new_row_id());
}

bool goal_comes_before(std::string_view id_a, std::string_view name_a, std::string_view id_b,
                       std::string_view name_b) {
  // No time sorts before every time.
  const auto made_a = goal_made_ms(id_a);
  const auto made_b = goal_made_ms(id_b);
  if (made_a != made_b) return made_a < made_b;
  if (name_a != name_b) return name_a < name_b;
  return id_a < id_b;
}

bool order_goals(std::vector<Goal>& goals) {
  const auto before = [](const Goal& a, const Goal& b) {
    return goal_comes_before(a.id, a.name, b.id, b.name);
  };
  if (std::ranges::is_sorted(goals, before)) return false;
  std::ranges::stable_sort(goals, before);
  return true;
}

Goal* find_goal_by_name(std::vector<Goal>& goals, std::string_view name) {
  const auto found = std::ranges::find_if(
      goals, [&](const Goal& goal) { return same_goal_name(goal.name, name); });
  return found == goals.end() ? nullptr : &*found;
}

std::size_t remove_goals_named(std::vector<Goal>& goals, std::string_view name) {
  return std::erase_if(goals, [&](const Goal& goal) { return same_goal_name(goal.name, name); });
}

std::span<const fin_db::ledger::CashFlowPeriod> skip_empty_leading_months(
    std::span<const fin_db::ledger::CashFlowPeriod> months) {
  const auto first = std::ranges::find_if(
      months, [](const fin_db::ledger::CashFlowPeriod& month) { return month.count != 0; });
  return months.subspan(static_cast<std::size_t>(first - months.begin()));
}

std::unordered_map<std::int64_t, std::int64_t> goal_account_balances(
    const std::vector<AccountInfo>& accounts) {
  std::unordered_map<std::int64_t, std::int64_t> available;
  available.reserve(accounts.size());
  for (const AccountInfo& account : accounts) {
    available.insert_or_assign(account.id, std::max<std::int64_t>(account.balance_cents, 0));
  }
  return available;
}

std::vector<Goal> allocate_goal_links(std::vector<Goal> goals,
                                      std::unordered_map<std::int64_t, std::int64_t>& available) {
  for (Goal& goal : goals) {
    if (goal.links.empty()) continue;
    __int128 saved = 0;
    for (const GoalLink& link : goal.links) {
      std::int64_t& remaining = available[link.account_id];
      // A stored set amount below 0 (a hand edit) takes nothing rather than giving money back.
      const std::int64_t take =
          std::clamp<std::int64_t>(link.cents.value_or(remaining), 0, remaining);
      remaining -= take;
      saved += take;
    }
    goal.saved_cents = fin_core::money::saturate(saved);
  }
  return goals;
}

std::vector<std::string> linked_account_names(
    const std::vector<GoalLink>& links,
    const std::unordered_map<std::int64_t, std::string>& names) {
  std::vector<std::string> out;
  for (const GoalLink& link : links) {
    if (const auto found = names.find(link.account_id); found != names.end()) {
      out.push_back(found->second);
    }
  }
  return out;
}

std::vector<GoalView> goal_views(std::vector<Goal> goals, fin_core::Day today,
                                 std::optional<std::int64_t> typical_monthly,
                                 const std::unordered_map<std::int64_t, std::string>& names) {
  std::vector<GoalView> views;
  views.reserve(goals.size());
  for (Goal& goal : goals) {
    const fin_core::Day by = parse_trimmed_day(goal.by_date).value_or(today);
    const std::int64_t remaining = std::max<std::int64_t>(
        fin_core::money::saturate(static_cast<__int128>(goal.target_cents) - goal.saved_cents), 0);
    GoalView view;
    if (by > today) {
      view.months_left = months_until(today, by);
      view.monthly_needed_cents =
          remaining / view.months_left + (remaining % view.months_left != 0 ? 1 : 0);
      if (remaining == 0) {
        view.status = "done";
      } else if (!typical_monthly) {
        view.status = "unknown";
      } else {
        view.status = *typical_monthly >= view.monthly_needed_cents ? "on_track" : "behind";
      }
    } else {
      view.months_left = 0;
      view.monthly_needed_cents = remaining;
      view.status = remaining == 0 ? "done" : "past_due";
    }
    // A stored target of 0 or less cannot be divided by: reached or not at all.
    if (goal.target_cents <= 0) {
      view.percent = goal.saved_cents >= goal.target_cents ? 100 : 0;
    } else {
      view.percent = static_cast<std::int64_t>(std::clamp<__int128>(
          static_cast<__int128>(goal.saved_cents) * 100 / goal.target_cents, 0, 100));
    }
    view.linked_accounts = linked_account_names(goal.links, names);
    view.id = std::move(goal.id);
    view.name = std::move(goal.name);
    view.target_cents = goal.target_cents;
    view.saved_cents = goal.saved_cents;
    view.by_date = std::move(goal.by_date);
    view.typical_monthly_cents = typical_monthly;
    view.links = std::move(goal.links);
    views.push_back(std::move(view));
  }
  return views;
}

void order_goal_views(std::vector<GoalView>& views) {
  std::ranges::stable_sort(views, [](const GoalView& a, const GoalView& b) {
    if (a.by_date != b.by_date) return a.by_date < b.by_date;
    return a.name < b.name;
  });
}

std::vector<std::int64_t> account_id_list(const std::vector<AccountInfo>& accounts) {
  std::vector<std::int64_t> ids;
  ids.reserve(accounts.size());
  for (const AccountInfo& account : accounts) ids.push_back(account.id);
  return ids;
}

std::expected<std::vector<Goal>, std::string> App::load_goals() {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kGoalsKey));
  std::vector<Goal> goals;
  if (text && !text->empty()) {
    auto read = fin_json::json_from_text<std::vector<Goal>>(*text);
    if (!read) return std::unexpected(unreadable_goals(read.error()));
    goals = std::move(*read);
  }
  // A goal without an id, or with an earlier goal's id, gets one of its own, so that a saved
  // plan can tell its goals apart. Only the base's own list is written back: while another plan
  // is active the goals are that plan's, and their repair waits in memory for its next save.
  // Goals are given in their one order, whatever order a list stored earlier has: the figures
  // are the same on every computer of the household.
  const bool repaired = assign_goal_ids(goals);
  order_goals(goals);
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  if (!plan) {
    if (repaired) APP_TRY(fin_db::settings::set(db_, kGoalsKey, fin_json::json_to_text(goals)));
    return goals;
  }
  APP_ASSIGN_OR_RETURN(const auto value, setting_in_plan(kGoalsKey, plan));
  if (!value) return goals;
  auto in_plan = fin_json::json_from_value<std::vector<Goal>>(*value);
  if (!in_plan) return std::unexpected(unreadable_goals(in_plan.error()));
  assign_goal_ids(*in_plan);
  order_goals(*in_plan);
  return std::move(*in_plan);
}

std::expected<void, std::string> App::store_goals(const std::vector<Goal>& goals) {
  std::vector<Goal> ordered = goals;
  order_goals(ordered);
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  if (plan) return save_setting_in_plan(*plan, kGoalsKey, fin_json::json_to_value(ordered));
  APP_TRY(fin_db::settings::set(db_, kGoalsKey, fin_json::json_to_text(ordered)));
  return {};
}

std::expected<void, std::string> App::set_goal(const Goal& goal) {
  const std::string_view name = fin_core::text::trim(goal.name);
  if (name.empty() || name.size() > kMaxGoalNameBytes) return fail("Give the goal a short name.");
  if (goal.target_cents < 1 || goal.target_cents > kMaxGoalCents) {
    return fail("The target must be more than zero.");
  }
  if (goal.saved_cents < 0 || goal.saved_cents > kMaxGoalCents) {
    return fail("What's saved so far can't be negative.");
  }
  if (!parse_trimmed_day(goal.by_date)) return fail("Enter the date as YYYY-MM-DD.");
  APP_ASSIGN_OR_RETURN(const auto account_list, accounts());
  const std::vector<std::int64_t> ids = account_id_list(account_list);
  for (const GoalLink& link : goal.links) {
    if (std::ranges::find(ids, link.account_id) == ids.end()) {
      return fail("That account no longer exists.");
    }
    if (link.cents && (*link.cents < 1 || *link.cents > kMaxGoalCents)) {
      return fail("A set amount must be more than zero.");
    }
  }
  APP_ASSIGN_OR_RETURN(auto goals, load_goals());

  Goal saved{goal.id,
             std::string(name),
             goal.target_cents,
             goal.saved_cents,
             std::string(fin_core::text::trim(goal.by_date)),
             goal.links};
  // A goal saved with its own id is that goal, whatever name it brings now: a rename. Found by
  // name otherwise, as a goal given again by name replaces the one of that name.
  Goal* same = nullptr;
  if (!fin_core::text::trim(saved.id).empty()) {
    const auto found = std::ranges::find_if(goals, [&](const Goal& g) { return g.id == saved.id; });
    if (found != goals.end()) same = &*found;
  }
  if (same != nullptr) {
    if (std::ranges::any_of(goals, [&](const Goal& g) {
          return &g != same && same_goal_name(g.name, saved.name);
        })) {
      return std::unexpected(fmt::format("{} is already a goal.", saved.name));
    }
  } else {
    same = find_goal_by_name(goals, saved.name);
  }
  if (same != nullptr) {
    saved.id = same->id;
    *same = std::move(saved);
  } else if (goals.size() >= kMaxGoals) {
    return fail("That is more goals than Vantry can track (30).");
  } else {
    // A new goal that brings no id of its own gets one that tells when it was made; an id it
    // brings is no other goal's (that goal would have been found above).
    if (fin_core::text::trim(saved.id).empty()) saved.id = new_goal_id(next_made_ms(goals));
    goals.push_back(std::move(saved));
  }
  assign_goal_ids(goals);
  return store_goals(goals);
}

std::expected<void, std::string> App::remove_goal(std::string_view name) {
  APP_ASSIGN_OR_RETURN(auto goals, load_goals());
  if (remove_goals_named(goals, name) == 0) return fail("No such goal.");
  return store_goals(goals);
}

std::expected<std::vector<GoalView>, std::string> App::goals() {
  const fin_core::Day day = today();
  const std::chrono::year_month this_month{day.year(), day.month()};
  const fin_core::Day from = (this_month - std::chrono::months{3}) / std::chrono::day{1};
  const fin_core::Day to{std::chrono::sys_days{month_start(day)} - std::chrono::days{1}};
  APP_ASSIGN_OR_RETURN(const auto months, period_totals(from, to, "month"));
  std::optional<std::int64_t> typical;
  if (const auto kept = skip_empty_leading_months(months); !kept.empty()) {
    __int128 sum = 0;
    for (const auto& month : kept) sum += month.net;
    typical = static_cast<std::int64_t>(sum / static_cast<__int128>(kept.size()));
  }

  APP_ASSIGN_OR_RETURN(const auto account_list, accounts());
  auto available = goal_account_balances(account_list);
  const auto names = account_name_map(account_list);
  APP_ASSIGN_OR_RETURN(auto stored, load_goals());
  auto views = goal_views(allocate_goal_links(std::move(stored), available), day, typical, names);
  order_goal_views(views);
  return views;
}

std::expected<Goal, std::string> Goal::read_buffered(std::string_view text) {
  auto read = fin_json::json_from_text<Goal>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

}  // namespace fin_app
