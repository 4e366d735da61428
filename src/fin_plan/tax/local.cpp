/*
 * Holds the built-in table of local income taxes and works out the tax of one row. Three constant
 * arrays are merged on first use into one table, which lookups then point into. A caller finds a
 * row by key, can test it against the state of residence, and passes it to local_tax. That
 * function does not check the state itself, so the caller must. Three keys lead to schedules
 * written in the code; the other rows use their own rate and base.
 */
#include "fin_plan/tax/local.h"

#include <algorithm>
#include <array>
#include <vector>

#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

// County rows carry only key and rate; build_table supplies the label, the state and the taxable
// base.
struct Row {
  std::string_view key;
  double rate;
};

// Rows with a label of their own.
struct Named {
  std::string_view key;
  std::string_view label;
  std::string_view state;
  double rate;
  LocalBase base;
};

// The array sizes are written out: a surplus row does not compile, but a missing one leaves an
// empty row at the end. The rate of "nyc" is not read by local_tax, so a change to it alone leaves
// the tax as it was.
constexpr std::array<Named, 8> kNamed{{
    {"nyc", "New York City (resident)", "NY", 0.03876, LocalBase::taxable},
    {"yonkers", "Yonkers (resident surcharge)", "NY", 0.1675, LocalBase::surcharge},
    {"philadelphia", "Philadelphia (resident wage tax)", "PA", 0.03735, LocalBase::earned},
    {"pittsburgh", "Pittsburgh (resident)", "PA", 0.03, LocalBase::earned},
    {"columbus", "Columbus, Ohio", "OH", 0.025, LocalBase::earned},
    {"cleveland", "Cleveland, Ohio", "OH", 0.025, LocalBase::earned},
    {"detroit", "Detroit (resident)", "MI", 0.024, LocalBase::earned},
    {"baltimore", "Baltimore City", "MD", 0.032, LocalBase::taxable},
}};

// Keys must end in "_md", since the label is made by cutting off that many characters. The rates
// of "anne_arundel_md" and "frederick_md" are not the ones local_tax charges; their schedules
// there must be changed as well.
constexpr std::array<Row, 23> kMaryland{{
    {"montgomery_md", 0.032},       {"allegany_md", 0.0303},   {"anne_arundel_md", 0.032},
    {"baltimore_county_md", 0.032}, {"calvert_md", 0.032},     {"caroline_md", 0.032},
    {"carroll_md", 0.0303},         {"cecil_md", 0.0274},      {"charles_md", 0.0303},
    {"dorchester_md", 0.033},       {"frederick_md", 0.032},   {"garrett_md", 0.0265},
    {"harford_md", 0.0306},         {"howard_md", 0.032},      {"kent_md", 0.032},
    {"prince_georges_md", 0.032},   {"queen_annes_md", 0.032}, {"st_marys_md", 0.032},
    {"somerset_md", 0.032},         {"talbot_md", 0.024},      {"washington_md", 0.0295},
    {"wicomico_md", 0.032},         {"worcester_md", 0.0225},
}};

