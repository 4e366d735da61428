#pragma once

// The what-if change: one edit of the household plan, as the phrase parser and the model make
// it, as saved scenarios store it (setting "scenarios") and as the page sends it back. Its JSON
// form is tagged by "kind"; the readers take the tag anywhere, keys no kind knows, and the array
// form (the tag, then the kind's fields by position). The record itself limits no value: the
// model reply reader and applying a change do that.
//
// Two readers, each keeping its own order of errors: read_json reads stored text in document
// order (a repeated field is refused, errors carry their line and column); from_ipc_value reads
// a parsed value whose keys are already unique and in byte order. The declarations behind both
// are in whatif_change_json.h (a list of changes in a command argument reads through them).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fin_json/value.h"
#include "fin_plan/plan_run.h"

namespace fin_app {

// The eleven kinds, nested so they read as Change::RetireAt and the like.
struct ChangeKinds {
  // The option labelled `label` for the plan assumption `key`.
  struct SetPick {
    std::string key;
    std::string label;
    bool operator==(const SetPick&) const = default;
  };
  struct RetireAt {
    std::size_t person = 0;  // position in the household's people, from 0
    std::int32_t age = 0;
    bool operator==(const RetireAt&) const = default;
  };
  // The household's yearly spending.
  struct Spending {
    std::int64_t cents = 0;
    bool operator==(const Spending&) const = default;
  };
  struct MoveTo {
    std::string state;
    bool operator==(const MoveTo&) const = default;
  };
  // A one-time amount the person receives in the year.
  struct OneTime {
    std::string label;
    std::size_t person = 0;
    std::int64_t cents = 0;
    std::int32_t year = 0;
    bool operator==(const OneTime&) const = default;
  };
  // The person's pay rises by `bp` basis points.
  struct Raise {
    std::size_t person = 0;
    std::int32_t bp = 0;
    bool operator==(const Raise&) const = default;
  };
  // A one-time amount in the year: positive goes out, negative comes in.
  struct PlannedCost {
    std::string label;
    std::int64_t cents = 0;
    std::int32_t year = 0;
    bool operator==(const PlannedCost&) const = default;
  };
  // "cash", "taxable", "traditional" or "roth" (checked when applied).
  struct SetBalance {
    std::string account;
    std::int64_t cents = 0;
    bool operator==(const SetBalance&) const = default;
  };
  struct SpendingRule {
    std::string rule;
    bool operator==(const SpendingRule&) const = default;
  };
  struct WithdrawalOrder {
    std::string order;
    bool operator==(const WithdrawalOrder&) const = default;
  };
  // A yearly income for the person, from its start year or with none given.
  struct Income {
    std::string label;
    std::size_t person = 0;
    std::int64_t cents = 0;
    std::string income_kind;
    std::optional<std::int32_t> start_year;
    bool operator==(const Income&) const = default;
  };
};

// The kinds in declaration order: the order of the "expected one of" list.
using ChangeVariant =
    std::variant<ChangeKinds::SetPick, ChangeKinds::RetireAt, ChangeKinds::Spending,
                 ChangeKinds::MoveTo, ChangeKinds::OneTime, ChangeKinds::Raise,
                 ChangeKinds::PlannedCost, ChangeKinds::SetBalance, ChangeKinds::SpendingRule,
                 ChangeKinds::WithdrawalOrder, ChangeKinds::Income>;

struct Change : ChangeKinds, ChangeVariant {
  using ChangeVariant::variant;

  // The compact text form, "kind" first, then every field in order (an absent start year as
  // null), appended to out.
  void write_json(std::string& out) const;
  // The same members as a value (members in byte order).
  [[nodiscard]] fin_json::Value to_value() const;
  // One change from a whole text, or the reader's error with its position.
  [[nodiscard]] static std::expected<Change, std::string> read_json(std::string_view text);
  // One change from a parsed value (a command argument's element), or the error, no position.
  [[nodiscard]] static std::expected<Change, std::string> from_ipc_value(
      const fin_json::Value& value);

  bool operator==(const Change& other) const {
    return static_cast<const ChangeVariant&>(*this) == static_cast<const ChangeVariant&>(other);
  }
};

// The reply of one what-if run.
struct WhatIfResult {
  bool understood = false;  // the question was turned into changes
  std::string message;
  std::vector<Change> changes;            // in the order they were applied
  std::vector<std::string> descriptions;  // one per newly understood change
  std::optional<fin_plan::QuickPlanResult> before;
  std::optional<fin_plan::QuickPlanResult> after;

  // The reply text: the six members in this order, an absent result as null.
  void write_json(std::string& out) const;
  [[nodiscard]] fin_json::Value to_value() const;

  bool operator==(const WhatIfResult&) const = default;
};

}  // namespace fin_app
