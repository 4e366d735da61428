#include "fin_app/sync/sync_write_rows.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_conflicts.h"
#include "fin_app/sync/sync_files.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_kept.h"
#include "fin_app/sync/sync_line_twins.h"
#include "fin_app/sync/sync_marks.h"
#include "fin_app/sync/sync_masked.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_core/days.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/history.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_db/trash.h"
#include "fin_db/visibility.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app::take_in {

namespace {

// A partner's change in words, for the line that says it was not kept: whose field it is, the
// field, and a short value as it came.
std::string change_words(std::string_view table, std::string_view field,
                         const fin_json::Value& value) {
  const std::string_view whose = table == "txn"       ? "a line's"
                                 : table == "account" ? "an account's"
                                                      : "a document's";
  std::string text = fmt::format("{} {}", whose, field);
  if (!value.is_array() && !value.is_object()) {
    const auto shown = fin_json::json_value_to_string(value);
    if (shown.size() <= 40) fmt::format_to(std::back_inserter(text), " {}", shown);
  }
  return text;
}

bool leave_held_fields = true;

}  // namespace

std::expected<void, std::string> write_fields(const App& app, const std::string& table,
                                              const std::string& gid, std::int64_t row,
                                              const fin_db::FieldValues& values,
                                              const std::vector<std::string_view>& fields,
                                              bool weighed, const LineMark* mark,
                                              SyncApplyReport& report) {
  // A row written in many fields (a new line, or one a snapshot sends whole) reads what it holds
  // once, and the fields that hold their value already are not written again: such a write
  // would change nothing, and a snapshot would write a million lines' dozen fields each.
  constexpr std::size_t kReadHeldFrom = 4;
  std::optional<fin_db::sync_apply::HeldRow> held;
  if (leave_held_fields && fields.size() >= kReadHeldFrom) {
    APP_ASSIGN_OR_RETURN(held, fin_db::sync_apply::held_row(app.db(), table, row));
  }
  for (const auto field : fields) {
    const auto value = values.find(field);
    if (value == values.end()) continue;
    if (weighed) {
      APP_ASSIGN_OR_RETURN(
          const bool accepted,
          sync_privacy::accepts_partner_change(
              app, table, gid, field,
              mark != nullptr ? std::optional(mark->private_after && !mark->masks_field(field))
                              : std::nullopt));
      if (!accepted) continue;
    }
    if (weighed && mark != nullptr && mark->keeps_off(field, value->second)) continue;
    if (held && fin_db::sync_apply::holds_field(*held, table, field, value->second)) continue;
    auto written = fin_db::sync_apply::apply_field(app.db(), table, row, field, value->second);
    if (!written && written.error().is_refused_value()) {
      report.refused.push_back(change_words(table, field, value->second));
      if (report.applied > 0) --report.applied;
      ++report.ignored;
      continue;
    }
    APP_TRY(written);
  }
  // A late mark takes the partner's texts out of the line's history as well: the rows its
  // changes wrote while the line was shared hold them (what this computer changed stays).
  if (table == "txn" && mark != nullptr && mark->here && !mark->was_private &&
      mark->private_after && !sync::as_earlier_version()) {
    APP_TRY(forget_partners_texts(app.db(), gid, row, *mark));
  }
  return {};
}

namespace {

// A line as a person knows it: "a line of Savings (2026-03-02, -$99.99)".
std::expected<std::string, std::string> line_words(const fin_db::DbConnection& db,
                                                   std::int64_t row) {
  APP_ASSIGN_OR_RETURN(
      const auto line,
      db.query_optional("SELECT a.name, t.day, t.cents FROM txn t JOIN account a ON a.id = "
                        "t.account_id WHERE t.id = ?1",
                        {row}, [](const fin_db::Row& r) {
                          return fmt::format("a line of {} ({}, {})", r.text(0), r.text(1),
                                             fin_core::money::format_cents(r.int64(2)));
                        }));
  return line.value_or("a line");
}

// The day and amount a line is known by within its account: "2026-03-02, -$99.99".
std::expected<std::string, std::string> day_and_amount(const fin_db::DbConnection& db,
                                                       std::int64_t row) {
  APP_ASSIGN_OR_RETURN(
      const auto line,
      db.query_optional(
          "SELECT day, cents FROM txn WHERE id = ?1", {row}, [](const fin_db::Row& r) {
            return fmt::format("{}, {}", r.text(0), fin_core::money::format_cents(r.int64(1)));
          }));
  return line.value_or(std::string());
}

// An account of this computer's own that it doesn't share in full with the partner: its name
// and what it shares ("balance" or "private"); none for any other account.
std::expected<std::optional<std::pair<std::string, std::string>>, std::string> unshared_account(
    const fin_db::DbConnection& db, std::int64_t account_id) {
  using Found = std::optional<std::pair<std::string, std::string>>;
  APP_ASSIGN_OR_RETURN(const auto account,
                       db.query_optional("SELECT name, visibility, gid FROM account WHERE id = ?1",
                                         {account_id}, [](const fin_db::Row& r) {
                                           return std::tuple(r.text(0), r.text(1),
                                                             r.optional_text(2));
                                         }));
  if (!account) return Found();
  const auto& [name, visibility, gid] = *account;
  if (visibility == "shared") return Found();
  if (gid) {
    APP_ASSIGN_OR_RETURN(const bool partners,
                         fin_db::sync_apply::is_partner_origin(db, "account", *gid));
    if (partners) return Found();
  }
  return Found(std::pair(name, visibility));
}

// What the owner does with such an account, in words: "which you keep private", or "you keep
// that account private" (`that`).
std::string unshared_words(std::string_view visibility, bool that) {
  if (visibility == "balance") {
    return that ? "you share that account with your partner as its balance only"
                : "which you share with your partner as its balance only";
  }
  return that ? "you keep that account private" : "which you keep private";
}

}  // namespace

std::expected<std::optional<std::pair<std::string, std::string>>, std::string> unshared_account_of(
    const fin_db::DbConnection& db, std::int64_t account_id, AfterRows& after) {
  if (const auto found = after.unshared.find(account_id); found != after.unshared.end()) {
    return found->second;
  }
  APP_ASSIGN_OR_RETURN(auto unshared, unshared_account(db, account_id));
  after.unshared.emplace(account_id, unshared);
  return unshared;
}

std::expected<bool, std::string> partners_balance_only_of(const App& app, std::int64_t account_id,
                                                          AfterRows& after) {
  if (const auto found = after.balance_only.find(account_id); found != after.balance_only.end()) {
    return found->second;
  }
  APP_ASSIGN_OR_RETURN(const bool balance_only,
                       sync_privacy::partners_balance_only(app, account_id));
  after.balance_only.emplace(account_id, balance_only);
  return balance_only;
}