// Keys must end in "_in" for the same reason, and be added to kCountyNames if plain capitals at
// word starts spell the name wrongly.
constexpr std::array<Row, 92> kIndiana{{
    {"adams_in", 0.016},        {"allen_in", 0.0159},      {"bartholomew_in", 0.0175},
    {"benton_in", 0.0179},      {"blackford_in", 0.025},   {"boone_in", 0.0171},
    {"brown_in", 0.025234},     {"carroll_in", 0.024733},  {"cass_in", 0.0295},
    {"clark_in", 0.02},         {"clay_in", 0.0235},       {"clinton_in", 0.0265},
    {"crawford_in", 0.0165},    {"daviess_in", 0.015},     {"dearborn_in", 0.014},
    {"decatur_in", 0.0245},     {"dekalb_in", 0.0213},     {"delaware_in", 0.015},
    {"dubois_in", 0.012},       {"elkhart_in", 0.02},      {"fayette_in", 0.0282},
    {"floyd_in", 0.0189},       {"fountain_in", 0.021},    {"franklin_in", 0.017},
    {"fulton_in", 0.0288},      {"gibson_in", 0.013},      {"grant_in", 0.0275},
    {"greene_in", 0.0235},      {"hamilton_in", 0.011},    {"hancock_in", 0.0194},
    {"harrison_in", 0.01},      {"hendricks_in", 0.017},   {"henry_in", 0.0202},
    {"howard_in", 0.0235},      {"huntington_in", 0.0195}, {"jackson_in", 0.021},
    {"jasper_in", 0.02864},     {"jay_in", 0.025},         {"jefferson_in", 0.0103},
    {"jennings_in", 0.025},     {"johnson_in", 0.014},     {"knox_in", 0.017},
    {"kosciusko_in", 0.01},     {"lagrange_in", 0.0165},   {"lake_in", 0.015},
    {"laporte_in", 0.0145},     {"lawrence_in", 0.0175},   {"madison_in", 0.0225},
    {"marion_in", 0.0202},      {"marshall_in", 0.0125},   {"martin_in", 0.025},
    {"miami_in", 0.0254},       {"monroe_in", 0.0214},     {"montgomery_in", 0.0265},
    {"morgan_in", 0.0272},      {"newton_in", 0.01},       {"noble_in", 0.0175},
    {"ohio_in", 0.02},          {"orange_in", 0.0175},     {"owen_in", 0.025},
    {"parke_in", 0.0265},       {"perry_in", 0.014},       {"pike_in", 0.012},
    {"porter_in", 0.005},       {"posey_in", 0.0145},      {"pulaski_in", 0.0285},
    {"putnam_in", 0.023},       {"randolph_in", 0.03},     {"ripley_in", 0.0238},
    {"rush_in", 0.0215},        {"st_joseph_in", 0.0175},  {"scott_in", 0.0216},
    {"shelby_in", 0.017},       {"spencer_in", 0.008},     {"starke_in", 0.0171},
    {"steuben_in", 0.0199},     {"sullivan_in", 0.017},    {"switzerland_in", 0.0145},
    {"tippecanoe_in", 0.0128},  {"tipton_in", 0.026},      {"union_in", 0.0275},
    {"vanderburgh_in", 0.0125}, {"vermillion_in", 0.015},  {"vigo_in", 0.02},
    {"wabash_in", 0.029},       {"warren_in", 0.0212},     {"warrick_in", 0.01},
    {"washington_in", 0.02},    {"wayne_in", 0.0125},      {"wells_in", 0.021},
    {"white_in", 0.0232},       {"whitley_in", 0.016829},
}};

// County names whose spelling the capitalising rule cannot give.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kCountyNames{{
    {"baltimore_county_md", "Baltimore"},
    {"prince_georges_md", "Prince George's"},
    {"queen_annes_md", "Queen Anne's"},
    {"st_marys_md", "St. Mary's"},
    {"dekalb_in", "DeKalb"},
    {"lagrange_in", "LaGrange"},
    {"laporte_in", "LaPorte"},
    {"st_joseph_in", "St. Joseph"},
}};

// "anne_arundel" → "Anne Arundel".
std::string county_name(std::string_view key, std::string_view suffix) {
  // Exceptions match on the full key, suffix included, and must be tried first:
  // "baltimore_county_md" would otherwise be labelled "Baltimore County County, Maryland".
  for (const auto& [exception, name] : kCountyNames) {
    if (exception == key) return std::string(name);
  }
  // The suffix is removed by length alone, without a check that the key ends in it.
  std::string_view words = key.substr(0, key.size() - suffix.size());
  std::string out;
  bool start = true;
  for (const char c : words) {
    if (c == '_') {
      out += ' ';
      start = true;
      continue;
    }
    out += start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    start = false;
  }
  return out;
}

// The order of the three loops is the table order that callers see: named rows from 0, Maryland
// from 8, Indiana from 31.
std::vector<Locality> build_table() {
  std::vector<Locality> table;
  table.reserve(kNamed.size() + kMaryland.size() + kIndiana.size());
  for (const Named& row : kNamed) {
    table.push_back(
        {std::string(row.key), std::string(row.label), std::string(row.state), row.rate, row.base});
  }
  for (const Row& row : kMaryland) {
    table.push_back({std::string(row.key), county_name(row.key, "_md") + " County, Maryland", "MD",
                     row.rate, LocalBase::taxable});
  }
  for (const Row& row : kIndiana) {
    table.push_back({std::string(row.key), county_name(row.key, "_in") + " County, Indiana", "IN",
                     row.rate, LocalBase::taxable});
  }
  return table;
}

