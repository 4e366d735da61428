/*
 * Finds a yearly care cost by scanning the built-in CSV text afresh on each call. care_cost
 * normalises the state code, splits lines with care_cost_row, which reads its cells through
 * figure, then picks the cell for the kind and turns dollars into cents. It collects the US figure
 * along the way, and that is the answer when the state has no line or an empty cell.
 */
#include "fin_plan/care_cost.h"

#include <array>
#include <charconv>

#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

// The order must match CareKind::Value: parse casts an index here to the enum, and name() indexes
// with the enum's value.
constexpr std::array<std::string_view, 5> kNames = {"nursing_home_private",
                                                    "nursing_home_semi_private", "assisted_living",
                                                    "adult_day", "caregiver"};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// An optional sign and decimal digits, within the 64-bit range; anything else is no figure.
std::optional<std::int64_t> figure(std::string_view cell) {
  cell = trim(cell);
  std::string_view digits = cell;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // A sign with nothing after it is no figure.
  if (digits.empty()) return std::nullopt;
  // Checking what follows the sign also refuses "+-5", which would otherwise reach from_chars as a
  // valid "-5" once the plus is dropped.
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a minus but not a plus.
  if (cell.front() == '+') cell.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (error != std::errc() || end != cell.data() + cell.size()) return std::nullopt;
  return value;
}

// The result refers into row, so it must not outlive it.
const std::optional<std::int64_t>& column(const CareCostRow& row, CareKind kind) {
  switch (kind.value()) {
    case CareKind::nursing_home_private:
      return row.nh_private;
    case CareKind::nursing_home_semi_private:
      return row.nh_semi;
    case CareKind::assisted_living:
      return row.assisted_living;
    case CareKind::adult_day:
      return row.adult_day;
    case CareKind::caregiver:
      break;
  }
  return row.caregiver;
}

// A missing figure becomes 0 here, so a caller that must tell the two apart has to test the cell
// first, as care_cost does for the state.
Cents in_cents(const std::optional<std::int64_t>& dollars) {
  return dollars ? tax::mul_cents(*dollars, 100) : 0;
}

}  // namespace

std::optional<CareKind> CareKind::parse(std::string_view text) {
  for (std::size_t k = 0; k < kNames.size(); ++k) {
    if (text == kNames[k]) return CareKind(static_cast<Value>(k));
  }
  return std::nullopt;
}

std::string_view CareKind::name() const {
  return kNames[value_];
}

CareCostRow care_cost_row(std::string_view line) {
  CareCostRow row;
  // Without a comma the whole line becomes the state, since substr accepts npos as a length. The
  // state is kept untrimmed.
  const std::size_t comma = line.find(',');
  row.state = std::string(line.substr(0, comma));
  if (comma == std::string_view::npos) return row;
  std::string_view rest = line.substr(comma + 1);
  // These follow the table's column order, which differs from the order of CareKind.
  std::optional<std::int64_t>* cells[] = {&row.caregiver, &row.nh_private, &row.nh_semi,
                                          &row.assisted_living, &row.adult_day};
  for (std::size_t k = 0; k < std::size(cells); ++k) {
    const std::size_t end = rest.find(',');
    *cells[k] = figure(rest.substr(0, end));
    // A short line leaves its remaining cells empty; cells past the fifth are ignored.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return row;
}

CareCost care_cost(std::string_view state, CareKind kind) {
  std::string key(trim(state));
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::optional<Cents> national;
  // Starting as seen also keeps state_figure unset, so a lookup of "US" is reported as national.
  bool state_seen = key == "US";  // the national line is no state's
  std::optional<Cents> state_figure;
  std::string_view table = data::care_costs();
  bool header = true;
  // The scan stops once both lines are found; an unknown state reads the table to its end.
  while (!table.empty() && !(national && state_seen)) {
    const std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (header) {
      header = false;
      continue;
    }
    if (trim(line).empty()) continue;
    const CareCostRow row = care_cost_row(line);
    if (!national && row.state == "US") national = in_cents(column(row, kind));
    // Only the state's first line counts, even when its cell is empty.
    if (!state_seen && row.state == key) {
      state_seen = true;
      if (const auto& cell = column(row, kind)) state_figure = in_cents(cell);
    }
  }
  // A state's own figure of 0 still counts as its figure; only an absent one falls through.
  // Without a US line the fallback is 0.
  if (state_figure) return {*state_figure, false};
  return {national.value_or(0), true};
}

}  // namespace fin_plan