namespace {

// This computer's own edits of the row that the batch's writer had not seen when it deleted or
// withdrew the row: they are lost to it.
bool holds_unseen_edits(const KeptRow& kept, std::string_view own_id, const sync::SeenOwn& seen) {
  return std::any_of(kept.fields.begin(), kept.fields.end(), [&](const auto& field) {
    const auto at = sync::parse_hlc_text(field.second.at);
    return at && at->dev == own_id && !sync::is_first_value_stamp(*at) && !seen.saw(*at);
  });
}

// Whether a hidden field of the line is kept under a stamp of this computer's own. Written here
// while the partner's mark stood, it went out as its placeholder under that stamp, while the
// line here kept the real value. A stamp of another id may be this computer's too: one it had
// before it left the household and came back, or moved to another one. The line's history here
// then names who last changed the field, as for the fields a late mark masks.
std::expected<bool, std::string> holds_own_hidden_fields(const fin_db::DbConnection& db,
                                                         std::int64_t row, const KeptRow& kept,
                                                         std::string_view own_id) {
  std::optional<std::vector<std::pair<std::string, std::string>>> authors;
  for (const auto& [field, state] : kept.fields) {
    if (!private_field_value(field)) continue;
    const auto at = sync::parse_hlc_text(state.at);
    if (!at) continue;
    if (at->dev == own_id) return true;
    if (sync::is_first_value_stamp(*at)) continue;
    if (!authors) {
      APP_ASSIGN_OR_RETURN(authors, fin_db::history::last_authors(db, row));
    }
    const std::string_view changed = field == "splits" ? std::string_view("split") : field;
    const auto last = std::find_if(authors->begin(), authors->end(),
                                   [&](const auto& author) { return author.first == changed; });
    if (last != authors->end() && last->second != "partner") return true;
  }
  return false;
}

}  // namespace

std::expected<std::optional<std::int64_t>, std::string> sent_masked_entry(
    const fin_db::DbConnection& db, std::string_view own_id, const std::string& gid,
    const KeptRow& kept) {
  const auto payee = kept.fields.find("payee");
  if (payee == kept.fields.end() || payee->second.value != *private_field_value("payee")) {
    return std::nullopt;
  }
  const auto at = sync::parse_hlc_text(payee->second.at);
  if (!at || at->dev != own_id) return std::nullopt;
  APP_ASSIGN_OR_RETURN(const bool partners, fin_db::sync_apply::is_partners_mark(db, gid));
  if (partners) return std::nullopt;
  APP_ASSIGN_OR_RETURN(
      auto entry,
      db.query_optional("SELECT id FROM txn_trash WHERE CASE WHEN json_valid(row_json) THEN "
                        "json_extract(row_json, '$.gid') END = ?1 AND CASE WHEN "
                        "json_valid(row_json) THEN json_extract(row_json, '$.payee') END <> ?2",
                        {std::string_view(gid), payee->second.value.as_string()},
                        [](const fin_db::Row& r) { return r.int64(0); }));
  return entry;
}

namespace {

// Puts back the line of sent_masked_entry; gives its row.
std::expected<std::optional<std::int64_t>, std::string> restore_sent_masked(
    const fin_db::DbConnection& db, std::string_view own_id, const std::string& gid,
    const KeptRow& kept) {
  APP_ASSIGN_OR_RETURN(const auto entry, sent_masked_entry(db, own_id, gid, kept));
  if (!entry) return std::nullopt;
  if (auto restored = fin_db::trash::restore(db, *entry); !restored) return std::nullopt;
  APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, "txn", gid));
  return row;
}

}  // namespace

std::expected<std::optional<OwnTrashEntry>, std::string> own_trash_entry(
    const fin_db::DbConnection& db, const std::string& gid) {
  APP_ASSIGN_OR_RETURN(
      const auto entry,
      db.query_optional(
          "SELECT id, CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.account_id') "
          "END FROM txn_trash WHERE CASE WHEN json_valid(row_json) THEN json_extract(row_json, "
          "'$.gid') END = ?1 AND CASE WHEN json_valid(row_json) THEN json_extract(row_json, "
          "'$.private') END IS NOT 1",
          {std::string_view(gid)}, [](const fin_db::Row& r) {
            return OwnTrashEntry{r.int64(0), r.optional_int64(1)};
          }));
  if (!entry) return std::nullopt;
  APP_ASSIGN_OR_RETURN(const bool partners, fin_db::sync_apply::is_partner_origin(db, "txn", gid));
  if (partners) return std::nullopt;
  return entry;
}

namespace {

// Such a line, which the partner's later edit of it brings back. What was exchanged of it may be
// short of what it held: the values this computer forgot when it withdrew it from the partner or
// deleted it, which a partner that holds it under a mark cleared here since can't send. It comes
// back whole from its trash entry instead, with its texts as they were here. Not for a change
// this computer doesn't keep: the partner's mark set on it, a change in an account this computer
// doesn't share in full, or in one the partner shows it as its balance only. Gives its row; none
// when there is no such entry or it can't come back.
std::expected<std::optional<std::int64_t>, std::string> restore_own_line(
    const App& app, const std::string& gid, const fin_db::FieldValues& values, AfterRows& after) {
  const auto& db = app.db();
  if (const auto mark = values.find("private"); mark != values.end() && truthy(mark->second)) {
    return std::nullopt;
  }
  APP_ASSIGN_OR_RETURN(const auto entry, own_trash_entry(db, gid));
  if (!entry || !entry->account) return std::nullopt;
  APP_ASSIGN_OR_RETURN(const auto unshared, unshared_account_of(db, *entry->account, after));
  if (unshared) return std::nullopt;
  APP_ASSIGN_OR_RETURN(const bool balance_only,
                       partners_balance_only_of(app, *entry->account, after));
  if (balance_only) return std::nullopt;
  if (auto restored = fin_db::trash::restore(db, entry->id); !restored) return std::nullopt;
  APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, "txn", gid));
  return row;
}

// Whose the line's mark is once the batch wrote it: a mark the partner set on a line that
// wasn't private here is the partner's, one the partner cleared is gone; a mark set here stays.
std::expected<void, std::string> note_mark(const fin_db::DbConnection& db, std::string_view gid,
                                           const LineMark* mark) {
  if (mark == nullptr || mark->own_mark) return {};
  if (mark->private_after && !mark->was_private) {
    APP_TRY(fin_db::sync_apply::note_partners_mark(db, gid, true));
  } else if (!mark->private_after && mark->partners_mark) {
    APP_TRY(fin_db::sync_apply::note_partners_mark(db, gid, false));
  }
  return {};
}