// Changes a to z and nothing else, whatever the locale, unlike std::toupper.
char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::span<const Locality> localities() {
  // Built once, on the first call, and not changed afterwards, so spans and row pointers stay
  // valid until static objects are destroyed at exit.
  static const std::vector<Locality> table = build_table();
  return table;
}

// A linear scan in which the first match wins, so a duplicate key would hide the later row. The
// pointer refers into the shared table and must not be freed.
const Locality* locality_by_key(std::string_view key) {
  for (const Locality& row : localities()) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

bool locality_applies(const Locality& locality, std::string_view state) {
  // The sizes must be compared first: std::equal reads as many characters from the row's state as
  // `state` has, and would run past its end if `state` were longer.
  return locality.state.size() == state.size() &&
         std::equal(state.begin(), state.end(), locality.state.begin(),
                    [](char a, char b) { return ascii_upper(a) == ascii_upper(b); });
}

}  // namespace fin_plan

namespace fin_plan::tax::local {
namespace {

// A progressive schedule in dollars over the income's slices; the last rate has no upper end.
template <std::size_t N>
Cents sliced(Cents income, const std::array<double, N>& rates,
             const std::array<double, N - 1>& limits) {
  // The limits are in dollars, so cents are converted here and back at the end.
  const double dollars = static_cast<double>(std::max<Cents>(0, income)) / 100.0;
  double sum = 0.0;
  double lower = 0.0;
  for (std::size_t i = 0; i < N; ++i) {
    // There is one limit fewer than there are rates. The last band ends at the income itself,
    // which also keeps the index inside `limits`.
    const double upper = i + 1 < N ? limits[i] : dollars;
    // Without the test, bands above the income would add negative amounts.
    if (dollars > lower) sum += (std::min(dollars, upper) - lower) * rates[i];
    if (i + 1 < N) lower = limits[i];
  }
  // Rounded once, after the sum: 2,118.006 dollars become 211,801 cents, with no error gathered
  // per band.
  return round_cents(sum * 100.0);
}

}  // namespace

Cents local_tax(const Locality& locality, FilingStatus filing, Cents earned, Cents state_taxable,
                Cents state_tax) {
  const bool joint = filing == FilingStatus::married_joint;
  const bool head = filing == FilingStatus::head_of_household;
  if (locality.key == "nyc") {
    // Married people filing separately fall through to the single limits.
    const std::array<double, 3> limits = head    ? std::array<double, 3>{14400, 30000, 60000}
                                         : joint ? std::array<double, 3>{21600, 45000, 90000}
                                                 : std::array<double, 3>{12000, 25000, 50000};
    // The 4 must be given, since it cannot be deduced from a braced list or from an N - 1 array
    // size.
    return sliced<4>(state_taxable, {0.03078, 0.03762, 0.03819, 0.03876}, limits);
  }
  if (locality.key == "anne_arundel_md") {
    // Heads of household share the joint limits here, while New York City gives them their own.
    const std::array<double, 2> limits =
        joint || head ? std::array<double, 2>{75000, 480000} : std::array<double, 2>{50000, 400000};
    return sliced<3>(state_taxable, {0.027, 0.0294, 0.032}, limits);
  }
  if (locality.key == "frederick_md") {
    const Cents income = std::max<Cents>(0, state_taxable);
    // These limits are in cents, unlike those passed to `sliced`: 10000000 is 100,000 dollars. The
    // lowest limit, 2500000, is the same for each status.
    const Cents middle = joint || head ? 10000000 : 5000000;
    const Cents upper = joint || head ? 25000000 : 15000000;
    const double rate = income <= 2500000  ? 0.0225
                        : income <= middle ? 0.0275
                        : income <= upper  ? 0.0296
                                           : 0.032;
    return round_cents(static_cast<double>(income) * rate);
  }
  // Earned income is the default base. A surcharge is a share of the state tax, not of income:
  // 16.75% of 100,000 is 16,750.
  Cents base = earned;
  if (locality.base == LocalBase::taxable) base = state_taxable;
  if (locality.base == LocalBase::surcharge) base = state_tax;
  return round_cents(static_cast<double>(std::max<Cents>(0, base)) * locality.rate);
}

}  // namespace fin_plan::tax::local
