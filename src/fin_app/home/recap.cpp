/*
 * Puts together the weekly recap and keeps the record behind the Monday notice. weekly_recap looks
 * back at the last finished week and the one before it, ahead at seven days of bills and at the
 * current month's budget, then takes suggestions from recap_moves, which ranks them by yearly
 * worth. The steps that pick and rank bills, fees, price rises and debts work on rows handed to
 * them and touch no database. The notice is one JSON setting that is read, changed and written
 * back whole.
 */
#include "fin_app/home/recap.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/recurring.h"
#include "fin_app/books/transactions.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/dates.h"
#include "fin_app/guarded_save.h"
#include "fin_app/household/household.h"
#include "fin_app/household/read_fallback.h"
#include "fin_app/plan/debts.h"
#include "fin_core/text.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace {

using fin_core::Cents;
using fin_core::Day;
using fin_core::money::saturate;

// Holds the week_of text of the recap last marked as seen. weekly_recap compares it with its own
// week, so a new week is unseen without any reset.
constexpr std::string_view kSeenKey = "recap.seen";
constexpr std::string_view kNoticeKey = "recap.notice";
constexpr std::string_view kHouseholdUnreadable =
    "Your household could not be read, so this recap leaves out whose money is whose.";
constexpr std::string_view kEmailMessage = "Enter the email address for the Monday notice.";
constexpr std::size_t kMaxEmailBytes = 200;

constexpr std::int64_t kFeeDays = 90;
// Shared by recent_recurring and the charge rows in recap_moves, so a price rise is measured over
// the same span in which the payee was found to recur.
constexpr std::int64_t kRecurringDays = 400;
constexpr std::int64_t kSpendingDays = 30;
constexpr std::int64_t kExpensiveDebtBp = 1000;

// Phrases that only a bank fee line carries; they may stand inside longer text.
constexpr std::array<std::string_view, 7> kFeePhrases{
    "overdraft",   "late fee",        "late charge", "atm fee",
    "service fee", "maintenance fee", "monthly fee"};
// Short enough to hide inside other words ("transfer"): it counts only as a word of its own.
constexpr std::u32string_view kFeeWord = U"nsf";

// Money out as a positive amount, never overflowing at the smallest Cents.
[[nodiscard]] Cents out_amount(Cents amount) {
  return saturate(-static_cast<__int128>(amount));
}

// Tries each hit, not just the first: in "transfer nsf" the hit inside "transfer" fails because a
// letter precedes it, and the search moves on to the separate word. Start and end of the text
// count as word borders.
[[nodiscard]] bool has_word(std::u32string_view text, std::u32string_view word) {
  for (std::size_t at = text.find(word); at != std::u32string_view::npos;
       at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    const bool starts = at == 0 || !fin_core::text::is_alphanumeric(text[at - 1]);
    const bool ends = end == text.size() || !fin_core::text::is_alphanumeric(text[end]);
    if (starts && ends) return true;
  }
  return false;
}

// Expects text already in lower case, as bank_fees_total passes it; "NSF" in capitals would not
// match.
[[nodiscard]] bool names_bank_fee(std::string_view lowered) {
  if (std::ranges::any_of(kFeePhrases, [&](std::string_view phrase) {
        return lowered.find(phrase) != std::string_view::npos;
      })) {
    return true;
  }
  return has_word(fin_core::text::decode_utf8(lowered), kFeeWord);
}

[[nodiscard]] bool notice_readable(std::string_view text) {
  return fin_json::json_from_text<RecapNotice>(text).has_value();
}

[[nodiscard]] bool address_takes_notice(std::string_view address) {
  if (address.size() > kMaxEmailBytes || address.find('@') == std::string_view::npos) {
    return false;
  }
  return std::ranges::none_of(fin_core::text::decode_utf8(address), fin_core::text::is_white_space);
}