// A line named so that its owner knows it from the message alone: "a line of Savings
// (2026-03-02, -$99.99, KIOSK)". From the values kept of it when it is no longer here.
std::string line_named(std::string_view account, const fin_db::FieldValues& values) {
  const auto text = [&](std::string_view field) {
    const auto found = values.find(field);
    return found == values.end() ? std::string()
                                 : fin_db::json_as_text(found->second).value_or(std::string());
  };
  const auto cents = values.find("cents");
  return fmt::format(
      "a line of {} ({}, {}, {})", account, text("day"),
      fin_core::money::format_cents(
          cents == values.end() ? 0 : fin_db::json_as_i64(cents->second).value_or(0)),
      text("payee"));
}

std::expected<std::string, std::string> line_named(const fin_db::DbConnection& db,
                                                   std::int64_t row) {
  APP_ASSIGN_OR_RETURN(
      const auto line,
      db.query_optional("SELECT a.name, t.day, t.cents, t.payee FROM txn t JOIN account a ON "
                        "a.id = t.account_id WHERE t.id = ?1",
                        {row}, [](const fin_db::Row& r) {
                          return fmt::format("a line of {} ({}, {}, {})", r.text(0), r.text(1),
                                             fin_core::money::format_cents(r.int64(2)), r.text(3));
                        }));
  return line.value_or("a line");
}

// The months this computer closed itself ("%Y-%m"). A month only the partner closed locks only
// the lines of what the partner sees, which its computer wrote knowing of the close. A list that
// can't be read names no month: the batch is not held up for a word.
std::set<std::string> months_closed_here(const App& app) {
  std::set<std::string> months;
  auto closed = app.closed_months();
  if (!closed || closed->empty()) return months;
  months.insert(closed->begin(), closed->end());
  auto noted = fin_db::settings::get(app.db(), sync::kPartnersClosedMonths);
  if (!noted || !*noted) return months;
  if (auto read = fin_json::json_read_value(**noted); read && read->is_array()) {
    for (const fin_json::Value& month : read->as_array()) {
      if (month.is_string()) months.erase(std::string(month.as_string()));
    }
  }
  return months;
}

}  // namespace

const std::set<std::string>& closed_here_of(const App& app, AfterRows& after) {
  if (!after.closed_here) after.closed_here = months_closed_here(app);
  return *after.closed_here;
}

namespace {

bool in_closed_month(const std::set<std::string>& months, std::string_view day) {
  return !months.empty() && day.size() >= 7 && months.contains(std::string(day.substr(0, 7)));
}

// What a line shows, its day and note apart: a note written alone is named as such.
struct LineLook {
  std::string day;
  std::string note;
  std::string rest;
  bool operator==(const LineLook&) const = default;
};

std::expected<std::optional<LineLook>, std::string> line_look(const fin_db::DbConnection& db,
                                                              std::int64_t row) {
  APP_ASSIGN_OR_RETURN(
      auto look,
      db.query_optional(
          "SELECT t.day, coalesce(t.note, ''), json_array(t.account_id, t.cents, t.payee, t.memo, "
          "t.category_id, t.stream, t.pending, t.tags, t.side, t.owner, t.merchant, t.hidden, "
          "t.private, (SELECT json_group_array(json_array(s.category_id, s.cents, s.side, s.owner) "
          "ORDER BY s.id) FROM split s WHERE s.txn_id = t.id)) FROM txn t WHERE t.id = ?1",
          {row}, [](const fin_db::Row& r) {
            return LineLook{r.text(0), r.text(1), r.text(2)};
          }));
  return look;
}

// The line as it is before the partner's change is written, where the change may touch a month
// closed here: it lies in one, or its day changes.
std::expected<std::optional<LineLook>, std::string> look_before_write(
    const App& app, std::int64_t row, const std::set<std::string>& fields, AfterRows& after) {
  const auto& months = closed_here_of(app, after);
  if (months.empty()) return std::nullopt;
  APP_ASSIGN_OR_RETURN(auto look, line_look(app.db(), row));
  if (!look || (!in_closed_month(months, look->day) && !fields.contains("day"))) {
    return std::nullopt;
  }
  return look;
}

// Notes what the partner's change did to a line `before` showed, once written.
std::expected<void, std::string> note_closed_write(const fin_db::DbConnection& db, std::int64_t row,
                                                   const LineLook& before, AfterRows& after) {
  APP_ASSIGN_OR_RETURN(const auto look, line_look(db, row));
  if (!look || *look == before) return {};
  const bool note_alone = look->day == before.day && look->rest == before.rest;
  after.closed_writes.push_back(
      {row, note_alone ? AfterRows::ClosedWrite::How::note : AfterRows::ClosedWrite::How::changed,
       before.day});
  return {};
}

}  // namespace

void note_closed_add(const App& app, std::int64_t row, std::string_view day, AfterRows& after) {
  if (in_closed_month(closed_here_of(app, after), day)) {
    after.closed_writes.push_back({row, AfterRows::ClosedWrite::How::added, {}});
  }
}

std::expected<void, std::string> name_closed_writes(const App& app, const AfterRows& after,
                                                    SyncApplyReport& report) {
  if (after.closed_writes.empty()) return {};
  const auto months = months_closed_here(app);
  constexpr std::size_t kNamedAtMost = 10;
  std::map<std::string, std::size_t> named;  // by month
  std::set<std::int64_t> done;
  for (const auto& write : after.closed_writes) {
    if (!done.insert(write.row).second) continue;
    APP_ASSIGN_OR_RETURN(const auto look, line_look(app.db(), write.row));
    if (!look) continue;
    std::string_view day = look->day;
    if (!in_closed_month(months, day)) day = write.day_before;
    if (!in_closed_month(months, day)) continue;
    const auto month = fin_core::parse_month(day.substr(0, 7));
    if (!month) continue;
    const std::string key(day.substr(0, 7));
    if (++named[key] > kNamedAtMost) continue;
    APP_ASSIGN_OR_RETURN(const auto words, line_named(app.db(), write.row));
    const auto verb = write.how == AfterRows::ClosedWrite::How::added  ? "added"
                      : write.how == AfterRows::ClosedWrite::How::note ? "wrote a note on"
                                                                       : "changed";
    report.notices.push_back(fmt::format(
        "Your partner {} {} in {} {:04}, a month you closed, before their computer knew of the "
        "close.",
        verb, words, fin_core::month_name(static_cast<unsigned>(month->month())),
        static_cast<int>(month->year())));
  }
  for (const auto& [key, count] : named) {
    if (count <= kNamedAtMost) continue;
    const auto month = fin_core::parse_month(key);
    report.notices.push_back(fmt::format(
        "Your partner wrote {} more lines in {} {:04}, a month you closed, before "
        "their computer knew of the close.",
        count - kNamedAtMost, fin_core::month_name(static_cast<unsigned>(month->month())),
        static_cast<int>(month->year())));
  }
  return {};
}

