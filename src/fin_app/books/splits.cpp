/*
 * Splits a line across categories and remembers the proportions per merchant, so that other lines
 * of that merchant get the same split. App::set_splits is the way in: it has check_split validate
 * and store the parts, turns them into basis points under the merchant's key, saves the rules and
 * runs apply_split_rules. That step reads the rules back from the settings, so they must be saved
 * before it runs. Cents become points in set_splits and points become cents again in
 * split_by_shares, and in both directions the last part takes what rounding leaves over.
 */
#include "fin_app/books/splits.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/books/follow_up.h"
#include "fin_app/books/ledger_json.h"
#include "fin_app/books/split_sum.h"
#include "fin_app/guarded_save.h"
#include "fin_app/lookups.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_core/text.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_ledger/merchant.h"

namespace fin_app {
namespace {

using Int128 = __int128;

// Needed before a wide value is narrowed to cents, since the cast itself would not report a value
// out of range.
bool fits_cents(Int128 value) {
  return value >= std::numeric_limits<fin_core::Cents>::min() &&
         value <= std::numeric_limits<fin_core::Cents>::max();
}

// value / 10000, halves away from zero.
Int128 div_round(Int128 value) {
  Int128 quotient = value / 10000;
  const Int128 rest = value % 10000;
  // Division truncates toward zero and the rest keeps the sign of the value, so each sign has its
  // own test. For -5 cents at 5000 points the value is -25000: quotient -2, rest -5000, doubled to
  // -10000, which moves the result to -3.
  if (rest * 2 >= 10000) ++quotient;
  if (rest * 2 <= -10000) --quotient;
  return quotient;
}

std::string magnitude_text(fin_core::Cents cents) {
  // The negation is done unsigned because the smallest 64-bit value has no positive counterpart,
  // and negating it as a signed number would overflow. -1234 gives "12.34" and -5 gives "0.05".
  const std::uint64_t magnitude = cents < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(cents)
                                            : static_cast<std::uint64_t>(cents);
  return fmt::format("{}.{:02}", magnitude / 100, magnitude % 100);
}

// Handed to save_guarded_setting as the test of whether a text reads as split rules.
bool split_rules_read(std::string_view text) {
  return fin_json::json_from_text<SplitRules>(text).has_value();
}

// The parts as the store keeps them, each side read through the side filter.
std::expected<std::vector<fin_db::ledger::SplitPart>, std::string> stored_parts(
    const std::vector<SplitPart>& parts) {
  std::vector<fin_db::ledger::SplitPart> stored;
  stored.reserve(parts.size());
  for (const auto& part : parts) {
    // The first side that can't be read fails the whole list, so a caller gets every part or none.
    APP_ASSIGN_OR_RETURN(const auto side, business::parse_side_filter(part.side));
    stored.push_back({std::string(fin_core::text::trim(part.category)), part.cents, side});
  }
  return stored;
}

// A stored key applies to the merchant name when it equals it or is a whole-word prefix of it;
// the longest such key wins.
const std::vector<SplitShare>* rule_for(const SplitRules& rules, std::string_view name) {
  // Points into the rules passed in, so the result is good only while they live and stay
  // unchanged. Null means that no key applies.
  const std::vector<SplitShare>* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [key, shares] : rules) {
    // The size test comes first, so that name[key.size()] is a character inside the name. The
    // space after the key makes it a whole word: "acme" applies to "acme tools" but not to
    // "acmeco".
    const bool applies = name == key || (name.size() > key.size() && name.starts_with(key) &&
                                         name[key.size()] == ' ');
    if (applies && (best == nullptr || key.size() > best_length)) {
      best = &shares;
      best_length = key.size();
    }
  }
  return best;
}

}  // namespace

std::optional<std::vector<SplitPart>> split_by_shares(fin_core::Cents amount,
                                                      const std::vector<SplitShare>& shares) {
  if (shares.size() < 2) return std::nullopt;
  // Summed in 128 bits so that extreme stored points can't overflow on the way to the comparison
  // with 10000.
  Int128 total_points = 0;
  for (const auto& share : shares) total_points += share.basis_points;
  if (total_points != 10000) return std::nullopt;

  std::vector<SplitPart> parts;
  parts.reserve(shares.size());
  Int128 so_far = 0;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    // The last part is the amount less the parts before it, so the parts add up to the amount
    // exactly. For -3333 at 6000 and 4000 points, the first is -1999.8 rounded to -2000 and the
    // last is -1333.
    const Int128 cents = i + 1 < shares.size()
                             ? div_round(static_cast<Int128>(amount) * shares[i].basis_points)
                             : static_cast<Int128>(amount) - so_far;
    // One unusable part drops the whole split. 1 cent at 5000 and 5000 points gives 1 and then 0,
    // so there is no result.
    if (cents == 0 || !fits_cents(cents)) return std::nullopt;
    so_far += cents;
    parts.push_back({shares[i].category, static_cast<fin_core::Cents>(cents), shares[i].side});
  }
  return parts;
}