// The whole record again; a damaged value it replaces is kept aside first.
[[nodiscard]] std::expected<void, std::string> store_notice(const fin_db::DbConnection& db,
                                                            const RecapNotice& notice) {
  return save_guarded_setting(db, kNoticeKey, fin_json::json_to_text(notice), &notice_readable);
}

[[nodiscard]] RecapMove move(std::string_view kind, std::string text, __int128 yearly,
                             std::string_view page) {
  // Callers work out the yearly value in 128 bits and it is clamped to Cents here, so a product
  // such as rise * 12 does not overflow.
  return RecapMove{std::string(kind), std::move(text), saturate(yearly), std::string(page)};
}

}  // namespace

Day recap_week_of(Day today) {
  // Goes back to this week's Monday, then seven days more: 7 days on a Monday, 2 + 7 = 9 on a
  // Wednesday, 6 + 7 = 13 on a Sunday. The week named has therefore ended whatever day it is
  // today.
  return fin_core::add_days(today,
                            -static_cast<std::int64_t>(fin_core::days_since_monday(today)) - 7);
}

std::vector<RecapItem> bills_due_this_week(std::vector<RecurringPayee> payees, Day today) {
  const Day end = fin_core::add_days(today, 7);
  std::vector<RecapItem> bills;
  for (auto& payee : payees) {
    if (payee.typical_cents >= 0) continue;
    const auto expected = fin_core::parse_day(payee.next_expected);
    // A bill due today counts, one due in exactly seven days does not. A payee whose next day does
    // not read is skipped without an error.
    if (!expected || *expected < today || *expected >= end) continue;
    bills.push_back(RecapItem{std::move(payee.payee), out_amount(payee.typical_cents),
                              std::move(payee.next_expected)});
  }
  return bills;
}

void order_recap_bills(std::vector<RecapItem>& bills) {
  std::ranges::stable_sort(bills, {}, &RecapItem::day);
}

Cents bank_fees_total(const std::vector<TxnView>& rows) {
  __int128 total = 0;
  for (const auto& row : rows) {
    if (row.amount_cents >= 0 || row.category == "Transfer") continue;
    // The joining space keeps payee and memo apart as words: "Bank" and "NSF" become "bank nsf",
    // where "banknsf" would not match.
    if (!names_bank_fee(fin_core::text::to_lower(row.payee + " " + row.memo))) continue;
    total += -static_cast<__int128>(row.amount_cents);
  }
  return saturate(total);
}

std::vector<std::pair<std::string, Cents>> payee_outflows(const std::vector<TxnView>& rows,
                                                          std::string_view payee) {
  std::vector<std::pair<std::string, Cents>> charges;
  for (const auto& row : rows) {
    if (row.payee == payee && row.amount_cents < 0) {
      charges.emplace_back(row.day, out_amount(row.amount_cents));
    }
  }
  return charges;
}

void order_payee_outflows(std::vector<std::pair<std::string, Cents>>& charges) {
  // Pairs compare by day, then by amount, so of two charges on the newest day the larger one ends
  // up last and price_rise_move takes it as the newest price.
  std::ranges::stable_sort(charges);
}

std::optional<RecapMove> price_rise_move(const RecurringPayee& payee,
                                         std::vector<std::pair<std::string, Cents>> charges) {
  const bool monthly = payee.cadence == "monthly";
  if (payee.typical_cents >= 0 || (!monthly && payee.cadence != "yearly")) return std::nullopt;
  if (charges.size() < 3) return std::nullopt;
  order_payee_outflows(charges);
  const Cents oldest = charges.front().second;
  const Cents newest = charges.back().second;
  const __int128 rise = static_cast<__int128>(newest) - oldest;
  // The rise must reach both 100 cents and a tenth of the old price. 1000 to 1100 passes, as 10 *
  // 100 is not below 1000; 2000 to 2150 fails, as 10 * 150 is below 2000. A monthly rise of 100 is
  // then worth 1200 a year.
  if (rise < 100 || 10 * rise < oldest) return std::nullopt;
  return move("price_rise",
              fmt::format("{} went up from {} to {}. Worth checking for a cheaper plan or "
                          "cancelling.",
                          payee.payee, short_money(oldest), short_money(newest)),
              monthly ? rise * 12 : rise, "Transactions");
}

