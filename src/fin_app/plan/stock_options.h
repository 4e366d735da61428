#pragma once

// The stock-option page: the saved grants with today's share price, and the summary every
// option command replies with. The records' JSON forms are declared here; include this only
// where they are written or read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fin_json/record.h"
#include "fin_plan/options.h"

namespace fin_plan::options {

inline auto json_enum(fin_json::Tag<OptionKind>) {
  return fin_json::enum_texts("iso", "nso");
}

// The kind as a grant holds it: a number is no kind. The buffered road of a stored grant would
// otherwise take 0 and 1 as the variants' positions.
struct GrantKindCodec {
  using Base = fin_json::Codec<OptionKind>;
  static void write(fin_json::Writer& w, OptionKind v) { Base::write(w, v); }
  static fin_json::Value to_value(OptionKind v) { return Base::to_value(v); }
  static fin_json::Status read(fin_json::JsonTextReader& r, OptionKind& out) {
    return Base::read(r, out);
  }
  static fin_json::Status from_value(const fin_json::Value& v, OptionKind& out,
                                     fin_json::ValueRoad& road) {
    return Base::from_value(v, out, road);
  }
  static fin_json::Status from_content(const fin_json::Content& c, OptionKind& out,
                                       fin_json::ValueRoad& road) {
    if (c.kind == fin_json::Content::Kind::scalar && c.scalar.is_number()) {
      return std::unexpected(fin_json::detail::content_invalid_type(c, "string or map"));
    }
    return Base::from_content(c, out, road);
  }
};

// Read only from the keys a stored grant hands over: five required, then the defaults of a
// twelve-month cliff over four years with nothing exercised.
inline auto json_record(fin_json::Tag<OptionGrant>) {
  using namespace fin_json::fields;
  using G = OptionGrant;
  return fin_json::record<G>(
      "OptionGrant", required("name", &G::name), required<GrantKindCodec>("kind", &G::kind),
      required("shares", &G::shares), required("strikeCents", &G::strike_cents),
      required("grantDate", &G::grant_date),
      defaulted("cliffMonths", &G::cliff_months, std::uint32_t{12}),
      defaulted("vestMonths", &G::vest_months, std::uint32_t{48}),
      defaulted("exercised", &G::exercised));
}

}  // namespace fin_plan::options

namespace fin_app {

using fin_plan::options::OptionGrant;
using fin_plan::options::OptionKind;

inline constexpr std::size_t kMaxOptionGrants = 30;
inline constexpr std::int64_t kMaxSharePriceCents = 100'000'000;

// One saved grant: the grant's own keys at the top level of its object, then what a share is
// worth now. Read from an object only, with "priceCents" taken first (see the codec below).
struct StoredGrant {
  OptionGrant grant;
  std::int64_t price_cents = 0;

  bool operator==(const StoredGrant&) const = default;
};

// The shares of one calendar year and their spread at today's price.
struct VestYear {
  std::int32_t year = 0;
  std::int64_t shares = 0;
  std::int64_t spread_cents = 0;

  bool operator==(const VestYear&) const = default;
};

// One grant's vesting as of today.
struct GrantSummary {
  std::uint64_t index = 0;  // its position in the saved list
  std::string name;
  OptionKind kind = OptionKind::iso;
  std::int64_t vested = 0;
  std::int64_t unvested = 0;
  std::int64_t exercisable = 0;
  std::int64_t exercisable_spread_cents = 0;
  std::optional<std::string> next_vest;  // "%Y-%m-%d" of the first vesting after today
  std::int64_t next_vest_shares = 0;
  std::vector<VestYear> years;  // from this year on, years that vest something

  bool operator==(const GrantSummary&) const = default;
};

// The minimum-tax check of the incentive options, over the base household's wages of this year.
struct AmtFigures {
  std::int64_t wages_cents = 0;
  std::string filing;  // the household's filing text as stored
  std::int64_t free_spread_cents = 0;
  std::int64_t iso_spread_cents = 0;
  std::int64_t amt_if_all_cents = 0;

  bool operator==(const AmtFigures&) const = default;
};

struct OptionsSummary {
  std::vector<GrantSummary> grants;
  std::optional<AmtFigures> amt;  // only when a grant is an incentive option

