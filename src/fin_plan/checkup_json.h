#pragma once

// The JSON forms of a holding (read from the page and written back) and of the investment
// checkup's result, keys in declaration order. Include only where these records are read or
// written (it brings in the record layer).

#include "fin_json/record.h"
#include "fin_plan/checkup.h"
#include "fin_plan/holding.h"

namespace fin_plan {

// Name, value and class required; the fee and the single-stock mark default to 0 and false; the
// last four may be null, left out or cut off the array form, and are written only when present
// (shares that are not finite as null), so a holding reads back as it was written.
inline auto json_record(fin_json::Tag<Holding>) {
  using namespace fin_json::fields;
  using H = Holding;
  return fin_json::record<H>(
      "Holding", required("name", &H::name), required("valueCents", &H::value_cents),
      required("class", &H::asset_class), defaulted("expenseBp", &H::expense_bp),
      defaulted("singleStock", &H::single_stock), optional("ticker", &H::ticker).skip_if_empty(),
      optional("shares", &H::shares).skip_if_empty(),
      optional("priceCents", &H::price_cents).skip_if_empty(),
      optional("priceDay", &H::price_day).skip_if_empty());
}

inline auto json_record(fin_json::Tag<MixTarget>) {
  using namespace fin_json::fields;
  return fin_json::record<MixTarget>("MixTarget", required("class", &MixTarget::asset_class),
                                     required("share", &MixTarget::share),
                                     required("target", &MixTarget::target));
}

inline auto json_record(fin_json::Tag<CheckupFlag>) {
  using namespace fin_json::fields;
  return fin_json::record<CheckupFlag>("CheckupFlag", required("name", &CheckupFlag::name),
                                       required("share", &CheckupFlag::share),
                                       required("reason", &CheckupFlag::reason));
}

inline auto json_record(fin_json::Tag<Checkup>) {
  using namespace fin_json::fields;
  using C = Checkup;
  return fin_json::record<C>(
      "Checkup", required("totalCents", &C::total_cents), required("mix", &C::mix),
      required("stockGap", &C::stock_gap), required("weightedFee", &C::weighted_fee),
      required("yearlyFeeCents", &C::yearly_fee_cents),
      required("feeCost20yCents", &C::fee_cost_20y_cents), required("flags", &C::flags));
}

}  // namespace fin_plan