std::optional<DebtRow> highest_rate_debt(std::vector<DebtRow> debts) {
  std::optional<DebtRow> best;
  for (auto& debt : debts) {
    if (!debt.has_terms || debt.apr_bp < kExpensiveDebtBp || debt.balance_cents < 1) continue;
    // With >= the later of two debts at the same rate wins. The rate is compared before the row is
    // moved from.
    if (!best || debt.apr_bp >= best->apr_bp) best = std::move(debt);
  }
  return best;
}

void order_recap_moves(std::vector<RecapMove>& moves) {
  // Stable, so equal yearly amounts stay in the order recap_moves adds them: fees, price rises,
  // debt, employer match.
  std::ranges::stable_sort(moves, std::ranges::greater{}, &RecapMove::yearly_cents);
}

std::string percent_text(std::int64_t basis_points) {
  const bool negative = basis_points < 0;
  const auto magnitude = negative ? 0 - static_cast<std::uint64_t>(basis_points)
                                  : static_cast<std::uint64_t>(basis_points);
  // The sign is written apart from the number, because the whole part of -50 is 0 and would lose
  // it: -50 gives "-0.5". Zeros at the end are dropped, so 2000 gives "20" and 1950 "19.5", while
  // 1905 gives "19.05".
  std::string text = fmt::format("{}{}", negative ? "-" : "", magnitude / 100);
  const std::uint64_t hundredths = magnitude % 100;
  if (hundredths == 0) return text;
  if (hundredths % 10 == 0) return fmt::format("{}.{}", text, hundredths / 10);
  return fmt::format("{}.{:02}", text, hundredths);
}

// --- The recap -----------------------------------------------------------------------------------

std::expected<Cents, std::string> App::week_spending(Day monday) const {
  APP_ASSIGN_OR_RETURN(const auto rows,
                       period_totals(monday, fin_core::add_days(monday, 6), "week"));
  Cents spent = 0;
  for (const auto& row : rows) spent = fin_core::money::saturating_add(spent, row.spending);
  return spent;
}

std::expected<std::vector<RecurringPayee>, std::string> App::recent_recurring() const {
  const Day today = clock_();
  return recurring(fin_core::format_day(fin_core::add_days(today, -kRecurringDays)),
                   fin_core::format_day(today));
}

