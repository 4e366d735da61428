#include "fin_app/sync/sync_masked.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_marks.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/history.h"
#include "fin_db/outbox.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app::take_in {

std::expected<void, std::string> mask_partners_conflict_texts(
    const fin_db::DbConnection& db, const std::string& gid,
    const std::vector<std::string>& carried) {
  APP_ASSIGN_OR_RETURN(const auto own, fin_db::settings::get(db, "sync.device"));
  if (!own) return {};
  struct Conflict {
    std::int64_t id;
    std::string field;
    std::string lost_at;
    std::string at;
  };
  APP_ASSIGN_OR_RETURN(
      const auto conflicts,
      db.query_list(
          "SELECT id, field, lost_at, at FROM sync_conflict WHERE tbl = 'txn' AND gid = ?1",
          {std::string_view(gid)}, [](const fin_db::Row& r) {
            return Conflict{r.int64(0), r.text(1), r.text(2), r.text(3)};
          }));
  const auto partners = [&](const std::string& at) {
    const auto stamp = sync::parse_hlc_text(at);
    return stamp && (stamp->dev != *own || std::ranges::find(carried, at) != carried.end());
  };
  for (const auto& conflict : conflicts) {
    const auto masked = private_field_value(conflict.field);
    if (!masked) continue;
    const bool kept = partners(conflict.at);
    const bool lost = partners(conflict.lost_at);
    if (!kept && !lost) continue;
    if (kept && lost) {
      APP_TRY(db.execute("DELETE FROM sync_conflict WHERE id = ?1", {conflict.id}));
      continue;
    }
    const auto text = fin_json::json_value_to_string(*masked);
    const std::string_view masking = kept ? "UPDATE sync_conflict SET kept = ?2 WHERE id = ?1"
                                          : "UPDATE sync_conflict SET lost = ?2 WHERE id = ?1";
    APP_TRY((db.execute(masking, {conflict.id, std::string_view(text)})));
    APP_TRY(db.execute("DELETE FROM sync_conflict WHERE id = ?1 AND kept = lost", {conflict.id}));
  }
  return {};
}

