/*
 * Builds the account list from several store reads and takes hand-entered accounts, debts and
 * holdings into the ledger. The listing joins balances with openings, flags, sides, owners, groups
 * and visibility by account id. Adding runs the other way: a kind is picked from a fixed table,
 * the name is checked against the current list, and one write transaction inserts the account, its
 * opening amount and any debt terms. Account groups live apart from the ledger, as one JSON map in
 * the settings that is read, changed and written back whole. Errors come back as text, and the
 * first one ends the call.
 */
#include "fin_app/books/accounts.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/owners.h"
#include "fin_app/books/pace.h"
#include "fin_app/books/transactions.h"
#include "fin_app/plan/debts.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_core/text.h"
#include "fin_db/balance_room.h"
#include "fin_db/connection.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"

namespace fin_app {

namespace {

namespace text = fin_core::text;
using fin_core::Cents;

// Names both this side's group map and the partner's entries that the account list compares it
// with.
constexpr std::string_view kGroupsKey = "account_groups";

// The first text is matched against what was typed and kept as the account's label; the second is
// the kind the ledger stores. Brokerage and HSA are both stored as "investment", so the label is
// what tells them apart.
constexpr std::array<AccountKind, 7> kManualKinds = {{
    {"Checking", "checking"},
    {"Savings", "savings"},
    {"Cash", "other"},
    {"Brokerage", "investment"},
    {"Retirement", "retirement"},
    {"HSA", "investment"},
    {"529 college savings", "investment"},
}};

constexpr std::array<AccountKind, 9> kDebtKinds = {{
    {"Mortgage", "loan"},
    {"Auto loan", "loan"},
    {"Student loan", "loan"},
    {"Credit card", "credit"},
    {"Personal loan", "loan"},
    {"HELOC", "loan"},
    {"Medical debt", "loan"},
    {"Family loan", "loan"},
    {"Other debt", "loan"},
}};

constexpr std::array<AccountKind, 7> kHoldingKinds = {{
    {"Vehicle", "other"},
    {"Crypto", "other"},
    {"Private stock", "other"},
    {"Collectible", "other"},
    {"Precious metals", "other"},
    {"Property", "property"},
    {"Other asset", "other"},
}};

// Letters outside ASCII must match byte for byte, so "CAFE" equals "cafe" but "É" and "é" differ.
// Lowercasing ASCII keeps the length, so texts of unequal size can be turned down before either is
// copied.
[[nodiscard]] bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lowercase(a) == text::ascii_lowercase(b);
}

// Counts code points rather than bytes: a precomposed "é" is two bytes in UTF-8 but counts as one,
// so length limits don't punish accented names.
[[nodiscard]] std::size_t scalar_count(std::string_view s) {
  return text::decode_utf8(s).size();
}

// The table's row for the typed kind (trimmed, any ASCII letter case), or "Choose one of: ...".
[[nodiscard]] std::expected<AccountKind, std::string> pick_kind(std::span<const AccountKind> table,
                                                                std::string_view typed) {
  // Typed " hsa " is trimmed to "hsa" and finds the HSA row.
  const std::string_view kind = text::trim(typed);
  for (const AccountKind& row : table) {
    if (ascii_equal_ignoring_case(row.shown, kind)) return row;
  }
  // The refusal lists the kinds in table order, so reordering a table also reorders this message.
  std::string listed;
  for (const AccountKind& row : table) {
    if (!listed.empty()) listed += ", ";
    listed += row.shown;
  }
  return std::unexpected(fmt::format("Choose one of: {}.", listed));
}

// Bounds both signs because debts open below zero. An amount exactly at the limit passes.
[[nodiscard]] std::expected<void, std::string> check_opening_amount(Cents cents) {
  if (cents < -kOpeningLimitCents || cents > kOpeningLimitCents) {
    return std::unexpected(std::string("That amount is too large."));
  }
  return {};
}

// Expects a name that is already trimmed. Accounts, debts and holdings share one set of names, so
// a vehicle can't take the name of a savings account, even in another letter case.
[[nodiscard]] std::expected<void, std::string> name_not_taken(
    const std::vector<AccountInfo>& accounts, std::string_view name) {
  for (const AccountInfo& account : accounts) {
    if (ascii_equal_ignoring_case(account.name, name)) {
      return std::unexpected(
          fmt::format("You already have an account or holding called {}.", name));
    }
  }
  return {};
}

// Every bound was checked before: a refusal from here on is the store's, and the rollback
// leaves no half-made account behind.
[[nodiscard]] std::expected<std::int64_t, std::string> insert_hand_entered(
    App& app, std::string_view name, const AccountKind& kind, Cents opening,
    const std::optional<Terms>& terms) {
  // Must open before the insert, so that an early return from any later step ends the transaction
  // without a commit.
  APP_ASSIGN_OR_RETURN(auto txn, fin_db::Transaction::begin_write(app.db()));
  APP_ASSIGN_OR_RETURN(const std::int64_t id,
                       fin_db::ledger::insert_account(app.db(), name, kind.stored,
                                                      std::string(kind.shown), std::nullopt));
  // Needs the id from the insert. It also checks the room left for balances, so a refusal there
  // undoes the new account too.
  APP_TRY(app.set_opening_balance(id, opening));
  // Terms are filed under the account's name, not its id, so this must be the very name that was
  // inserted.
  if (terms) {
    APP_TRY(app.save_debt_terms(name, terms->apr_bp, terms->min_cents, terms->term_months));
  }
  APP_TRY(txn.commit());
  return id;
}

}  // namespace

