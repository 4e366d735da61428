/*
 * Keeps a running picture of lines, opening amounts and account balances while a batch is decided.
 * Each weighed change first loads the state it replaces, asks room_ for the difference only, and
 * is written into that state once it fits, so later changes are weighed on top of earlier ones and
 * a refused one leaves no trace in the line or opening amount. Lines are loaded once and then
 * served from memory; read_lines may fill read_ beforehand to spare single queries. Accounts
 * without a row get negative ids, which lets them share the same maps and balance room.
 */
#include "fin_db/partner_amounts.h"

#include <fmt/format.h>

#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/try.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_db::sync_apply {
namespace {

// What a line here is weighed from, whether it is read alone or with the others of a batch.
constexpr std::string_view kLineColumns = "account_id, CAST(cents AS INTEGER)";

}  // namespace

std::expected<std::optional<std::int64_t>, DbError> PartnerAmounts::account_of(
    const fin_json::Value& value) {
  const auto gid = json_as_text(value);
  if (!gid) return std::nullopt;
  return account_of_gid(*gid);
}

std::expected<std::int64_t, DbError> PartnerAmounts::account_of_gid(std::string_view gid) {
  FIN_ASSIGN_OR_RETURN(const auto row, row_of_gid(db_, "account", gid));
  if (row) return *row;
  if (const auto found = not_here_.find(gid); found != not_here_.end()) return found->second;
  // Counts down from -1: with no such account known yet this gives -1, with two known -3. Row ids
  // are taken to be above zero, which is what made_here tests.
  const std::int64_t account = -static_cast<std::int64_t>(not_here_.size()) - 1;
  not_here_.emplace(std::string(gid), account);
  // Its balance once the batch makes it: the opening amount kept of it, and the lines kept that
  // wait for it. Weighed before the batch keeps anything of the account or names it in a line,
  // so that nothing is counted twice.
  const std::string named = fin_json::json_value_to_string(fin_json::Value(std::string(gid)));
  FIN_ASSIGN_OR_RETURN(
      const auto opening,
      db_.query_optional("SELECT value FROM sync_field WHERE tbl = 'account' AND gid = ?1 AND "
                         "field = 'opening_cents'",
                         {gid}, [](const Row& r) { return r.text(0); }));
  // Wider than the amounts, so that adding up many 64-bit values can't overflow before room_ sees
  // the sum.
  __int128 balance = 0;
  if (opening) {
    const auto value = fin_json::json_read_value(*opening);
    if (const auto cents = value ? json_as_i64(*value) : std::nullopt) {
      // Remembered under the negative id, so that a later change of the opening amount is weighed
      // as a difference from this one and not added on top of it.
      openings_.emplace(account, *cents);
      balance += *cents;
    }
  }
  // The kept account value is JSON text, so it is compared with the gid in its quoted JSON form. A
  // waiting line without a kept amount drops out of the join, and one that has a row by now is
  // left out.
  FIN_ASSIGN_OR_RETURN(
      const auto waiting,
      db_.query_list("SELECT c.value FROM sync_rowless w JOIN sync_field a ON a.tbl = 'txn' AND "
                     "a.gid = w.gid AND a.field = 'account' JOIN sync_field c ON c.tbl = 'txn' "
                     "AND c.gid = w.gid AND c.field = 'cents' WHERE w.tbl = 'txn' AND "
                     "a.value = ?1 AND NOT EXISTS (SELECT 1 FROM txn WHERE gid = w.gid)",
                     {named}, [](const Row& r) { return r.text(0); }));
  for (const auto& text : waiting) {
    const auto value = fin_json::json_read_value(text);
    if (const auto cents = value ? json_as_i64(*value) : std::nullopt) balance += *cents;
  }
  FIN_TRY(room_.add(account, balance));
  return account;
}