namespace {

// The texts of a line's note and tags that reached this computer from a partner, as the line's
// history holds them: each note a partner's change wrote, and each tag a partner's change added
// to the list (one the list held already is not the partner's). A line that came from a partner
// came with its first values.
struct PartnersTexts {
  std::vector<std::string> notes;  // longest first
  std::set<std::string, std::less<>> tags;
};

std::vector<std::string> tag_list(std::string_view text) {
  std::vector<std::string> tags;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto tag = fin_core::text::trim(text.substr(0, comma));
    if (!tag.empty()) tags.emplace_back(tag);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return tags;
}

std::expected<PartnersTexts, std::string> partners_texts(const fin_db::DbConnection& db,
                                                         std::int64_t row, bool partners_line) {
  struct Entry {
    std::string field;
    std::string before;
    std::string after;
    bool partners;
  };
  APP_ASSIGN_OR_RETURN(
      const auto entries,
      db.query_list("SELECT field, coalesce(before, ''), coalesce(after, ''), who = 'partner' "
                    "FROM txn_history WHERE txn_id = ?1 AND field IN ('note', 'tags') ORDER BY id",
                    {row}, [](const fin_db::Row& r) {
                      return Entry{r.text(0), r.text(1), r.text(2), r.flag(3)};
                    }));
  PartnersTexts texts;
  std::set<std::string, std::less<>> notes;
  std::set<std::string, std::less<>> first_seen;
  for (const auto& entry : entries) {
    const bool first = first_seen.insert(entry.field).second;
    if (entry.field == "note") {
      if (first && partners_line && !entry.before.empty()) notes.insert(entry.before);
      if (entry.partners && !entry.after.empty()) notes.insert(entry.after);
      continue;
    }
    const auto before = tag_list(entry.before);
    if (first && partners_line) texts.tags.insert(before.begin(), before.end());
    if (!entry.partners) continue;
    for (auto& tag : tag_list(entry.after)) {
      if (std::find(before.begin(), before.end(), tag) == before.end()) {
        texts.tags.insert(std::move(tag));
      }
    }
  }
  texts.notes.assign(notes.begin(), notes.end());
  std::stable_sort(texts.notes.begin(), texts.notes.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return texts;
}

// A tag list without the partner's tags (a list without any stays as it was written).
std::string without_partners_tags(std::string_view text, const PartnersTexts& texts) {
  std::string out;
  bool taken = false;
  for (const auto& tag : tag_list(text)) {
    if (texts.tags.contains(tag)) {
      taken = true;
      continue;
    }
    if (!out.empty()) out += ',';
    out += tag;
  }
  return taken ? out : std::string(text);
}

// A note without the partner's notes: each one found in it as a whole (at its ends or between
// spaces) goes, and what this computer wrote around it stays.
std::string without_partners_notes(std::string_view text, const PartnersTexts& texts) {
  std::string out(text);
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (const auto& note : texts.notes) {
    std::size_t at = 0;
    while ((at = out.find(note, at)) != std::string::npos) {
      const auto end = at + note.size();
      if ((at == 0 || space(out[at - 1])) && (end == out.size() || space(out[end]))) {
        out.erase(at, note.size());
        if (at > 0 && at < out.size() && space(out[at - 1]) && space(out[at])) out.erase(at, 1);
      } else {
        ++at;
      }
    }
  }
  return std::string(fin_core::text::trim(out));
}

std::string without_partners_text(std::string_view field, std::string_view text,
                                  const PartnersTexts& texts) {
  return field == "tags" ? without_partners_tags(text, texts) : without_partners_notes(text, texts);
}

// The same over a kept JSON value: a text stays a text, anything else stays as it is.
std::optional<std::string> without_partners_json(std::string_view field, std::string_view json,
                                                 const PartnersTexts& texts) {
  const auto value = fin_json::json_read_value(json);
  if (!value || !value->is_string()) return std::nullopt;
  const std::string text(value->as_string());
  auto stripped = without_partners_text(field, text, texts);
  if (stripped == text) return std::nullopt;
  return fin_json::json_value_to_string(fin_json::Value(std::move(stripped)));
}

// A note or tag list this computer wrote last (its rule's tag added to the partner's list, its
// edit that wrote the partner's note again) holds what came from the partner beside what it
// wrote itself: under a late mark, what is this computer's stays and what came from the
// partner goes, from the line and from this computer's side of a conflict on it. Whether the
// line must go out again for it.
std::expected<bool, std::string> strip_partners_texts(const fin_db::DbConnection& db,
                                                      const std::string& gid, std::int64_t row,
                                                      const PartnersTexts& texts,
                                                      const LineMark& mark) {
  APP_ASSIGN_OR_RETURN(const auto own, fin_db::settings::get(db, "sync.device"));
  bool changed = false;
  for (const std::string_view field : {"note", "tags"}) {
    if (mark.masks_field(field)) continue;
    const std::string sql = fmt::format("SELECT {} FROM txn WHERE id = ?1", field);
    APP_ASSIGN_OR_RETURN(const auto held, db.query_optional(sql, {row}, [](const fin_db::Row& r) {
      return r.optional_text(0).value_or("");
    }));
    if (!held) continue;
    const auto stripped = without_partners_text(field, *held, texts);
    if (stripped == *held) continue;
    APP_TRY(db.execute(fmt::format("UPDATE txn SET {} = ?2 WHERE id = ?1", field),
                       {row, std::string_view(stripped)}));
    changed = true;
  }
  if (!own) return changed;
  const auto owns = [&](const std::string& at) {
    const auto stamp = sync::parse_hlc_text(at);
    return stamp && stamp->dev == *own;
  };
  struct Kept {
    std::string field;
    std::string at;
    std::string value;
  };
  APP_ASSIGN_OR_RETURN(
      const auto kept,
      db.query_list("SELECT field, at, value FROM sync_field WHERE tbl = 'txn' AND gid = ?1 AND "
                    "field IN ('note', 'tags')",
                    {std::string_view(gid)}, [](const fin_db::Row& r) {
                      return Kept{r.text(0), r.text(1), r.text(2)};
                    }));
  // A recorded value is what was exchanged under its stamp (the partner may hold it so): the
  // line goes out again instead, and what goes out is recorded in its place.
  for (const auto& field : kept) {
    if (owns(field.at) && without_partners_json(field.field, field.value, texts)) changed = true;
  }
  struct Conflict {
    std::int64_t id;
    std::string field;
    std::string kept;
    std::string lost;
    std::string at;
    std::string lost_at;
  };
  APP_ASSIGN_OR_RETURN(
      const auto conflicts,
      db.query_list("SELECT id, field, kept, lost, at, lost_at FROM sync_conflict WHERE tbl = "
                    "'txn' AND gid = ?1 AND field IN ('note', 'tags')",
                    {std::string_view(gid)}, [](const fin_db::Row& r) {
                      return Conflict{r.int64(0), r.text(1), r.text(2),
                                      r.text(3),  r.text(4), r.text(5)};
                    }));
  for (const auto& conflict : conflicts) {
    for (const bool kept_side : {true, false}) {
      if (!owns(kept_side ? conflict.at : conflict.lost_at)) continue;
      const auto stripped =
          without_partners_json(conflict.field, kept_side ? conflict.kept : conflict.lost, texts);
      if (!stripped) continue;
      APP_TRY((db.execute(kept_side ? "UPDATE sync_conflict SET kept = ?2 WHERE id = ?1"
                                    : "UPDATE sync_conflict SET lost = ?2 WHERE id = ?1",
                          {conflict.id, std::string_view(*stripped)})));
    }
    APP_TRY(db.execute("DELETE FROM sync_conflict WHERE id = ?1 AND kept = lost", {conflict.id}));
  }
  return changed;
}

// This computer's history rows of the line after a late mark hold no text of the partner's
// either: a row that changes nothing once they are out goes.
std::expected<void, std::string> strip_partners_history(const fin_db::DbConnection& db,
                                                        std::int64_t row,
                                                        const PartnersTexts& texts) {
  struct Entry {
    std::int64_t id;
    std::string field;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  APP_ASSIGN_OR_RETURN(
      const auto entries,
      db.query_list("SELECT id, field, before, after FROM txn_history WHERE txn_id = ?1 AND "
                    "field IN ('note', 'tags')",
                    {row}, [](const fin_db::Row& r) {
                      return Entry{r.int64(0), r.text(1), r.optional_text(2), r.optional_text(3)};
                    }));
  for (const auto& entry : entries) {
    const auto strip = [&](const std::optional<std::string>& text) -> std::optional<std::string> {
      if (!text) return std::nullopt;
      return without_partners_text(entry.field, *text, texts);
    };
    const auto before = strip(entry.before);
    const auto after = strip(entry.after);
    if (before == entry.before && after == entry.after) continue;
    if (before == after) {
      APP_TRY(db.execute("DELETE FROM txn_history WHERE id = ?1", {entry.id}));
    } else {
      APP_TRY((db.execute("UPDATE txn_history SET before = ?2, after = ?3 WHERE id = ?1",
                          {entry.id, before, after})));
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> forget_partners_texts(const fin_db::DbConnection& db,
                                                       const std::string& gid, std::int64_t row,
                                                       const LineMark& mark) {
  APP_ASSIGN_OR_RETURN(const bool partners_line,
                       fin_db::sync_apply::is_partner_origin(db, "txn", gid));
  APP_ASSIGN_OR_RETURN(const auto texts, partners_texts(db, row, partners_line));
  const bool any = !texts.notes.empty() || !texts.tags.empty();
  bool changed = false;
  if (any) {
    APP_ASSIGN_OR_RETURN(changed, strip_partners_texts(db, gid, row, texts, mark));
  }
  APP_TRY(fin_db::history::forget_texts_by(db, row, "partner", partners_line));
  if (any) APP_TRY(strip_partners_history(db, row, texts));
  APP_TRY(mask_partners_conflict_texts(db, gid, mark.carried));
  if (changed) APP_TRY(fin_db::sync_apply::queue_resend(db, "txn", row));
  return {};
}

std::expected<void, std::string> forget_withdrawn_texts(const fin_db::DbConnection& db,
                                                        std::string_view own_id,
                                                        const std::string& gid,
                                                        std::optional<std::int64_t> row) {
  APP_ASSIGN_OR_RETURN(const bool partners_line,
                       fin_db::sync_apply::is_partner_origin(db, "txn", gid));
  PartnersTexts texts;
  std::vector<std::pair<std::string, std::string>> authors;
  if (row) {
    APP_ASSIGN_OR_RETURN(texts, partners_texts(db, *row, partners_line));
    APP_ASSIGN_OR_RETURN(authors, fin_db::history::last_authors(db, *row));
  }
  // Whose a value is: this computer's under its stamp, or its own import's; under another stamp
  // (a partner's, or this computer's own under the id it had before it joined again), the
  // partner's where the partner's change wrote it last, or where nothing here changed it on a
  // line that came from the partner.
  const auto partners = [&](std::string_view field, const std::optional<Hlc>& at) {
    if (at && at->dev == own_id) return false;
    const std::string_view changed = field == "splits" ? std::string_view("split") : field;
    const auto last = std::find_if(authors.begin(), authors.end(),
                                   [&](const auto& author) { return author.first == changed; });
    if (last != authors.end()) return last->second == "partner";
    return partners_line;
  };
  APP_ASSIGN_OR_RETURN(const auto kept, fin_db::sync_apply::kept_rows(db, "txn", {gid}));
  const auto found = kept.find(gid);
  // Only what the withdrawal outweighs: a line whose fields outlive it (edits made after it, or
  // the line shared again) keeps what both computers hold of it.
  if (found != kept.end() && kept_alive(found->second)) return {};
  if (found != kept.end()) {
    for (const auto& [field, state] : found->second.fields) {
      if (!private_field_value(field)) continue;
      const auto at = sync::parse_hlc_text(state.at);
      if (!partners(field, at)) continue;
      APP_TRY(db.execute("DELETE FROM sync_field WHERE tbl = 'txn' AND gid = ?1 AND field = ?2",
                         {std::string_view(gid), std::string_view(field)}));
    }
  }
  APP_TRY(mask_partners_conflict_texts(db, gid, {}));
  struct Conflict {
    std::int64_t id;
    std::string field;
    std::string kept;
    std::string lost;
  };
  APP_ASSIGN_OR_RETURN(
      const auto conflicts,
      db.query_list("SELECT id, field, kept, lost FROM sync_conflict WHERE tbl = 'txn' AND gid = "
                    "?1 AND field IN ('note', 'tags')",
                    {std::string_view(gid)}, [](const fin_db::Row& r) {
                      return Conflict{r.int64(0), r.text(1), r.text(2), r.text(3)};
                    }));
  for (const auto& conflict : conflicts) {
    const auto kept_text = without_partners_json(conflict.field, conflict.kept, texts);
    const auto lost_text = without_partners_json(conflict.field, conflict.lost, texts);
    if (!kept_text && !lost_text) continue;
    APP_TRY((db.execute("UPDATE sync_conflict SET kept = ?2, lost = ?3 WHERE id = ?1",
                        {conflict.id, std::string_view(kept_text.value_or(conflict.kept)),
                         std::string_view(lost_text.value_or(conflict.lost))})));
    APP_TRY(db.execute("DELETE FROM sync_conflict WHERE id = ?1 AND kept = lost", {conflict.id}));
  }
  return {};
}

std::expected<void, std::string> forget_withdrawn_trash(const fin_db::DbConnection& db,
                                                        std::string_view own_id,
                                                        std::string_view account_gid) {
  APP_ASSIGN_OR_RETURN(
      const auto entries,
      db.query_list("SELECT id, json_extract(row_json, '$.gid') FROM txn_trash WHERE "
                    "json_valid(row_json) AND json_extract(row_json, '$.account_gid') = ?1 AND "
                    "coalesce(json_extract(row_json, '$.private'), 0) = 0",
                    {account_gid}, [](const fin_db::Row& r) {
                      return std::pair(r.int64(0), r.optional_text(1));
                    }));
  for (const auto& [id, gid] : entries) {
    if (!gid) continue;
    APP_ASSIGN_OR_RETURN(const bool partners_line,
                         fin_db::sync_apply::is_partner_origin(db, "txn", *gid));
    if (!partners_line) continue;
    APP_TRY(forget_withdrawn_texts(db, own_id, *gid, std::nullopt));
    APP_TRY(
        db.execute("DELETE FROM txn_history WHERE txn_id = ?1 AND txn_id NOT IN (SELECT id "
                   "FROM txn)",
                   {id}));
    APP_TRY(db.execute("DELETE FROM txn_trash WHERE id = ?1", {id}));
  }
  return {};
}

std::expected<void, std::string> forget_gone_lines_of(const fin_db::DbConnection& db,
                                                      std::string_view own_id,
                                                      std::string_view account_gid) {
  const auto account = fin_json::json_value_to_string(fin_json::Value(std::string(account_gid)));
  APP_ASSIGN_OR_RETURN(
      const auto gids,
      db.query_list("SELECT f.gid FROM sync_field f WHERE f.tbl = 'txn' AND f.field = 'account' "
                    "AND f.value = ?1 AND NOT EXISTS (SELECT 1 FROM txn t WHERE t.gid = f.gid) "
                    "AND EXISTS (SELECT 1 FROM sync_origin o WHERE o.tbl = 'txn' AND o.gid = "
                    "f.gid)",
                    {std::string_view(account)}, [](const fin_db::Row& r) { return r.text(0); }));
  for (const auto& gid : gids) {
    APP_TRY(forget_withdrawn_texts(db, own_id, gid, std::nullopt));
  }
  return {};
}

std::expected<void, std::string> forget_partners_categories(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(
      const auto made,
      db.query_list("SELECT c.id, c.name FROM category c JOIN sync_partner_category p ON p.id = "
                    "c.id ORDER BY c.id",
                    {}, [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); }));
  if (made.empty()) return {};
  // The lines are many and no index holds their categories: they are read once.
  APP_ASSIGN_OR_RETURN(
      const auto used,
      db.query_list("SELECT DISTINCT category_id FROM txn WHERE category_id IS NOT NULL UNION "
                    "SELECT category_id FROM split UNION SELECT parent FROM category WHERE "
                    "parent IS NOT NULL",
                    {}, [](const fin_db::Row& r) { return r.int64(0); }));
  const std::set<std::int64_t> in_use(used.begin(), used.end());
  for (const auto& [id, name] : made) {
    if (in_use.contains(id)) continue;
    APP_ASSIGN_OR_RETURN(
        const bool named,
        db.query_row("SELECT EXISTS (SELECT 1 FROM setting WHERE instr(value, ?1) > 0) OR EXISTS "
                     "(SELECT 1 FROM txn_trash WHERE instr(row_json, ?1) > 0 OR instr(splits_json, "
                     "?1) > 0)",
                     {std::string_view(name)}, [](const fin_db::Row& r) { return r.flag(0); }));
    if (named) continue;
    APP_TRY(db.execute("DELETE FROM category WHERE id = ?1", {id}));
  }
  return {};
}

namespace {

// An earlier version put a line it held private by the partner's mark in its trash whole as well
// (the partner withdrew it with its account's lines, or it was deleted here): the entry holds
// every text of the partner's, and the line put back from it (by hand, or as its account is shared
// again) would show them. Each such entry is masked once as the line is: a hidden field whose
// value came from the marking computer takes its placeholder, what this computer wrote stays
// (a note or tag list of its own without the partner's texts in it), and the partner's texts
// leave the line's history and its conflicts. Whose a value is, the line's history tells, as for
// a line in the books; the values exchanged of a withdrawn line are gone by then.
std::expected<bool, std::string> mask_trashed_marks_taken_earlier(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(
      const auto entries,
      db.query_list("SELECT t.id, m.gid FROM sync_mark m JOIN txn_trash t ON CASE WHEN "
                    "json_valid(t.row_json) THEN json_extract(t.row_json, '$.gid') END = m.gid "
                    "WHERE json_extract(t.row_json, '$.private') = 1 ORDER BY t.id",
                    {}, [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); }));
  // The hidden fields a trash entry holds, each under its key there; split parts are its own list.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kHidden{{
      {"payee", "$.payee"},
      {"memo", "$.memo"},
      {"note", "$.note"},
      {"tags", "$.tags"},
      {"merchant", "$.merchant"},
      {"stream", "$.stream"},
      {"external_id", "$.external_id"},
      {"category", "$.category_id"},
  }};
  bool changed = false;
  for (const auto& [id, gid] : entries) {
    APP_ASSIGN_OR_RETURN(const bool partners_line,
                         fin_db::sync_apply::is_partner_origin(db, "txn", gid));
    APP_ASSIGN_OR_RETURN(const auto authors, fin_db::history::last_authors(db, id));
    APP_ASSIGN_OR_RETURN(const auto texts, partners_texts(db, id, partners_line));
    const auto from_marker = [&](std::string_view changed_as) {
      const auto last = std::find_if(authors.begin(), authors.end(), [&](const auto& author) {
        return author.first == changed_as;
      });
      return last != authors.end() ? last->second == "partner" : partners_line;
    };
    for (const auto& [field, key] : kHidden) {
      if (from_marker(field)) {
        const auto placeholder = private_field_value(field);
        if (!placeholder) continue;
        APP_TRY(db.execute(
            "UPDATE txn_trash SET row_json = json_set(row_json, ?2, json(?3)) WHERE id = ?1",
            {id, key, fin_json::json_value_to_string(*placeholder)}));
        continue;
      }
      if (field != "note" && field != "tags") continue;
      APP_ASSIGN_OR_RETURN(
          const auto held,
          db.query_row("SELECT coalesce(json_extract(row_json, ?2), '') FROM txn_trash WHERE id = "
                       "?1",
                       {id, key}, [](const fin_db::Row& r) { return r.text(0); }));
      const auto stripped = without_partners_text(field, held, texts);
      if (stripped == held) continue;
      APP_TRY(db.execute("UPDATE txn_trash SET row_json = json_set(row_json, ?2, ?3) WHERE id = ?1",
                         {id, key, std::string_view(stripped)}));
    }
    if (from_marker("split")) {
      APP_TRY(db.execute("UPDATE txn_trash SET splits_json = '[]' WHERE id = ?1", {id}));
    }
    APP_TRY(fin_db::history::forget_texts_by(db, id, "partner", partners_line));
    if (!texts.notes.empty() || !texts.tags.empty()) {
      APP_TRY(strip_partners_history(db, id, texts));
    }
    APP_TRY(mask_partners_conflict_texts(db, gid, {}));
    changed = true;
  }
  return changed;
}

}  // namespace

}  // namespace fin_app::take_in

namespace fin_app {

using take_in::forget_partners_categories;
using take_in::forget_partners_texts;
using take_in::LineMark;
using take_in::mask_trashed_marks_taken_earlier;
using take_in::truthy;

// An earlier version took a partner's mark of a line this computer held whole by keeping every
// text of the line here under it, and kept the placeholders the partner sent with it only as
// what was exchanged. Each such line is masked once as a mark taken now is: a hidden field whose
// value here came from the marking computer takes the placeholder it sent, and the partner's
// texts leave the line's history, its conflicts and what this computer wrote around them. Whose
// a value is, the line's history tells (the placeholders' stamps now stand where the values'
// stood): the partner's where the partner's change wrote it last, or where nothing here changed
// it on a line that came from the partner. What this computer wrote, or its own import gave,
// stays.
std::expected<bool, std::string> App::mask_marks_taken_earlier() {
  const auto& db = db_;
  APP_ASSIGN_OR_RETURN(const auto own, device_id());
  APP_ASSIGN_OR_RETURN(
      const auto lines,
      db.query_list("SELECT t.id, t.gid FROM txn t JOIN sync_mark m ON m.gid = t.gid WHERE "
                    "t.private = 1 ORDER BY t.id",
                    {}, [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); }));
  bool changed = false;
  for (const auto& [row, gid] : lines) {
    APP_ASSIGN_OR_RETURN(const auto kept_rows, fin_db::sync_apply::kept_rows(db, "txn", {gid}));
    const auto kept = kept_rows.find(gid);
    if (kept == kept_rows.end()) continue;
    const auto& fields = kept->second.fields;
    const auto mark = fields.find("private");
    if (mark == fields.end() || !truthy(mark->second.value)) continue;
    const auto marked_at = sync::parse_hlc_text(mark->second.at);
    if (!marked_at || marked_at->dev == own) continue;
    APP_ASSIGN_OR_RETURN(const auto values,
                         fin_db::synced_field_value(db, "txn", row, fin_db::kSyncedTxnFields));
    if (!values) continue;
    std::optional<bool> partners_line;
    std::optional<std::vector<std::pair<std::string, std::string>>> authors;
    LineMark masked;
    masked.here = true;
    masked.id = row;
    masked.private_after = true;
    std::vector<std::pair<std::string, fin_json::Value>> placeholders;
    for (const auto& [field, state] : fields) {
      const auto placeholder = private_field_value(field);
      if (!placeholder || state.value != *placeholder) continue;
      const auto at = sync::parse_hlc_text(state.at);
      if (!at || at->dev != marked_at->dev) continue;
      const auto held = values->find(field);
      if (held == values->end() || held->second == *placeholder) continue;
      if (!authors) {
        APP_ASSIGN_OR_RETURN(authors, fin_db::history::last_authors(db, row));
      }
      const std::string_view changed_as = field == "splits" ? std::string_view("split") : field;
      const auto last = std::find_if(authors->begin(), authors->end(), [&](const auto& author) {
        return author.first == changed_as;
      });
      bool from_marker = false;
      if (last != authors->end()) {
        from_marker = last->second == "partner";
      } else {
        if (!partners_line) {
          APP_ASSIGN_OR_RETURN(partners_line,
                               fin_db::sync_apply::is_partner_origin(db, "txn", gid));
        }
        from_marker = *partners_line;
      }
      if (!from_marker) continue;
      masked.masks |= fin_db::outbox::field_bit("txn", field).value_or(0);
      placeholders.emplace_back(field, *placeholder);
    }
    if (placeholders.empty()) continue;
    APP_TRY(fin_db::history::set_actor(db, std::string("partner")));
    for (const auto& [field, placeholder] : placeholders) {
      auto written = fin_db::sync_apply::apply_field(db, "txn", row, field, placeholder);
      if (!written && written.error().is_refused_value()) continue;
      APP_TRY(written);
    }
    APP_TRY(forget_partners_texts(db, gid, row, masked));
    changed = true;
  }
  APP_TRY(fin_db::history::set_actor(db, std::nullopt));
  APP_ASSIGN_OR_RETURN(const bool trash_masked, mask_trashed_marks_taken_earlier(db));
  changed |= trash_masked;
  if (changed) {
    APP_TRY(forget_partners_categories(db));
  }
  return changed;
}

}  // namespace fin_app