// These spans view constants that live as long as the program, so callers may keep them.
std::span<const AccountKind> manual_account_kinds() {
  return kManualKinds;
}
std::span<const AccountKind> debt_kinds() {
  return kDebtKinds;
}
std::span<const AccountKind> holding_kinds() {
  return kHoldingKinds;
}

// --- List steps ---------------------------------------------------------------------------------

std::unordered_map<std::int64_t, std::optional<bool>> flag_map_from_list(
    std::vector<fin_db::ledger::ReversedFlag> flags) {
  std::unordered_map<std::int64_t, std::optional<bool>> map;
  map.reserve(flags.size());
  // If an id came twice, the later flag would win.
  for (const auto& flag : flags) map.insert_or_assign(flag.id, flag.amounts_reversed);
  return map;
}

// The balance rows decide which accounts appear and in what order; the maps only add detail, and
// an id found in a map but not in the rows is ignored. The rows are consumed, as their texts are
// moved out.
std::vector<AccountInfo> account_infos_from_balances(
    std::vector<fin_db::ledger::AccountBalance> rows, const OwnerIndex& owners,
    const AccountGroups& groups,
    const std::unordered_map<std::int64_t, fin_db::Visibility>& visibility,
    const std::unordered_map<std::int64_t, fin_db::Side>& sides,
    const std::unordered_map<std::int64_t, Cents>& openings,
    const std::unordered_map<std::int64_t, std::optional<bool>>& reversed) {
  std::vector<AccountInfo> infos;
  infos.reserve(rows.size());
  for (auto& row : rows) {
    AccountInfo info;
    info.id = row.id;
    info.name = std::move(row.name);
    info.kind = std::move(row.kind);
    info.balance_cents = row.balance;
    if (auto it = openings.find(row.id); it != openings.end()) info.opening_cents = it->second;
    if (auto it = reversed.find(row.id); it != reversed.end()) info.amounts_reversed = it->second;
    const auto side = sides.find(row.id);
    // An account without an entry falls back to a default: the personal side here, a "joint" owner
    // and shared visibility below.
    info.side =
        side != sides.end() ? side->second.text() : fin_db::Side(fin_db::Side::Personal).text();
    info.owner = listed_owner_of(owners, row.id).value_or("joint");
    if (auto it = groups.find(row.id); it != groups.end()) info.group = it->second;
    const auto seen = visibility.find(row.id);
    info.visibility = seen != visibility.end()
                          ? seen->second.text()
                          : fin_db::Visibility(fin_db::Visibility::Shared).text();
    infos.push_back(std::move(info));
  }
  return infos;
}

// Gives one name per account, so a group with three accounts appears three times. The views point
// into the map's own strings: the map must outlive them, and its entries must not be changed
// meanwhile.
std::vector<std::string_view> other_account_groups(const AccountGroups& groups,
                                                   std::int64_t account_id) {
  std::vector<std::string_view> names;
  names.reserve(groups.size());
  for (const auto& [id, name] : groups) {
    if (id != account_id) names.push_back(name);
  }
  return names;
}

// --- The account list ---------------------------------------------------------------------------