std::expected<std::vector<RecapMove>, std::string> App::recap_moves() {
  const Day today = clock_();
  const std::string to = fin_core::format_day(today);
  std::vector<RecapMove> moves;

  // Every row of the windows, not the capped page list: a busy household passes 500 lines.
  APP_ASSIGN_OR_RETURN(const auto fee_rows,
                       transaction_views(fin_core::format_day(fin_core::add_days(today, -kFeeDays)),
                                         to, false, false));
  // The 90 days are scaled up to a year: 3000 cents of fees give 3000 * 365 / 90 = 12,166.
  // Multiplying before dividing keeps the precision.
  if (const Cents fees = bank_fees_total(fee_rows); fees >= 1) {
    moves.push_back(move("fees",
                         fmt::format("You paid {} in bank fees in the last 90 days. A fee-free "
                                     "account or overdraft alerts could stop them.",
                                     short_money(fees)),
                         static_cast<__int128>(fees) * 365 / kFeeDays, "Transactions"));
  }

  APP_ASSIGN_OR_RETURN(
      const auto year_rows,
      transaction_views(fin_core::format_day(fin_core::add_days(today, -kRecurringDays)), to, false,
                        false));
  APP_ASSIGN_OR_RETURN(const auto payees, recent_recurring());
  for (const auto& payee : payees) {
    if (auto rise = price_rise_move(payee, payee_outflows(year_rows, payee.payee))) {
      moves.push_back(std::move(*rise));
    }
  }

  APP_ASSIGN_OR_RETURN(const auto open_accounts, accounts());
  __int128 cash = 0;
  for (const auto& account : open_accounts) {
    // An overdrawn account is left out, so it does not lower the cash counted from the others.
    if ((account.kind == "savings" || account.kind == "checking") && account.balance_cents >= 1) {
      cash += account.balance_cents;
    }
  }
  APP_ASSIGN_OR_RETURN(const auto months,
                       period_totals(fin_core::add_days(today, -kSpendingDays), today, "month"));
  __int128 month_spending = 0;
  // The thirty days can touch two calendar months, and grouping by month then gives more than one
  // row to add.
  for (const auto& row : months) month_spending += row.spending;
  if (const __int128 extra = cash - month_spending; extra >= 1) {
    APP_ASSIGN_OR_RETURN(auto debts, debt_rows());
    if (const auto debt = highest_rate_debt(std::move(debts))) {
      // No more than the debt itself can be paid off. With 500,000 cents spare and 300,000 owed at
      // 2199 basis points, pay is 300,000 and the yearly saving 300,000 * 2199 / 10,000 = 65,970.
      const __int128 pay = std::min<__int128>(extra, debt->balance_cents);
      moves.push_back(move("debt_vs_cash",
                           fmt::format("{} charges {}% while {} sits in cash beyond a month of "
                                       "spending. Paying {} off saves interest.",
                                       debt->name, percent_text(debt->apr_bp),
                                       short_money(saturate(extra)), short_money(saturate(pay))),
                           pay * debt->apr_bp / 10'000, "Overview"));
    }
  }

  // Without a readable household there is only no match to point at.
  if (const auto household = load_household()) {
    for (const auto& stream : household->streams) {
      if (stream.employer_match_cents < 1 || stream.contribution_cents != 0) continue;
      moves.push_back(move("employer_match",
                           fmt::format("{} offers a {} a year match, but nothing goes into the "
                                       "401(k). Saving enough to get the match is free money.",
                                       stream.label, short_money(stream.employer_match_cents)),
                           stream.employer_match_cents, "Retirement"));
    }
  }

  order_recap_moves(moves);
  // Cut after sorting, so the moves dropped are those worth least a year.
  if (moves.size() > kRecapMoves) moves.resize(kRecapMoves);
  return moves;
}

std::expected<WeeklyRecap, std::string> App::weekly_recap() {
  // An unreadable household costs the recap its owner names and the employer match, not the
  // week: this App reads it as one without people while the recap is made.
  const household::ReadFallback fallback(*this);
  const Day today = clock_();
  const Day monday = recap_week_of(today);
  WeeklyRecap recap;
  recap.week_of = fin_core::format_day(monday);
  APP_ASSIGN_OR_RETURN(recap.spent_cents, week_spending(monday));
  APP_ASSIGN_OR_RETURN(recap.prior_week_cents, week_spending(fin_core::add_days(monday, -7)));

  APP_ASSIGN_OR_RETURN(auto payees, recent_recurring());
  recap.bills = bills_due_this_week(std::move(payees), today);
  order_recap_bills(recap.bills);
  if (recap.bills.size() > kRecapBills) recap.bills.resize(kRecapBills);

  APP_ASSIGN_OR_RETURN(const auto status,
                       budget_status(fin_core::format_day(today), "month", std::nullopt));
  const auto total =
      std::ranges::find(status, std::string_view("Total"), &BudgetStatusRow::category);
  if (total != status.end()) {
    // A chrono day converts explicitly to unsigned, hence the two casts. Today counts as gone in
    // full: the 15th of a 31-day month gives 1500 / 31 = 48, the last day 100.
    const auto day = static_cast<std::int64_t>(static_cast<unsigned>(today.day()));
    recap.budget = RecapBudget{total->spent_cents, total->budget_cents,
                               day * 100 / static_cast<std::int64_t>(days_in_month(today))};
  }

  APP_ASSIGN_OR_RETURN(const auto seen, fin_db::settings::get(db_, kSeenKey));
  recap.seen = seen.has_value() && *seen == recap.week_of;
  APP_ASSIGN_OR_RETURN(recap.moves, recap_moves());
  // Asked after the reads above, since one of them may be what fell back. The move goes in once
  // recap_moves has sorted and cut its list, because its yearly value of 0 would rank it last; the
  // list can so grow to kRecapMoves + 1.
  if (fallback.used()) {
    // The reply has no member of its own for it, so it leads the moves.
    recap.moves.insert(
        recap.moves.begin(),
        move("household_unreadable", std::string(kHouseholdUnreadable), 0, "Retirement"));
  }
  return recap;
}

std::expected<void, std::string> App::mark_recap_seen(std::string_view week_of) {
  // Just a check: the parsed day is discarded, and a text that is no day is refused before the old
  // mark is overwritten.
  APP_TRY(parse_trimmed_day(week_of));
  APP_TRY(fin_db::settings::set(db_, kSeenKey, week_of));
  return {};
}

// --- The Monday notice
// -----------------------------------------------------------------------------

std::expected<RecapNotice, std::string> App::recap_notice() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kNoticeKey));
  // An absent notice and an unreadable one both give the default record; an error comes only from
  // the settings read itself. A damaged value stays where it is until the next save.
  if (!stored) return RecapNotice{};
  auto notice = fin_json::json_from_text<RecapNotice>(*stored);
  return notice ? std::move(*notice) : RecapNotice{};
}

