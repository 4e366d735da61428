#pragma once

// The account list as the pages see it, the hand-entered accounts, debts and holdings, and the
// records' JSON forms. Include this only where the records are built, written or read.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fin_core/money.h"
#include "fin_db/ledger.h"
#include "fin_db/visibility.h"
#include "fin_json/record.h"

namespace fin_app {

class OwnerIndex;

// One open account with its balance and what the pages show beside it.
struct AccountInfo {
  std::int64_t id = 0;
  std::string name;
  std::string kind;  // the stored kind, as is
  fin_core::Cents balance_cents = 0;
  fin_core::Cents opening_cents = 0;
  std::optional<bool> amounts_reversed;  // none: never decided
  std::string side;                      // "personal" or "business"
  std::string owner;                     // a person id of the household, else "joint"
  std::optional<std::string> group;
  std::string visibility;  // "shared", "balance" or "private"

  bool operator==(const AccountInfo&) const = default;
};

// A debt entered by hand.
struct NewDebt {
  std::string name;
  std::string kind;
  fin_core::Cents owed_cents = 0;
  std::int64_t apr_bp = 0;
  fin_core::Cents payment_cents = 0;  // 0: not given
  std::optional<std::int64_t> term_months;

  bool operator==(const NewDebt&) const = default;
};

// Account id to group name, ascending id: the setting "account_groups".
using AccountGroups = std::map<std::int64_t, std::string>;

inline constexpr std::size_t kGroupNameMaxChars = 40;
inline constexpr std::size_t kMaxAccountGroups = 20;
inline constexpr fin_core::Cents kOpeningLimitCents = 100'000'000'000;

// A kind the user picks for a hand-entered account: shown and kept as the account's
// institution, and the store's account kind behind it.
struct AccountKind {
  std::string_view shown;
  std::string_view stored;
};

// In the order the refusal lists them.
[[nodiscard]] std::span<const AccountKind> manual_account_kinds();
[[nodiscard]] std::span<const AccountKind> debt_kinds();
[[nodiscard]] std::span<const AccountKind> holding_kinds();

// --- List steps ---------------------------------------------------------------------------------

// One entry per pair; a repeated id keeps the later flag.
[[nodiscard]] std::unordered_map<std::int64_t, std::optional<bool>> flag_map_from_list(
    std::vector<fin_db::ledger::ReversedFlag> flags);

// One AccountInfo per balance row, in row order, each lookup giving its default when it has no
// entry for the id.
[[nodiscard]] std::vector<AccountInfo> account_infos_from_balances(
    std::vector<fin_db::ledger::AccountBalance> rows, const OwnerIndex& owners,
    const AccountGroups& groups,
    const std::unordered_map<std::int64_t, fin_db::Visibility>& visibility,
    const std::unordered_map<std::int64_t, fin_db::Side>& sides,
    const std::unordered_map<std::int64_t, fin_core::Cents>& openings,
    const std::unordered_map<std::int64_t, std::optional<bool>>& reversed);

// The group names of every account but `account_id`, ascending id, repeats kept.
[[nodiscard]] std::vector<std::string_view> other_account_groups(const AccountGroups& groups,
                                                                 std::int64_t account_id);

// --- JSON forms ---------------------------------------------------------------------------------

inline auto json_record(fin_json::Tag<AccountInfo>) {
  using namespace fin_json::fields;
  using A = AccountInfo;
  return fin_json::record<A>(
      "AccountInfo", required("id", &A::id), required("name", &A::name), required("kind", &A::kind),
      required("balanceCents", &A::balance_cents), required("openingCents", &A::opening_cents),
      optional("amountsReversed", &A::amounts_reversed), required("side", &A::side),
      required("owner", &A::owner), optional("group", &A::group),
      required("visibility", &A::visibility));
}

inline auto json_record(fin_json::Tag<NewDebt>) {
  using namespace fin_json::fields;
  using D = NewDebt;
  return fin_json::record<D>("NewDebt", required("name", &D::name), required("kind", &D::kind),
                             required("owedCents", &D::owed_cents), required("aprBp", &D::apr_bp),
                             required("paymentCents", &D::payment_cents),
                             optional("termMonths", &D::term_months));
}

}  // namespace fin_app