std::expected<std::vector<AccountInfo>, std::string> App::accounts() const {
  APP_ASSIGN_OR_RETURN(auto opening_rows, fin_db::ledger::opening_balances(db_));
  std::unordered_map<std::int64_t, Cents> openings;
  openings.reserve(opening_rows.size());
  for (const auto& row : opening_rows) openings.insert_or_assign(row.id, row.opening_cents);
  APP_ASSIGN_OR_RETURN(auto flags, fin_db::ledger::amounts_reversed_flags(db_));
  const auto reversed = flag_map_from_list(std::move(flags));
  APP_ASSIGN_OR_RETURN(const auto sides, fin_db::sides::account_sides(db_));
  // An account's owner is all it shows: the lines' own owners would cost a read of every line.
  APP_ASSIGN_OR_RETURN(const auto owners, account_owner_index());
  APP_ASSIGN_OR_RETURN(auto groups, account_groups());
  // A group the partner gave an account the partner sees only in part stays the partner's.
  if (!groups.empty()) {
    APP_ASSIGN_OR_RETURN(const auto partners, partners_setting_entries(kGroupsKey));
    if (!partners.empty()) {
      APP_ASSIGN_OR_RETURN(const auto unseen, accounts_partner_sees_in_part());
      std::erase_if(groups, [&](const auto& group) {
        // Both conditions must hold for a group to be dropped from the list. The partner's entries
        // are keyed by text, so account 12 is looked up as "12". Only this local copy loses the
        // group; the stored setting is untouched.
        return unseen.contains(group.first) && partners.contains(std::to_string(group.first));
      });
    }
  }
  APP_ASSIGN_OR_RETURN(const auto visibility, fin_db::visibility::account_visibility(db_));
  APP_ASSIGN_OR_RETURN(auto rows, fin_db::ledger::account_balances(db_));
  return account_infos_from_balances(std::move(rows), owners, groups, visibility, sides, openings,
                                     reversed);
}

std::expected<void, std::string> App::set_opening_balance(std::int64_t account_id, Cents cents) {
  APP_TRY(check_opening_amount(cents));
  APP_TRY(sync_privacy::refuse_partners_balance_only(*this, account_id));
  fin_db::ledger::BalanceRoom room(db_);
  // Asked before the write. An error means the room could not be worked out, while false means the
  // amount does not fit; both leave the opening as it was.
  APP_ASSIGN_OR_RETURN(const bool fits, room.take_opening(account_id, cents));
  if (!fits) return std::unexpected(past_balance_limit());
  if (auto done = fin_db::ledger::set_opening_cents(db_, account_id, cents); !done) {
    // The store's own error goes to the log, and the caller gets a plain sentence instead.
    log_store_failure("setting an opening amount", done.error());
    return std::unexpected(std::string("No such account."));
  }
  return {};
}

// The flag has three states: true, false and unset. An unset value is handed to the store as it
// is.
std::expected<void, std::string> App::set_amounts_reversed(std::int64_t account_id,
                                                           std::optional<bool> reversed) {
  APP_TRY(sync_privacy::refuse_partners_balance_only(*this, account_id));
  if (auto done = fin_db::ledger::set_amounts_reversed(db_, account_id, reversed); !done) {
    log_store_failure("setting the amounts-reversed flag", done.error());
    return std::unexpected(std::string("No such account."));
  }
  return {};
}

// --- Account groups -----------------------------------------------------------------------------

std::expected<AccountGroups, std::string> App::account_groups() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kGroupsKey));
  // A missing or empty setting is a plain "no groups". Unreadable text is an error instead, since
  // treating it as empty would let the next group change overwrite the stored map.
  if (!stored || stored->empty()) return AccountGroups{};
  auto groups = fin_json::json_from_text<AccountGroups>(*stored);
  if (!groups) {
    return std::unexpected(fmt::format("account groups are unreadable: {}",
                                       fin_json::json_error_text(groups.error())));
  }
  return std::move(*groups);
}

std::expected<void, std::string> App::set_account_group(std::int64_t account_id,
                                                        std::optional<std::string_view> group) {
  APP_ASSIGN_OR_RETURN(const auto listed, accounts());
  if (std::ranges::none_of(listed, [&](const AccountInfo& a) { return a.id == account_id; })) {
    return std::unexpected(std::string("No such account."));
  }
  // Read afresh rather than taken from the list above, which may have left out groups that belong
  // to the partner. Writing back from that list would erase them.
  APP_ASSIGN_OR_RETURN(auto groups, account_groups());
  // No group and a blank name mean the same: take the account out of its group. Doing so for an
  // account without one changes nothing in the map.
  const std::string_view name = group ? text::trim(*group) : std::string_view();
  if (name.empty()) {
    groups.erase(account_id);
  } else {
    if (scalar_count(name) > kGroupNameMaxChars) {
      return std::unexpected(
          fmt::format("Keep a group name under {} letters.", kGroupNameMaxChars));
    }
    // This name is reserved in any ASCII letter case.
    if (ascii_equal_ignoring_case(name, kNotInAGroup)) {
      return std::unexpected(std::string("Choose another name for the group."));
    }
    std::string chosen;
    // The spelling already in use wins, so typing "bills" joins "Bills". The search includes this
    // account's own entry, so a change of letter case alone keeps the old spelling.
    for (const auto& [id, held] : groups) {
      if (ascii_equal_ignoring_case(held, name)) {
        chosen = held;
        break;
      }
    }
    if (chosen.empty()) {
      // The account's present group is left out unless others share it, because moving the last
      // account out makes that group vanish. Renaming a group of one therefore works even at the
      // limit.
      auto others = other_account_groups(groups, account_id);
      // Sorting brings equal names together, which unique needs because it drops only neighbouring
      // repeats.
      std::ranges::sort(others);
      const auto repeats = std::ranges::unique(others);
      others.erase(repeats.begin(), repeats.end());
      if (others.size() >= kMaxAccountGroups) {
        return std::unexpected(fmt::format("You can have up to {} groups.", kMaxAccountGroups));
      }
      chosen = name;
    }
    groups.insert_or_assign(account_id, std::move(chosen));
  }
  APP_TRY(fin_db::settings::set(db_, kGroupsKey, fin_json::json_to_text(groups)));
  return {};
}