std::optional<std::string> parts_sum_mismatch(std::span<const fin_core::Cents> parts,
                                              fin_core::Cents line) {
  // In 64 bits, two parts of the smallest value would wrap around to 0 and could look like a match
  // for a line of 0.
  Int128 sum = 0;
  for (const auto cents : parts) sum += cents;
  if (sum == line) return std::nullopt;
  // Parts whose sum leaves 64 bits cannot add up to the line either.
  const std::string sum_text =
      fits_cents(sum) ? std::to_string(static_cast<fin_core::Cents>(sum))
                      : (sum < 0 ? std::string("less than ") +
                                       std::to_string(std::numeric_limits<fin_core::Cents>::min())
                                 : std::string("more than ") +
                                       std::to_string(std::numeric_limits<fin_core::Cents>::max()));
  return fmt::format("add up to {} cents but the line is {} cents", sum_text, line);
}

// The side is left out here, so what is built on these pairs, the history text and the test for a
// change in check_split, doesn't see it.
std::vector<std::pair<std::string, fin_core::Cents>> trimmed_split_parts(
    const std::vector<SplitPart>& parts) {
  std::vector<std::pair<std::string, fin_core::Cents>> trimmed;
  trimmed.reserve(parts.size());
  for (const auto& part : parts) {
    trimmed.emplace_back(std::string(fin_core::text::trim(part.category)), part.cents);
  }
  return trimmed;
}

std::vector<std::string> split_part_texts(
    const std::vector<std::pair<std::string, fin_core::Cents>>& parts) {
  std::vector<std::string> texts;
  texts.reserve(parts.size());
  for (const auto& [category, cents] : parts) {
    texts.push_back(fmt::format("{} {}", category, magnitude_text(cents)));
  }
  return texts;
}

std::string split_text(const std::vector<std::pair<std::string, fin_core::Cents>>& parts) {
  if (parts.empty()) return "not split";
  return fmt::format("{}", fmt::join(split_part_texts(parts), ", "));
}

// Stores the parts as well as checking them. An empty list passes the checks on parts and clears
// the line's split. All checks, the reading of the sides included, come before the first write, so
// a refused split leaves the stored one as it was.
std::expected<void, std::string> App::check_split(std::int64_t id,
                                                  const std::vector<SplitPart>& parts) {
  APP_ASSIGN_OR_RETURN(const auto line, fin_db::ledger::txn_by_id(db_, id));
  APP_TRY(ensure_month_open(line.day, line.account_id));
  if (parts.size() == 1) return std::unexpected(std::string("A split needs at least two parts."));
  if (parts.size() > kMostSplitParts) {
    return std::unexpected(fmt::format("A split can have at most {} parts.", kMostSplitParts));
  }
  if (!parts.empty()) {
    for (const auto& part : parts) {
      if (fin_core::text::trim(part.category).empty()) {
        return std::unexpected(std::string("Give every part a category."));
      }
    }
    for (const auto& part : parts) {
      if (part.cents == 0 || (part.cents > 0) != (line.cents > 0)) {
        return std::unexpected(
            std::string("Every part must be a non-zero amount in the same direction as the line."));
      }
    }
    std::vector<fin_core::Cents> amounts;
    amounts.reserve(parts.size());
    for (const auto& part : parts) amounts.push_back(part.cents);
    if (const auto off = parts_sum_mismatch(amounts, line.cents)) {
      return std::unexpected(fmt::format("The parts {}.", *off));
    }
  }
  APP_ASSIGN_OR_RETURN(const auto stored, stored_parts(parts));

  // Read before replace_splits overwrites it, as the history row needs the old parts for its
  // "before" text.
  APP_ASSIGN_OR_RETURN(const auto current, fin_db::history::split_parts(db_, id));
  const auto wanted = trimmed_split_parts(parts);
  // The sizes are compared first because std::equal is given no end for the second range. Order
  // counts: the same parts in another order are a change.
  const bool changed =
      current.size() != wanted.size() ||
      !std::equal(current.begin(), current.end(), wanted.begin(), [](const auto& a, const auto& b) {
        return a.first == b.first && a.second == b.second;
      });
  // The parts first: a history row only for a split that was stored.
  APP_TRY(fin_db::ledger::replace_splits(db_, id, stored));
  // replace_splits has run either way, so an edit of the sides alone is stored but adds no history
  // row.
  if (changed) {
    std::vector<std::pair<std::string, fin_core::Cents>> before(current.begin(), current.end());
    APP_TRY(
        fin_db::history::record_change(db_, id, "split", split_text(before), split_text(wanted)));
  }
  return {};
}