// Gives a compact key only for ids whose text it captures in full; for anything else it gives
// none, and the line is then kept under its whole text in other_lines_.
std::optional<PartnerAmounts::PackedGid> PartnerAmounts::packed(std::string_view gid) {
  if (!gid.starts_with("h:")) return std::nullopt;
  PackedGid packed;
  std::string_view digest = gid.substr(2);
  // "YYYY-MM-DD:" ahead of the digest, as line_gid writes it; each place a digit, so that no
  // two ids share a key.
  if (digest.size() == 43 && digest[10] == ':') {
    // 43 bytes are 10 of day, the colon and 32 of digest. The flag keeps an id dated "0000-00-00"
    // apart from an undated one with the same digest, as both have day 0.
    packed.dated = true;
    for (std::size_t i = 0; i < 10; ++i) {
      const char c = digest[i];
      if (i == 4 || i == 7) {
        if (c != '-') return std::nullopt;
      } else if (c >= '0' && c <= '9') {
        // The calendar isn't checked: "9999-99-99" becomes 99999999, the largest value possible,
        // which fits 32 bits.
        packed.day = packed.day * 10 + static_cast<std::uint32_t>(c - '0');
      } else {
        return std::nullopt;
      }
    }
    digest.remove_prefix(11);
  }
  if (digest.size() != 32) return std::nullopt;
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = digest[i];
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else {
      return std::nullopt;  // kept in full, so that no two ids share a key
    }
    // 16 digits of 4 bits fill each half exactly, so no digit is shifted out. The digits "1f" take
    // a half from 0 to 1 and then to 31.
    std::uint64_t& half = i < 16 ? packed.high : packed.low;
    half = (half << 4) | digit;
  }
  return packed;
}

// Finds the line's running state, loading it on first use from read_, its row or what is kept of
// it. The pointer stays good while other lines are added, since neither map moves its elements.
std::expected<PartnerAmounts::Line*, DbError> PartnerAmounts::line(std::string_view gid,
                                                                   const KeptRow& kept) {
  const auto key = packed(gid);
  if (key) {
    if (const auto found = packed_lines_.find(*key); found != packed_lines_.end()) {
      return &found->second;
    }
  } else if (const auto found = other_lines_.find(gid); found != other_lines_.end()) {
    return &found->second;
  }
  Line line;
  std::optional<Line> row;
  // An entry found here may be empty: read_lines looked and there is no row, so the query is
  // skipped and the kept fields are used.
  if (const auto read = key ? read_.find(*key) : read_.end(); read != read_.end()) {
    row = read->second;
  } else {
    FIN_ASSIGN_OR_RETURN(
        row, db_.query_optional(fmt::format("SELECT {} FROM txn WHERE gid = ?1", kLineColumns),
                                {gid}, [](const Row& r) {
                                  return Line{r.int64(0), r.int64(1)};
                                }));
  }
  if (row) {
    line = *row;
  } else {
    // A line waiting to be made: what is kept of it is made into a line with this batch. One
    // waiting for its account is counted in that account's balance already.
    if (const auto account = kept.fields.find("account"); account != kept.fields.end()) {
      FIN_ASSIGN_OR_RETURN(line.account, account_of(account->second.value));
    }
    if (const auto cents = kept.fields.find("cents"); cents != kept.fields.end()) {
      line.cents = json_as_i64(cents->second.value);
    }
    // A line without a row isn't in the stored balance of an account that is here, so its amount
    // is added now. With 500 kept for account 7, room_ gets 500 more; for account -1 the 500 came
    // in with account_of_gid.
    if (line.account && line.cents && made_here(*line.account)) {
      FIN_TRY(room_.add(*line.account, *line.cents));
    }
  }
  if (key) return &packed_lines_.emplace(*key, line).first->second;
  return &other_lines_.emplace(std::string(gid), line).first->second;
}

// Drops what the previous call found; lines already weighed are untouched, as line() looks in
// packed_lines_ before read_.
std::expected<void, DbError> PartnerAmounts::read_lines(const std::vector<std::string>& gids) {
  read_.clear();
  std::vector<fin_json::Value> list;
  for (const auto& gid : gids) {
    const auto key = packed(gid);
    // Skips ids without a compact key, lines already weighed and repeats. The empty entry made
    // here stands for "no row" unless the query below fills it.
    if (!key || packed_lines_.contains(*key) || !read_.try_emplace(*key).second) continue;
    list.emplace_back(gid);
  }
  if (list.empty()) return {};
  // The ids go in as one bound JSON array, so their number isn't held to the limit on statement
  // parameters.
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db_.prepare(
          fmt::format("SELECT gid, {} FROM txn WHERE gid IN (SELECT value FROM json_each(?1))",
                      kLineColumns),
          {fin_json::json_value_to_string(fin_json::Value(std::move(list)))}));
  for (;;) {
    FIN_ASSIGN_OR_RETURN(const bool more, rows.step());
    if (!more) return {};
    const Row& r = rows.row();
    const auto key = packed(r.text_view(0));
    const Line line{r.int64(1), r.int64(2)};
    // Asked after the columns are read and before the line is stored, so a failed read never ends
    // up in read_.
    if (r.error()) return std::unexpected(*r.error());
    if (const auto read = key ? read_.find(*key) : read_.end(); read != read_.end()) {
      read->second = line;
    }
  }
}