// --- Hand-entered accounts, debts and holdings --------------------------------------------------

std::expected<std::string, std::string> App::check_new_account_name(
    std::string_view name, std::string_view example) const {
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty())
    return std::unexpected(fmt::format("Give it a name, such as \"{}\".", example));
  // Exactly 80 code points pass.
  if (scalar_count(trimmed) > 80) {
    return std::unexpected(std::string("Keep the name to 80 characters or fewer."));
  }
  // Reading the list costs several store reads, so it comes after the checks that need only the
  // text.
  APP_ASSIGN_OR_RETURN(const auto listed, accounts());
  APP_TRY(name_not_taken(listed, trimmed));
  return std::string(trimmed);
}

std::expected<std::int64_t, std::string> App::add_manual_account(std::string_view name,
                                                                 std::string_view kind,
                                                                 Cents balance) {
  APP_ASSIGN_OR_RETURN(const AccountKind picked, pick_kind(kManualKinds, kind));
  // Zero is accepted, so an empty account can be added.
  if (balance < 0) {
    return std::unexpected(
        std::string("A balance can't be negative here. Money owed goes in as a debt."));
  }
  APP_ASSIGN_OR_RETURN(const std::string accepted,
                       check_new_account_name(name, "Credit union savings"));
  APP_TRY(check_opening_amount(balance));
  return insert_hand_entered(*this, accepted, picked, balance, std::nullopt);
}

// The amount owed comes in positive and is stored as a negative opening: 250000 cents owed opens
// the account at -250000.
std::expected<std::int64_t, std::string> App::add_debt(const NewDebt& debt) {
  APP_ASSIGN_OR_RETURN(const AccountKind picked, pick_kind(kDebtKinds, debt.kind));
  if (debt.owed_cents < 1) {
    return std::unexpected(std::string("Enter what you owe now, more than zero."));
  }
  if (debt.apr_bp < 0 || debt.apr_bp > kMaxRateBp) {
    return std::unexpected(std::string("The interest rate must be between 0% and 100%."));
  }
  if (debt.payment_cents < 0) {
    return std::unexpected(std::string("The monthly payment can't be negative."));
  }
  Cents payment = debt.payment_cents;
  if (debt.term_months) {
    if (*debt.term_months < 1 || *debt.term_months > 600) {
      return std::unexpected(std::string("Months left must be between 1 and 600 (50 years)."));
    }
    // A payment the user typed is kept. Zero together with a term asks for one worked out from
    // amount, rate and term; if none can be worked out, it stays zero.
    if (payment == 0) {
      payment = monthly_payment(debt.owed_cents, debt.apr_bp, *debt.term_months).value_or(0);
    }
  }
  APP_ASSIGN_OR_RETURN(const std::string accepted,
                       check_new_account_name(debt.name, "Home mortgage"));
  // The owed amount is positive here, so negating it cannot overflow.
  APP_TRY(check_opening_amount(-debt.owed_cents));
  // Runs after the payment is settled, so a worked-out payment meets the same bounds as a typed
  // one.
  APP_TRY(check_debt_terms(debt.apr_bp, payment));
  return insert_hand_entered(*this, accepted, picked, -debt.owed_cents,
                             Terms{debt.apr_bp, payment, debt.term_months});
}

std::expected<void, std::string> App::add_holding(std::string_view name, std::string_view kind,
                                                  Cents value) {
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) {
    return std::unexpected(std::string("Give it a name, such as \"2019 Honda Civic\"."));
  }
  APP_ASSIGN_OR_RETURN(const AccountKind picked, pick_kind(kHoldingKinds, kind));
  if (value < 0) {
    return std::unexpected(
        std::string("A value can't be negative. Debts go in as loans or cards."));
  }
  APP_ASSIGN_OR_RETURN(const auto listed, accounts());
  APP_TRY(name_not_taken(listed, trimmed));
  APP_TRY(check_opening_amount(value));
  // The new account's id is dropped here; the caller learns only whether the holding was added.
  APP_TRY(insert_hand_entered(*this, trimmed, picked, value, std::nullopt));
  return {};
}

}  // namespace fin_app