  bool operator==(const OptionsSummary&) const = default;
};

struct StreamRow;

// The yearly shares of the grant from today's year on; this year only counts the events after
// today. A grant whose schedule cannot be made has none.
[[nodiscard]] std::vector<VestYear> grant_vest_years(const StoredGrant& grant, fin_core::Day today);

// Takes out every income stream whose label begins with "Stock options: ", the others in order.
void drop_option_streams(std::vector<StreamRow>& streams);

// The price less the strike (0 when below) times the shares, held at the largest value.
[[nodiscard]] std::int64_t spread_cents(const StoredGrant& grant, std::int64_t shares);

inline auto json_record(fin_json::Tag<VestYear>) {
  using namespace fin_json::fields;
  return fin_json::record<VestYear>("VestYear", required("year", &VestYear::year),
                                    required("shares", &VestYear::shares),
                                    required("spreadCents", &VestYear::spread_cents));
}

inline auto json_record(fin_json::Tag<GrantSummary>) {
  using namespace fin_json::fields;
  using G = GrantSummary;
  return fin_json::record<G>(
      "GrantSummary", required("index", &G::index), required("name", &G::name),
      required("kind", &G::kind), required("vested", &G::vested),
      required("unvested", &G::unvested), required("exercisable", &G::exercisable),
      required("exercisableSpreadCents", &G::exercisable_spread_cents),
      optional("nextVest", &G::next_vest), required("nextVestShares", &G::next_vest_shares),
      required("years", &G::years));
}

inline auto json_record(fin_json::Tag<AmtFigures>) {
  using namespace fin_json::fields;
  using A = AmtFigures;
  return fin_json::record<A>("AmtCheck", required("wagesCents", &A::wages_cents),
                             required("filing", &A::filing),
                             required("freeSpreadCents", &A::free_spread_cents),
                             required("isoSpreadCents", &A::iso_spread_cents),
                             required("amtIfAllCents", &A::amt_if_all_cents));
}

inline auto json_record(fin_json::Tag<OptionsSummary>) {
  using namespace fin_json::fields;
  return fin_json::record<OptionsSummary>("OptionsSummary",
                                          required("grants", &OptionsSummary::grants),
                                          optional("amt", &OptionsSummary::amt));
}

namespace stored_grant {

// How a stored grant is read: "priceCents" is the owner's own key, so a repeated one fails as
// soon as it is met and a missing one is named before any of the grant's keys; every other key
// is set aside for the grant, which takes its eight and ignores the rest.
struct Reading {
  std::int64_t price_cents = 0;
  OptionGrant grant;
};

inline auto json_record(fin_json::Tag<Reading>) {
  using namespace fin_json::fields;
  return fin_json::record<Reading>("StoredGrant", required("priceCents", &Reading::price_cents),
                                   fin_json::fields::flattened(&Reading::grant))
      .object_only();
}

}  // namespace stored_grant

}  // namespace fin_app

// Written as the grant's eight keys followed by "priceCents"; read through stored_grant::Reading.
template <>
struct fin_json::Codec<fin_app::StoredGrant> {
  using Grant = Codec<fin_app::OptionGrant>;
  using Reading = Codec<fin_app::stored_grant::Reading>;

  static void write(Writer& w, const fin_app::StoredGrant& v) {
    w.begin_object();
    Grant::write_members(w, v.grant);
    w.key("priceCents");
    w.integer(v.price_cents);
    w.end_object();
  }
  static Value to_value(const fin_app::StoredGrant& v) {
    Value value = Grant::to_value(v.grant);
    value.as_object().insert_or_assign("priceCents", Value(v.price_cents));
    return value;
  }
  static Status read(JsonTextReader& r, fin_app::StoredGrant& out) {
    fin_app::stored_grant::Reading read;
    FIN_JSON_TRY(Reading::read(r, read));
    out = {std::move(read.grant), read.price_cents};
    return {};
  }
  static Status from_value(const Value& v, fin_app::StoredGrant& out, ValueRoad& road) {
    fin_app::stored_grant::Reading read;
    FIN_JSON_TRY(Reading::from_value(v, read, road));
    out = {std::move(read.grant), read.price_cents};
    return {};
  }
};