namespace {

// Whether the line is private here by this computer's own mark: the partner holds only its
// placeholders, so its texts are here alone.
std::expected<bool, std::string> own_private_line(const fin_db::DbConnection& db,
                                                  std::string_view gid) {
  APP_ASSIGN_OR_RETURN(const auto privacy, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
  if (!privacy || !privacy->is_private) return false;
  APP_ASSIGN_OR_RETURN(const bool partners_mark, fin_db::sync_apply::is_partners_mark(db, gid));
  return !partners_mark;
}

}  // namespace

bool kept_mark_is_partners(const KeptRow& kept, std::string_view own_id) {
  const auto mark = kept.fields.find("private");
  if (mark == kept.fields.end() || !truthy(mark->second.value)) return false;
  const auto at = sync::parse_hlc_text(mark->second.at);
  return !at || at->dev != own_id;
}

std::expected<void, std::string> note_made_line_mark(const fin_db::DbConnection& db,
                                                     const std::string& gid, bool partners_mark) {
  APP_TRY(fin_db::sync_apply::note_partners_mark(db, gid, partners_mark));
  if (partners_mark) APP_TRY(mask_partners_conflict_texts(db, gid, {}));
  return {};
}

namespace {

// A line this computer made in an account the partner no longer shares with it in full goes to
// its trash, so that nothing typed here is lost with it, and its owner is told: `why` says what
// the partner did with the account.
std::expected<void, std::string> trash_own_line(const App& app, std::int64_t row,
                                                std::string_view why, SyncApplyReport& report) {
  const auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const auto words, line_named(db, row));
  const std::vector<std::int64_t> one{row};
  APP_ASSIGN_OR_RETURN(const auto moved,
                       fin_db::delete_txn_to_trash(db, one, fin_core::format_day(app.today())));
  report.notices.push_back(
      moved > 0
          ? fmt::format("Your partner didn't keep {}: {}. It is in Recently deleted.", words, why)
          : fmt::format("Your partner didn't keep {}: {}.", words, why));
  return {};
}

constexpr std::string_view kPartnerStoppedSharing = "they stopped sharing that account";

constexpr std::string_view kPartnerSharesBalanceOnly =
    "they share that account with you as its balance only";

// The partner's line of an account it shares with this computer as its balance only, which the
// partner withdrew: no edit made here keeps it, as the partner shows none of its lines. A line
// this computer made goes to its trash; one of the partner's goes, and an edit of it made here is
// named as not kept. False for a line of any other account, which the caller writes as ever.
std::expected<bool, std::string> leave_balance_only_line(const App& app, std::string_view own_id,
                                                         const std::string& gid, std::int64_t row,
                                                         const KeptRow& kept,
                                                         SyncApplyReport& report,
                                                         AfterRows& after) {
  const auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const auto line, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
  if (!line) return false;
  APP_ASSIGN_OR_RETURN(const bool balance_only,
                       sync_privacy::partners_balance_only(app, line->account_id));
  if (!balance_only) return false;
  APP_ASSIGN_OR_RETURN(const bool partners_line,
                       fin_db::sync_apply::is_partner_origin(db, "txn", gid));
  // A partner's line private here by this computer's own mark keeps its texts here alone.
  APP_ASSIGN_OR_RETURN(const bool own_private, own_private_line(db, gid));
  if (!partners_line || own_private) {
    APP_TRY(trash_own_line(app, row, kPartnerSharesBalanceOnly, report));
  } else {
    const bool edited_here =
        std::any_of(kept.fields.begin(), kept.fields.end(), [&](const auto& f) {
          const auto at = sync::parse_hlc_text(f.second.at);
          return at && at->dev == own_id && !sync::is_first_value_stamp(*at);
        });
    if (edited_here) {
      APP_ASSIGN_OR_RETURN(const auto words, line_words(db, row));
      report.notices.push_back(fmt::format(
          "Your change to {} wasn't kept: your partner stopped sharing that account.", words));
    }
    APP_TRY(fin_db::sync_apply::delete_row(db, "txn", row));
  }
  after.sharing_moved = true;
  // Either way the line waits for the account to be shared again, as one of an account the
  // batch made balance only does: a later batch of the same pass may share it again already,
  // and where what is kept of the line outweighs the withdrawal, it then stands here again as on
  // the partner's computer.
  after.waiting[1].push_back(gid);
  return true;
}

// A partner's line the owner refused (typed into an account the owner doesn't share in full) is
// kept in the owner's trash: a partner on an earlier version keeps no copy of it. False when the
// line can't be made here.
std::expected<bool, std::string> trash_refused_line(const App& app, const std::string& gid,
                                                    const fin_db::FieldValues& values) {
  const auto& db = app.db();
  // A private line of the partner's comes as its placeholders alone: put back, that copy would
  // be a line of this computer's own paid to "Private", shared beside the partner's line. The
  // partner keeps its line whole; an earlier copy of it here goes, as a later copy replaces it.
  // A private line of this computer's own deleted here stays in the trash as it is, under its
  // household id: what the partner sends of it is its masked copy (its mark maybe cleared there,
  // as an earlier version can, or put back from the partner's trash), never a line of its own,
  // and put back here the line is its owner's again, with her texts.
  APP_ASSIGN_OR_RETURN(const bool own, fin_db::sync_apply::private_line_in_trash(db, gid));
  if (own) return true;
  if (const auto mark = values.find("private"); mark != values.end() && truthy(mark->second)) {
    APP_TRY(fin_db::sync_apply::forget_partners_copy(db, gid));
    return false;
  }
  APP_ASSIGN_OR_RETURN(const auto created,
                       fin_db::sync_apply::make_remote_row(db, "txn", gid, values));
  if (!created) return false;
  std::vector<std::string_view> written;
  // Not its mark: a private line in the trash is one of this computer's own, which a later
  // change of the partner's would bring back as such.
  for (const auto& [field, value] : values) {
    if (field == "visibility" || field == "private") continue;
    if (!created->from_trash && fin_db::sync_apply::made_with_field("txn", field, value)) continue;
    written.push_back(field);
  }
  SyncApplyReport ignored;
  APP_TRY(write_fields(app, "txn", gid, created->id, values, written, false, nullptr, ignored));
  // Put back, it is the owner's own line: under the partner's id it would be withdrawn from the
  // partner's books, and its key would keep her own import of it out.
  APP_ASSIGN_OR_RETURN(const bool moved,
                       fin_db::sync_apply::trash_partners_copy(db, created->id, gid,
                                                               fin_core::format_day(app.today())));
  return moved;
}

// A partner's line that waits for an account this computer has never heard of (no account
// here, nothing kept of one, no delete of one) is named, by the batch that brings or moves it
// there: the account may still come (in a file that arrives late), and the line is made then,
// but until it does nothing tells the line is missing.
std::expected<void, std::string> name_unknown_account(const fin_db::DbConnection& db,
                                                      const std::string& gid,
                                                      const std::string& account,
                                                      const fin_db::FieldValues& values,
                                                      BatchKept& batch, SyncApplyReport& report) {
  APP_ASSIGN_OR_RETURN(const auto here, fin_db::row_of_gid(db, "account", account));
  if (here) return {};
  APP_TRY(batch.flush());
  APP_ASSIGN_OR_RETURN(const auto kept, fin_db::sync_apply::field_values(db, "account", account));
  if (!kept.empty()) return {};
  APP_ASSIGN_OR_RETURN(const auto tomb, fin_db::sync_apply::tomb_clock(db, "account", account));
  if (tomb) return {};
  APP_ASSIGN_OR_RETURN(const auto label, sync::row_label(db, "txn", gid, values));
  report.notices.push_back(fmt::format(
      "Your partner's line ({}) is in an account this computer doesn't know ({}); it waits here "
      "until that account arrives.",
      label, account));
  return {};
}

}  // namespace