std::expected<std::optional<std::string>, DbError> PartnerAmounts::refusal(
    std::string_view gid, std::string_view field, const fin_json::Value& value,
    const KeptRow& kept) {
  using None = std::optional<std::string>;
  if (field != "cents" && field != "account") return None();
  const auto past = [](std::int64_t cents) {
    return None(fmt::format("{} would take its account's balance past {}", cents,
                            ledger::balance_limit_text()));
  };
  // Loaded before the field is looked at, because both cases need the amount and account as they
  // stood before this change.
  FIN_ASSIGN_OR_RETURN(Line* const line, this->line(gid, kept));
  if (field == "cents") {
    const auto cents = json_as_i64(value);
    if (!cents) {
      return None(
          fmt::format("{} is not a whole number of cents", fin_json::json_value_to_string(value)));
    }
    // Without a known account there is no balance to weigh: the amount is only noted, and is
    // weighed when an account is set.
    if (line->account) {
      // Only the difference is taken: from 300 to 500 asks for 200, while a line with no amount
      // yet asks for the full 500. The subtraction is widened because two 64-bit values can differ
      // by more than 64 bits hold.
      FIN_ASSIGN_OR_RETURN(
          const bool fits,
          room_.take(*line->account, static_cast<__int128>(*cents) - line->cents.value_or(0)));
      if (!fits) return past(*cents);
    }
    line->cents = cents;
    return None();
  }
  FIN_ASSIGN_OR_RETURN(const auto account, account_of(value));
  // A value that names no account leaves the line where it was. The same account again must stop
  // here, or its amount would be asked for a second time and could be refused.
  if (!account || account == line->account) return None();
  // The new account is asked before the old one gives anything back, so a refusal leaves both
  // balances as they were. Moving 500 from account 7 to 9 takes 500 on 9, then adds -500 to 7.
  if (line->cents) {
    FIN_ASSIGN_OR_RETURN(const bool fits, room_.take(*account, *line->cents));
    if (!fits) return past(*line->cents);
    // A line moved to an account the batch may not make stays where it is until it is made:
    // its amount is counted in both meanwhile.
    if (line->account && made_here(*account)) {
      FIN_TRY(room_.add(*line->account, -static_cast<__int128>(*line->cents)));
    }
  }
  // Set even when no amount is known, so that an amount arriving later is weighed against this
  // account.
  line->account = account;
  return None();
}

// Goes through line(), so asking about a line not met before loads it and may count its kept
// amount in room_.
std::expected<std::optional<std::int64_t>, DbError> PartnerAmounts::line_cents(
    std::string_view gid, const KeptRow& kept) {
  FIN_ASSIGN_OR_RETURN(const Line* const line, this->line(gid, kept));
  return line->cents;
}

std::expected<std::optional<std::string>, DbError> PartnerAmounts::account_refusal(
    std::string_view gid, std::string_view field, const fin_json::Value& value) {
  using None = std::optional<std::string>;
  if (field != "opening_cents") return None();
  // A value that is no whole number is the column's to refuse.
  const auto cents = json_as_i64(value);
  if (!cents) return None();
  // Has to come before the look into openings_: for an account without a row, this call is what
  // puts its kept opening amount there.
  FIN_ASSIGN_OR_RETURN(const std::int64_t account, account_of_gid(gid));
  auto opening = openings_.find(account);
  if (opening == openings_.end()) {
    FIN_ASSIGN_OR_RETURN(
        const auto stored,
        db_.query_optional("SELECT CAST(opening_cents AS INTEGER) FROM account WHERE id = ?1",
                           {account}, [](const Row& r) { return r.int64(0); }));
    // A negative id matches no row, so an account with no usable kept opening amount starts from
    // 0.
    opening = openings_.emplace(account, stored.value_or(0)).first;
  }
  // Going from an opening amount of 1000 to 1500 asks for 500 more, and back to 1000 for -500.
  FIN_ASSIGN_OR_RETURN(const bool fits,
                       room_.take(account, static_cast<__int128>(*cents) - opening->second));
  if (!fits) {
    return None(fmt::format("{} would take its account's balance past {}", *cents,
                            ledger::balance_limit_text()));
  }
  opening->second = *cents;
  return None();
}

}  // namespace fin_db::sync_apply
