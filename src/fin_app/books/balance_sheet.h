#pragma once

// What the household owns and owes today, line by line and by account group, and the records'
// JSON forms. Include this only where the records are built or written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/books/pace.h"
#include "fin_core/money.h"
#include "fin_json/record.h"

namespace fin_app {

// One open account on the balance sheet.
struct BalanceSheetLine {
  std::string name;
  std::string kind;           // the hand-entered kind when it is a known one, else the stored kind
  fin_core::Cents cents = 0;  // an asset's balance, or what a debt owes (its balance negated)
  std::optional<std::string> group;

  bool operator==(const BalanceSheetLine&) const = default;
};

struct BalanceSheet {
  std::vector<BalanceSheetLine> assets;
  std::vector<BalanceSheetLine> debts;
  fin_core::Cents assets_cents = 0;
  fin_core::Cents debts_cents = 0;
  fin_core::Cents net_worth_cents = 0;
  std::vector<BalanceSheetGroup> groups;  // empty when no line has a group

  bool operator==(const BalanceSheet&) const = default;
};

// One of the sixteen account kinds the hand entry stores as an institution (exact comparison).
[[nodiscard]] bool is_builtin_account_kind(std::string_view text);
// One of the seven holding kinds (exact comparison).
[[nodiscard]] bool is_holding_kind(std::string_view text);

// Largest cents first, equal cents by name in byte order; equal lines keep their order.
void order_balance_sheet_lines(std::vector<BalanceSheetLine>& lines);
// The asset lines, then the debt lines, as the entries the groups are summed from.
[[nodiscard]] std::vector<BalanceSheetEntry> balance_sheet_entries(
    const std::vector<BalanceSheetLine>& assets, const std::vector<BalanceSheetLine>& debts);

inline auto json_record(fin_json::Tag<BalanceSheetLine>) {
  using namespace fin_json::fields;
  using L = BalanceSheetLine;
  return fin_json::record<L>("BalanceSheetLine", required("name", &L::name),
                             required("kind", &L::kind), required("cents", &L::cents),
                             optional("group", &L::group));
}

inline auto json_record(fin_json::Tag<BalanceSheetGroup>) {
  using namespace fin_json::fields;
  using G = BalanceSheetGroup;
  return fin_json::record<G>(
      "BalanceSheetGroup", required("name", &G::name), required("assetsCents", &G::assets_cents),
      required("debtsCents", &G::debts_cents), required("netCents", &G::net_cents),
      required("accounts", &G::accounts));
}

inline auto json_record(fin_json::Tag<BalanceSheet>) {
  using namespace fin_json::fields;
  using B = BalanceSheet;
  return fin_json::record<B>(
      "BalanceSheet", required("assets", &B::assets), required("debts", &B::debts),
      required("assetsCents", &B::assets_cents), required("debtsCents", &B::debts_cents),
      required("netWorthCents", &B::net_worth_cents), required("groups", &B::groups));
}

}  // namespace fin_app