std::expected<std::optional<DueNotice>, std::string> App::due_recap_notice() const {
  APP_ASSIGN_OR_RETURN(auto notice, recap_notice());
  std::string week = fin_core::format_day(recap_week_of(clock_()));
  // last_sent holds back a second notice for the same week once mark_recap_notice_sent has stored
  // it. confirmed plays no part here.
  if (!notice.on || notice.email.empty() || notice.last_sent == week) {
    return std::optional<DueNotice>{};
  }
  return std::optional<DueNotice>{DueNotice{std::move(notice.email), std::move(week)}};
}

std::expected<RecapNotice, std::string> App::set_recap_notice(bool on, std::string_view email) {
  const std::string_view address = fin_core::text::trim(email);
  // Checked only when turning on, so the notice can be turned off with an empty address.
  if (on && !address_takes_notice(address)) return std::unexpected(std::string(kEmailMessage));
  APP_ASSIGN_OR_RETURN(RecapNotice notice, recap_notice());
  const bool same_address =
      fin_core::text::ascii_lowercase(address) == fin_core::text::ascii_lowercase(notice.email);
  // Confirmation survives only a save that keeps the notice on with the same address, ASCII letter
  // case aside; turning off and on again needs a new one. The comparison must come before
  // notice.email is overwritten. last_sent is left alone, so switching off and on within a week
  // does not make a sent notice due again.
  notice.confirmed = notice.confirmed && on && same_address;
  notice.on = on;
  notice.email = std::string(address);
  APP_TRY(store_notice(db_, notice));
  return notice;
}

std::expected<void, std::string> App::mark_recap_notice_sent(std::string_view week) {
  APP_ASSIGN_OR_RETURN(RecapNotice notice, recap_notice());
  notice.last_sent = std::string(week);
  notice.confirmed = true;
  return store_notice(db_, notice);
}

std::expected<void, std::string> App::confirm_recap_notice() {
  // Reads first because store_notice writes the whole record: the address, the switch and
  // last_sent would be lost otherwise.
  APP_ASSIGN_OR_RETURN(RecapNotice notice, recap_notice());
  notice.confirmed = true;
  return store_notice(db_, notice);
}

}  // namespace fin_app