// Returns how many lines the remembered rules split afterwards, not counting the parts stored for
// this line by check_split. It is 0 when nothing is to be remembered or the payee gives no key,
// though the line's own split is stored in both cases.
std::expected<std::uint64_t, std::string> App::set_splits(std::int64_t id,
                                                          const std::vector<SplitPart>& parts,
                                                          bool remember) {
  APP_ASSIGN_OR_RETURN(const auto line, fin_db::ledger::txn_by_id(db_, id));
  // The sides of the shares are the parts' sides read as sides; a bad one fails first.
  std::vector<std::optional<std::string>> sides;
  sides.reserve(parts.size());
  for (const auto& part : parts) {
    APP_ASSIGN_OR_RETURN(const auto side, business::parse_side_filter(part.side));
    sides.push_back(side ? std::optional<std::string>(side->text()) : std::nullopt);
  }
  APP_TRY(check_split(id, parts));
  if (!remember) return 0;
  APP_ASSIGN_OR_RETURN(const bool placeholder, shows_placeholders(db_, id, line.payee));
  const std::string key = placeholder ? std::string() : fin_ledger::merchant_key(line.payee);
  if (key.empty()) return 0;

  auto rules = load_split_rules();
  if (line.cents == 0 || parts.empty()) {
    rules.erase(key);
  } else {
    // Checked above: every part has the line's sign and they add up to it.
    std::vector<SplitShare> shares;
    shares.reserve(parts.size());
    std::int64_t given = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // Takes the rest of the 10000 for the last part, because split_by_shares refuses shares with
      // any other total. Three parts of -100 on a line of -300 give 3333, 3333 and 3334. Line and
      // parts have the same sign, so the ratio is positive.
      std::int64_t points = 10000 - given;
      if (i + 1 < parts.size()) {
        points = static_cast<std::int64_t>(std::round(static_cast<double>(parts[i].cents) /
                                                      static_cast<double>(line.cents) * 10000.0));
        given += points;
      }
      shares.push_back({std::string(fin_core::text::trim(parts[i].category)), points, sides[i]});
    }
    rules[key] = std::move(shares);
  }
  APP_TRY(
      save_guarded_setting(db_, "split_rules", fin_json::json_to_text(rules), &split_rules_read));
  return apply_split_rules();
}

// A failed read, a missing setting and a text that doesn't parse all come back as no rules, so
// callers have no error to handle.
SplitRules App::load_split_rules() const {
  auto stored = fin_db::settings::get(db_, "split_rules");
  if (!stored || !stored->has_value()) return {};
  auto rules = fin_json::json_from_text<SplitRules>(**stored);
  if (!rules) return {};
  return std::move(*rules);
}

// Gives the merchant's remembered split to lines that have none yet and returns how many it split.
// A line that already has parts keeps them, so a changed rule doesn't rewrite earlier splits and a
// second run adds nothing for lines split by the first.
std::expected<std::uint64_t, std::string> App::apply_split_rules(const FollowUpScope& scope) {
  const auto rules = load_split_rules();
  // Each line is decided alone, so a scope reaches only the changed days and accounts.
  APP_ASSIGN_OR_RETURN(const auto reach, step_reach(*this, FollowUpStep::SplitRules, scope,
                                                    fin_json::json_to_text(rules)));
  // With no rules there is nothing to look up, but the step is still reported as done for this
  // reach.
  if (rules.empty()) {
    APP_TRY(step_done(*this, FollowUpStep::SplitRules, reach));
    return 0;
  }
  APP_ASSIGN_OR_RETURN(const auto listed, reach_lines(*this, reach, business::far_past_date(),
                                                      business::far_future_date()));
  std::vector<fin_db::ledger::Txn> lines;
  lines.reserve(listed.size());
  std::vector<std::int64_t> ids;
  ids.reserve(listed.size());
  std::unordered_set<std::int64_t> netted;
  for (const auto& row : listed) {
    lines.push_back(row.line);
    ids.push_back(row.line.id);
    if (row.netted) netted.insert(row.line.id);
  }
  // Fetched once for all listed lines rather than line by line in the loop.
  APP_ASSIGN_OR_RETURN(const auto split, fin_db::ledger::splits_with_side_of(db_, ids));
  std::uint64_t count = 0;
  for (const auto& line : lines) {
    if (split.contains(line.id) || netted.contains(line.id) || line.category == "Transfer") {
      continue;
    }
    const auto* shares = rule_for(rules, fin_ledger::normalize_merchant(line.payee));
    if (shares == nullptr) continue;
    const auto parts = split_by_shares(line.cents, *shares);
    if (!parts) continue;
    // A closed month is passed over here, where check_split returns an error, so one closed line
    // doesn't stop the run. It is looked up only for lines that would otherwise be split.
    APP_ASSIGN_OR_RETURN(const bool closed, is_month_closed(line.day, line.account_id));
    if (closed) continue;
    APP_ASSIGN_OR_RETURN(const auto stored, stored_parts(*parts));
    APP_TRY(fin_db::ledger::replace_splits(db_, line.id, stored));
    ++count;
  }
  // Reached only when every line went through without an error; a failure above returns before the
  // step is marked done.
  APP_TRY(step_done(*this, FollowUpStep::SplitRules, reach));
  return count;
}

}  // namespace fin_app