std::expected<void, std::string> write_row(const App& app, std::string_view own_id,
                                           const std::string& table, const std::string& gid,
                                           const std::set<std::string>& fields, const KeptRow& kept,
                                           const LineMarks& marks, const sync::SeenOwn& seen,
                                           BatchKept& batch, SyncApplyReport& report,
                                           AfterRows& after) {
  const auto& db = app.db();
  const auto row_index = static_cast<std::size_t>(*table_order(table));
  const auto values = values_of(kept);
  const auto tomb = sync::parse_hlc_text(kept.tomb);
  const bool alive = kept_alive(kept);
  APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, table, gid));
  if (alive && row) {
    // The partner deleted or withdrew the row, but later edits made here keep it. The partner
    // forgot what it held of a withdrawn row, so a later edit could never rebuild it there:
    // the next pass sends the whole row again (see send_changed_fields).
    if (fields.empty() && tomb && tomb->dev != own_id) {
      // Not a line of an account the partner now shows as its balance only: no edit made here
      // keeps that, and sent again it would only be refused there (or, once the account is
      // shared again, undo what its owner holds).
      if (table == "txn") {
        APP_ASSIGN_OR_RETURN(const bool left,
                             leave_balance_only_line(app, own_id, gid, *row, kept, report, after));
        if (left) return {};
      }
      after.resend.push_back({table, *row});
      return {};
    }
    after.sharing_moved |= fields.contains("private") || fields.contains("account") ||
                           (table == "document" && fields.contains("txn"));
    after.trade_accounts_moved |=
        table == "account" && (fields.contains("kind") || fields.contains("closed"));
    // The partner's change of an account this computer doesn't share with it in full, or of a
    // line of one, is not kept: the owner is told, and the partner gets the account again as it
    // is shared, or the line's withdrawal again.
    if (!fields.empty() && (table == "account" || table == "txn")) {
      std::int64_t account_id = *row;
      if (table == "txn") {
        APP_ASSIGN_OR_RETURN(const auto line, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
        account_id = line ? line->account_id : 0;
      }
      APP_ASSIGN_OR_RETURN(const auto unshared, unshared_account_of(db, account_id, after));
      if (unshared) {
        if (table == "account") {
          report.notices.push_back(
              fmt::format("Your partner changed {}, {}; the change wasn't kept here.",
                          unshared->first, unshared_words(unshared->second, false)));
          after.resend.push_back({table, *row});
        } else {
          APP_ASSIGN_OR_RETURN(const auto words, line_words(db, *row));
          report.notices.push_back(fmt::format("Your partner's change to {} wasn't kept here: {}.",
                                               words, unshared_words(unshared->second, true)));
          after.withdraw.push_back({table, gid});
          // A partner's mark cleared here (as an earlier version can) that its computer refused
          // and sends back: the account no longer shared with it keeps its changes out, so the
          // mark goes back here, as the clearing can't be taken.
          APP_ASSIGN_OR_RETURN(const auto line, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
          if (line && !line->is_private) {
            APP_ASSIGN_OR_RETURN(const bool partners,
                                 fin_db::sync_apply::is_partners_mark(db, gid));
            if (partners) {
              if (auto set = fin_db::visibility::set_txn_private(db, *row, true); !set) {
                return std::unexpected(error_text(set.error()));
              }
            }
          }
        }
        return {};
      }
    }
    const LineMark* mark = table == "txn" ? marks.of(gid) : nullptr;
    if (mark != nullptr && !mark->here) mark = nullptr;
    if (mark != nullptr && !mark->was_private && mark->private_after) after.withdrew = true;
    // A mark set here that the partner cleared goes back to it.
    if (mark != nullptr && mark->refused) after.resend.push_back({table, *row});
    // The partner cleared its mark: what was written here meanwhile went out only as the
    // placeholders, yet under stamps that outweigh the texts the partner sends with the clear.
    // Now the line is seen whole, the next pass sends the real values of those fields (only
    // those that differ from what was exchanged go out).
    if (mark != nullptr && mark->partners_mark && !mark->private_after) {
      APP_ASSIGN_OR_RETURN(const bool own, holds_own_hidden_fields(db, *row, kept, own_id));
      if (own) after.resend.push_back({table, *row});
    }
    std::optional<LineLook> before;
    if (table == "txn") {
      APP_ASSIGN_OR_RETURN(before, look_before_write(app, *row, fields, after));
    }
    std::vector<std::string_view> written(fields.begin(), fields.end());
    APP_TRY(write_fields(app, table, gid, *row, values, in_write_order(std::move(written)), true,
                         mark, report));
    if (before) APP_TRY(note_closed_write(db, *row, *before, after));
    return note_mark(db, gid, mark);
  }
  if (alive) {
    if (table == "txn") {
      // A line the partner made in an account this computer shares with it as its balance only
      // (or keeps private) is not taken in: the owner is told, and the partner told to delete it.
      const auto account = values.find("account");
      const auto account_gid =
          account == values.end() ? std::nullopt : fin_db::json_as_text(account->second);
      std::optional<std::int64_t> account_id;
      if (account_gid) {
        APP_ASSIGN_OR_RETURN(account_id, fin_db::row_of_gid(db, "account", *account_gid));
      }
      if (account_id) {
        APP_ASSIGN_OR_RETURN(const auto unshared, unshared_account_of(db, *account_id, after));
        if (unshared) {
          // The partner's line of the other id of a line here is the partner's change of that
          // line: not kept, as for any line here, and no copy of it kept beside it.
          APP_ASSIGN_OR_RETURN(const auto twin, sync::twin_line_here(db, gid, values));
          if (twin) {
            APP_ASSIGN_OR_RETURN(const auto words, line_words(db, *twin));
            report.notices.push_back(
                fmt::format("Your partner's change to {} wasn't kept here: {}.", words,
                            unshared_words(unshared->second, true)));
            after.withdraw.push_back({table, gid});
            after.gone[row_index].push_back(gid);
            return {};
          }
          // Kept in this computer's trash all the same: a partner on an earlier version keeps
          // no copy of the line it is told to delete.
          APP_ASSIGN_OR_RETURN(const bool trashed, trash_refused_line(app, gid, values));
          const auto day = values.find("day");
          const auto cents = values.find("cents");
          report.notices.push_back(fmt::format(
              "Your partner added a line to {} ({}, {}), {}; {}", unshared->first,
              day == values.end() ? std::string() : fin_db::json_as_text(day->second).value_or(""),
              fin_core::money::format_cents(
                  cents == values.end() ? 0 : fin_db::json_as_i64(cents->second).value_or(0)),
              unshared_words(unshared->second, false),
              trashed ? "it wasn't kept in that account. It is in Recently deleted."
                      : "it wasn't kept here."));
          after.withdraw.push_back({table, gid});
          after.gone[row_index].push_back(gid);
          return {};
        }
        // Nor a line the partner withdrew from an account it shows this computer as its balance
        // only: that account holds none of its lines here.
        APP_ASSIGN_OR_RETURN(const bool balance_only,
                             partners_balance_only_of(app, *account_id, after));
        if (balance_only) {
          // It waits for the account to be shared again, or for its withdrawal: one this
          // computer made waits there in its trash, and one of the partner's that edits made
          // here keep past the withdrawal stands here again as on the partner's computer,
          // where those edits outweigh what the owner sends again.
          after.waiting[row_index].push_back(gid);
          return {};
        }
      }
    }
    std::optional<std::int64_t> sent_masked;
    std::optional<std::int64_t> own_back;
    if (table == "txn") {
      APP_ASSIGN_OR_RETURN(sent_masked, restore_sent_masked(db, own_id, gid, kept));
      if (!sent_masked) {
        APP_ASSIGN_OR_RETURN(own_back, restore_own_line(app, gid, values, after));
      }
    }
    std::optional<fin_db::sync_apply::RemoteRow> created;
    if (sent_masked) {
      created = fin_db::sync_apply::RemoteRow{*sent_masked, true};
    } else if (own_back) {
      created = fin_db::sync_apply::RemoteRow{*own_back, true};
    } else {
      APP_ASSIGN_OR_RETURN(created, fin_db::sync_apply::make_remote_row(db, table, gid, values));
    }
    if (!created) {
      if (table == "txn") {
        // A line with no real day can't be made whatever else comes (its day was refused and
        // named, or never came): it doesn't wait, and only a later change of it is weighed.
        const auto text_of = [&](std::string_view field) {
          const auto found = values.find(field);
          return found == values.end() ? std::nullopt : fin_db::json_as_text(found->second);
        };
        const auto day = text_of("day");
        if (!day || !fin_db::parse_sync_day(*day)) {
          after.gone[row_index].push_back(gid);
          return {};
        }
        const auto account = text_of("account");
        if (account && fields.contains("account")) {
          APP_TRY(name_unknown_account(db, gid, *account, values, batch, report));
        }
      }
      ++report.waiting;
      after.waiting[row_index].push_back(gid);
      return {};
    }
    after.sharing_moved = true;
    // A line that comes back private is one of this computer's from its trash, with its own
    // texts: what the partner sends of it is weighed as for any line here. A line made from the
    // values is not private.
    bool weighed = false;
    bool own_mark = false;
    std::optional<LineMark> restored;
    if (table == "txn" && created->from_trash) {
      APP_ASSIGN_OR_RETURN(const auto back, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
      weighed = back && back->is_private;
      if (weighed) {
        APP_ASSIGN_OR_RETURN(const bool partners, fin_db::sync_apply::is_partners_mark(db, gid));
        restored = marks.restored(gid, created->id, partners);
        own_mark = !partners;
      }
    }
    // One of this computer's own back unmarked takes the partner's changes as a line here does.
    if (own_back) weighed = true;
    // Its kept mark and hidden fields under this computer's stamps are what it went out with
    // masked; the trash holds its texts and its mark as they are here, and they go out.
    const bool cleared_unsent = sent_masked && !weighed;
    const auto own_placeholder = [&](const std::string& field) {
      if (field != "private" && !private_field_value(field)) return false;
      const auto at = sync::parse_hlc_text(kept.fields.at(field).at);
      return at && at->dev == own_id;
    };
    // The partner's sharing of its own account never becomes this computer's. What the new row
    // was made with is not written again.
    std::vector<std::string_view> written;
    for (const auto& [field, value] : values) {
      if (field == "visibility") continue;
      if (!created->from_trash && fin_db::sync_apply::made_with_field(table, field, value)) {
        continue;
      }
      if (cleared_unsent && own_placeholder(field)) continue;
      // The partner's clearing of its mark is refused: the line keeps it.
      if (restored && restored->refused && field == "private") continue;
      written.push_back(field);
    }
    if (cleared_unsent) after.resend.push_back({table, created->id});
    if (restored && restored->refused) {
      // Listed, as a clearing refused for a line here is, so that its owner knows.
      if (const auto mark = kept.fields.find("private"); mark != kept.fields.end()) {
        APP_TRY(fin_db::sync_apply::record_conflict(db, "txn", gid, "private",
                                                    fin_json::Value(true), mark->second.value,
                                                    mark->second.at, ""));
        ++report.conflicts;
      }
      after.resend.push_back({table, created->id});
    }
    APP_TRY(write_fields(app, table, gid, created->id, values, in_write_order(std::move(written)),
                         weighed, restored ? &*restored : nullptr, report));
    // A line the partner sends already private carries the partner's mark; one made again with
    // a mark this computer set keeps it as its own.
    if (table == "txn" && !created->from_trash) {
      APP_TRY(note_made_line_mark(db, gid, kept_mark_is_partners(kept, own_id)));
    }
    if (table == "txn") after.made_line(gid);

    // Made again from what is kept here, past the partner's delete or withdrawal: the partner
    // holds only the edits that kept it, so it gets the whole row as well.
    // A line of this computer's own, back from its trash for the partner's change of it, whose
    // states were forgotten when it was withdrawn (its account made private, or shared as its
    // balance only) or deleted: the partner sent only what it changed, and keeps the rest (the
    // placeholders and the mark above all, or a mark cleared here since that never reached it)
    // under the stamps they went out with from here, which are known here no more. The line
    // goes out again, masked where private: what it holds no state of goes under new stamps, and
    // both computers then hold the same state of every field.
    const bool states_forgotten =
        (own_mark || own_back) && kept.fields.size() < fin_db::kSyncedTxnFields.size();
    if ((tomb && tomb->dev != own_id) || states_forgotten) {
      after.resend.push_back({table, created->id});
    }
    // A line deleted here that the partner changed before its computer had the delete: the
    // later change brought it back on both computers, and its deleter is told which line and
    // why, or the delete would seem to have failed. (One the partner sends once it had the
    // delete comes back from its trash, or with an account shared again, as its deleter was
    // told when the delete wasn't kept there.)
    if (table == "txn" && tomb && tomb->dev == own_id) {
      if (!seen.saw(*tomb)) {
        APP_ASSIGN_OR_RETURN(const auto words, line_named(db, created->id));
        report.notices.push_back(
            fmt::format("Your delete of {} wasn't kept: your partner changed that line before "
                        "their computer had your delete, so it is back.",
                        words));
      }
    } else if (table == "txn") {
      const auto day = values.find("day");
      if (day != values.end()) {
        note_closed_add(app, created->id, fin_db::json_as_text(day->second).value_or(""), after);
      }
    }
    return {};
  }
  // A row still here under a delete stamp of this computer's own was withdrawn from the
  // partner (made private, or its account's sharing narrowed), not deleted: a partner's change
  // older than the withdrawal must not delete it here.
  if (!row) {
    after.gone[row_index].push_back(gid);
  } else if (!(tomb && tomb->dev == own_id)) {
    // The partner made the line one with its twin, and the twin is here or comes with the
    // batch: the two are made one here too, keeping what this line holds.
    if (table == "txn") {
      APP_ASSIGN_OR_RETURN(const bool for_twin, sync::deleted_for_its_twin(db, gid));
      if (for_twin) {
        after.made_line(gid);
        return {};
      }
    }
    APP_ASSIGN_OR_RETURN(const bool accepted,
                         sync_privacy::accepts_partner_change(app, table, gid, std::nullopt));
    if (accepted) {
      // The partner saw only the placeholders of a line private here: the line goes to this
      // computer's trash whole, so that its owner can bring it back, and a restore of the
      // partner's copy brings back her own line.
      bool trashed = false;
      if (table == "txn") {
        APP_ASSIGN_OR_RETURN(const auto line, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
        bool balance_only = false;
        if (line) {
          APP_ASSIGN_OR_RETURN(balance_only,
                               sync_privacy::partners_balance_only(app, line->account_id));
        }
        APP_ASSIGN_OR_RETURN(const bool partners_line,
                             fin_db::sync_apply::is_partner_origin(db, "txn", gid));
        // A line this computer made in an account the partner shares with it as its balance
        // only: the partner didn't keep it, and it stays in this computer's trash.
        const bool refused_there = balance_only && !partners_line;
        // One of the partner's, withdrawn with the account's lines.
        if (balance_only && partners_line) {
          APP_TRY(forget_withdrawn_texts(db, own_id, gid, *row));
          after.withdrew = true;
        }
        if (refused_there) {
          APP_TRY(trash_own_line(app, *row, kPartnerSharesBalanceOnly, report));
          trashed = true;
        } else if (holds_unseen_edits(kept, own_id, seen)) {
          APP_ASSIGN_OR_RETURN(const auto words, line_words(db, *row));
          report.notices.push_back(
              balance_only
                  ? fmt::format(
                        "Your change to {} wasn't kept: your partner stopped sharing that account.",
                        words)
                  : fmt::format("Your change to {} wasn't kept: your partner deleted it or stopped "
                                "sharing it.",
                                words));
        }
        if (!refused_there && line && line->is_private) {
          const std::vector<std::int64_t> one{*row};
          APP_ASSIGN_OR_RETURN(const auto moved, fin_db::delete_txn_to_trash(
                                                     db, one, fin_core::format_day(app.today())));
          trashed = moved > 0;
        }
      } else if (table == "account") {
        // The partner stopped sharing its account: the lines go with it, and with them what
        // this computer did to them that the partner hadn't seen.
        APP_ASSIGN_OR_RETURN(const auto lines, fin_db::sync_apply::txn_gids_of_account(db, *row));
        std::vector<std::string> gids;
        for (const auto& line : lines) gids.push_back(line.gid);
        APP_TRY(batch.read("txn", gids));
        // A line this computer made there that the partner hadn't withdrawn with the account
        // (it had not had it, or not this computer's last edit of it) goes to this computer's
        // trash: nothing typed here is lost with the account.
        std::vector<std::string> lost;
        std::vector<fin_db::sync_apply::RowGid> withdrawn;
        for (const auto& line : lines) {
          const KeptRow& line_kept = batch.of("txn", line.gid);
          APP_ASSIGN_OR_RETURN(const bool partners_line,
                               fin_db::sync_apply::is_partner_origin(db, "txn", line.gid));
          if (partners_line) withdrawn.push_back(line);
          // A line private here by this computer's own mark, withdrawn with the account, is
          // held there only as its placeholders: it goes to the trash rather than with the
          // account, whoever made it.
          APP_ASSIGN_OR_RETURN(const bool own_private, own_private_line(db, line.gid));
          if (own_private) {
            APP_TRY(trash_own_line(app, line.id, kPartnerStoppedSharing, report));
          } else if (!partners_line && !(line_kept.tomb && !kept_alive(line_kept))) {
            APP_TRY(trash_own_line(app, line.id, kPartnerStoppedSharing, report));
            // Should the partner take it after all (the account shared again before the line
            // reached it), it comes back out of the trash with the account; its withdrawal
            // ends it.
            after.waiting[1].push_back(line.gid);
          } else if (holds_unseen_edits(line_kept, own_id, seen)) {
            APP_ASSIGN_OR_RETURN(auto named, day_and_amount(db, line.id));
            lost.push_back(std::move(named));
          }
        }
        // The partner's lines leave with the account, and none of their texts stays.
        for (const auto& line : withdrawn) {
          APP_ASSIGN_OR_RETURN(const auto still_here, fin_db::row_of_gid(db, "txn", line.gid));
          APP_TRY(forget_withdrawn_texts(db, own_id, line.gid,
                                         still_here ? std::optional(line.id) : std::nullopt));
        }
        APP_TRY(forget_withdrawn_trash(db, own_id, gid));
        APP_TRY(forget_gone_lines_of(db, own_id, gid));
        after.withdrew = true;
        if (!lost.empty()) {
          APP_ASSIGN_OR_RETURN(const auto name,
                               db.query_row("SELECT name FROM account WHERE id = ?1", {*row},
                                            [](const fin_db::Row& r) { return r.text(0); }));
          // Named as a person finds them in the account, a few of many.
          constexpr std::size_t kNamedAtMost = 10;
          std::string named = fmt::format(
              "{}", fmt::join(lost.begin(),
                              lost.begin() +
                                  static_cast<std::ptrdiff_t>(std::min(lost.size(), kNamedAtMost)),
                              "; "));
          if (lost.size() > kNamedAtMost) {
            named += fmt::format("; and {} more", lost.size() - kNamedAtMost);
          }
          report.notices.push_back(
              lost.size() == 1
                  ? fmt::format("Your change to a line of {} ({}) wasn't kept: your partner "
                                "stopped sharing that account.",
                                name, named)
                  : fmt::format("Your changes to {} lines of {} ({}) weren't kept: your partner "
                                "stopped sharing that account.",
                                lost.size(), name, named));
        }
      }
      if (!trashed) APP_TRY(fin_db::sync_apply::delete_row(db, table, *row));
      after.sharing_moved = true;
      after.gone[row_index].push_back(gid);
    }
  }
  return {};
}

std::expected<void, std::string> leave_newly_balance_only(const App& app,
                                                          const std::set<std::string>& before,
                                                          SyncApplyReport& report,
                                                          AfterRows& after) {
  const auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const auto now, sync_privacy::partners_balance_only_gids(app));
  APP_ASSIGN_OR_RETURN(const auto own_id, fin_db::settings::get(db, "sync.device"));
  for (const auto& gid : now) {
    if (before.contains(gid)) continue;
    // The partner's lines deleted here before leave the trash with the others.
    if (own_id) {
      APP_TRY(forget_withdrawn_trash(db, *own_id, gid));
      APP_TRY(forget_gone_lines_of(db, *own_id, gid));
    }
    after.withdrew = true;
    APP_ASSIGN_OR_RETURN(const auto account, fin_db::row_of_gid(db, "account", gid));
    if (!account) continue;
    APP_ASSIGN_OR_RETURN(const auto lines, fin_db::sync_apply::txn_gids_of_account(db, *account));
    for (const auto& line : lines) {
      APP_ASSIGN_OR_RETURN(const bool partners_line,
                           fin_db::sync_apply::is_partner_origin(db, "txn", line.gid));
      if (partners_line) continue;
      APP_TRY(trash_own_line(app, line.id, kPartnerSharesBalanceOnly, report));
      after.waiting[1].push_back(line.gid);
      after.sharing_moved = true;
    }
  }
  return {};
}

void note_crossed_deletes(const std::vector<const Op*>& sorted, BatchKept& batch,
                          std::string_view own_id, const sync::SeenOwn& seen,
                          std::vector<CrossedDelete>& crossed, RowsBefore* before) {
  for (const Op* op : sorted) {
    if (op->table != "txn" || op->kind != OpKind::delete_ || op->at.dev == own_id) continue;
    const KeptRow& now = batch.of(op->table, op->gid);
    const KeptRow* kept_before = before != nullptr ? before->of(op->table, op->gid, now) : nullptr;
    const KeptRow& kept = kept_before != nullptr ? *kept_before : now;
    const auto tomb = sync::parse_hlc_text(kept.tomb);
    if (!tomb || tomb->dev != own_id || seen.saw(*tomb) || kept_alive(kept)) continue;
    if (std::any_of(crossed.begin(), crossed.end(),
                    [&](const CrossedDelete& c) { return c.gid == op->gid; })) {
      continue;
    }
    crossed.push_back(CrossedDelete{op->gid, values_of(kept)});
  }
}

std::expected<void, std::string> name_crossed_deletes(const App& app,
                                                      const std::vector<CrossedDelete>& crossed,
                                                      SyncApplyReport& report) {
  const auto& db = app.db();
  for (const CrossedDelete& line : crossed) {
    APP_ASSIGN_OR_RETURN(const auto here, fin_db::row_of_gid(db, "txn", line.gid));
    if (here) continue;
    const auto account = line.values.find("account");
    const auto account_gid =
        account == line.values.end() ? std::nullopt : fin_db::json_as_text(account->second);
    if (!account_gid) continue;
    APP_ASSIGN_OR_RETURN(const bool partners,
                         fin_db::sync_apply::is_partner_origin(db, "account", *account_gid));
    if (!partners) continue;
    APP_ASSIGN_OR_RETURN(const auto account_row, fin_db::row_of_gid(db, "account", *account_gid));
    std::optional<std::string> name;
    if (!account_row) {
      APP_ASSIGN_OR_RETURN(const auto fields,
                           fin_db::sync_apply::field_values(db, "account", *account_gid));
      if (const auto kept = fields.find("name"); kept != fields.end()) {
        name = fin_db::json_as_text(kept->second);
      }
    } else {
      APP_ASSIGN_OR_RETURN(const bool balance_only,
                           sync_privacy::partners_balance_only(app, *account_row));
      if (balance_only) {
        APP_ASSIGN_OR_RETURN(name,
                             db.query_row("SELECT name FROM account WHERE id = ?1", {*account_row},
                                          [](const fin_db::Row& r) { return r.text(0); }));
      }
    }
    if (!name) continue;
    report.notices.push_back(
        fmt::format("Your delete of {} wasn't kept: your partner stopped sharing that account.",
                    line_named(*name, line.values)));
  }
  return {};
}

std::expected<void, std::string> queue_after(const fin_db::DbConnection& db, const AfterRows& after,
                                             const std::vector<std::string>& weighed) {
  for (const auto& [table, row] : after.resend) {
    if (auto queued = fin_db::sync_apply::queue_resend(db, table, row); !queued) {
      return std::unexpected(error_text(queued.error()));
    }
  }
  for (const auto& [table, gid] : after.withdraw) {
    if (auto queued = fin_db::sync_apply::queue_withdrawal(db, table, gid); !queued) {
      return std::unexpected(error_text(queued.error()));
    }
  }
  for (const auto& key : weighed) {
    if (auto queued = fin_db::sync_apply::queue_setting(db, key); !queued) {
      return std::unexpected(error_text(queued.error()));
    }
  }
  return {};
}

}  // namespace fin_app::take_in

namespace fin_app::testing {

void set_leave_held_fields(bool leave) {
  take_in::leave_held_fields = leave;
}

}  // namespace fin_app::testing
