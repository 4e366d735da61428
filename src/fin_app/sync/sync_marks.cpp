/*
 * Turns a batch's changes of transaction lines into one verdict per line about its private mark:
 * whether a change of it is taken or refused, and which hidden fields are masked or held back.
 * Weighing gathers the facts into a Weighed record (the kept mark, the winning change, the row in
 * the books), and one shared step reduces that record to a LineMark. Both are stored under the
 * line's id, so a line that returns from the trash can be judged again from the same facts. That
 * later judgement compares stamps with this computer's id, which the weighing records.
 */
#include "fin_app/sync/sync_marks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fin_app/app_try.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_kept.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_db/connection.h"
#include "fin_db/history.h"
#include "fin_db/outbox.h"
#include "fin_db/sync_apply.h"

namespace fin_app::take_in {

// Works in two passes: the first groups the changes by line, the second walks the lines in id
// order beside the rows read from the books. When the database fails partway, the marks stored so
// far remain, and they cover only part of the batch.
std::expected<void, std::string> LineMarks::weigh(
    const fin_db::DbConnection& db, const std::vector<const Op*>& sorted, BatchKept& batch,
    std::string_view own_id, RowsBefore* rows_before,
    const std::map<std::string, Brought, std::less<>>* brought) {
  own_id_ = std::string(own_id);
  // The lines named, each with its latest mark, found by hash and then weighed in the order
  // of their ids: a file names thousands of lines whose ids share a long start, which a tree
  // keyed by them compares again and again.
  struct Named {
    const std::string* gid = nullptr;
    const Op* latest = nullptr;
    std::vector<const Op*> placeholders;
  };
  std::vector<Named> named;
  // The keys view the ids inside the changes, not the copies in `gids`, whose strings may move as
  // that vector grows.
  std::unordered_map<std::string_view, std::size_t> places;
  std::vector<std::string> gids;
  const Op* before = nullptr;  // a line's changes mostly come one after another
  std::size_t place = 0;
  for (const Op* op : sorted) {
    if (op->table != "txn") continue;
    if (before == nullptr || before->gid != op->gid) {
      const auto [found, added] = places.try_emplace(op->gid, named.size());
      if (added) {
        named.push_back(Named{&op->gid, nullptr, {}});
        gids.push_back(op->gid);
      }
      place = found->second;
      before = op;
    }
    // No stamps are compared here: the last such change in `sorted` stands, so the list must run
    // from the oldest stamp to the newest.
    if (op->kind == OpKind::set && op->field == "private") named[place].latest = op;
    if (op->kind == OpKind::set) {
      if (const auto placeholder = private_field_value(op->field);
          placeholder && op->value == *placeholder) {
        named[place].placeholders.push_back(op);
      }
    }
  }
  // Sorting breaks the indexes held in `places`, which must not be read after this.
  std::ranges::sort(named, [](const Named& a, const Named& b) { return *a.gid < *b.gid; });
  APP_ASSIGN_OR_RETURN(const auto lines, fin_db::sync_apply::marked_lines_of_gids(db, gids));
  auto next_line = lines.begin();  // both in the order of the ids
  for (const Named& each : named) {
    const std::string& gid = *each.gid;
    while (next_line != lines.end() && next_line->first < gid) ++next_line;
    const Op* op = each.latest;
    std::uint32_t placeholders_before = 0;
    if (brought != nullptr) {
      if (const auto earlier = brought->find(gid); earlier != brought->end()) {
        // An earlier chunk's change came before this one's of the same stamp.
        if (earlier->second.latest && (op == nullptr || op->at < earlier->second.latest->at)) {
          op = &*earlier->second.latest;
        }
        placeholders_before = earlier->second.placeholders;
      }
    }
    // Earlier chunks of a snapshot may have altered what is kept, so the row from before them is
    // preferred where `rows_before` gives one; otherwise the current row serves.
    const KeptRow& now = batch.of("txn", gid);
    const KeptRow* kept_before =
        rows_before != nullptr ? rows_before->of("txn", gid, now) : nullptr;
    const KeptRow& kept = kept_before != nullptr ? *kept_before : now;
    Weighed weighed;
    if (const auto mark = kept.fields.find("private"); mark != kept.fields.end()) {
      weighed.before = mark->second;
    }
    if (op != nullptr) {
      // Kept for the chunks after, which may bring more of the line.
      if (brought != nullptr) weighed.latest = *op;
      const auto stored = weighed.before ? sync::parse_hlc_text(weighed.before->at) : std::nullopt;
      const auto tomb = sync::parse_hlc_text(kept.tomb);
      // A kept mark gives way only to a strictly later stamp, so the same change arriving again
      // wins nothing. Without a readable kept stamp the line's tombstone decides: against a
      // tombstone at 30, a change at 20 loses and one at 30 or later wins.
      const bool wins = stored ? *stored < op->at : !(tomb && op->at < *tomb);
      if (wins) weighed.incoming = op->value;
    }
    // A placeholder written after the clearing here went out is the partner's own edit.
    weighed.placeholders = placeholders_before;
    if (!each.placeholders.empty()) {
      const auto cleared_at = weighed.before && !truthy(weighed.before->value)
                                  ? sync::parse_hlc_text(weighed.before->at)
                                  : std::nullopt;
      // With a clearing kept at 20, a placeholder stamped 15 sets its field's bit and one stamped
      // 25 does not. Without a readable clearing every placeholder sets its bit, but the bits only
      // reach `holds_texts` under the condition further down.
      for (const Op* placeholder : each.placeholders) {
        if (!cleared_at || placeholder->at < *cleared_at) {
          weighed.placeholders |= fin_db::outbox::field_bit("txn", placeholder->field).value_or(0);
        }
      }
    }
    // Stays false for a line that isn't in the books, whose mark then follows from the incoming
    // change alone.
    bool is_private = false;
    if (const auto line = next_line; line != lines.end() && line->first == gid) {
      weighed.line = line->second.line;
      weighed.partners = line->second.partners_mark;
      // A partner's mark cleared here (as an earlier version can) stands for its placeholders
      // until its computer takes the clearing: the placeholders it sends meanwhile never
      // replace the texts this computer holds. Its own clearing ends that, even where the
      // clearing made here outweighs it.
      is_private = weighed.line->is_private;
      const bool partner_clears = op != nullptr && !truthy(op->value);
      if (!is_private && weighed.partners && weighed.before &&
          cleared_here_or_marked(*weighed.before, own_id) && !partner_clears) {
        weighed.holds_texts = weighed.placeholders;
      }
      // Its clearing ends the partner's mark here, as for a line private by it.
      weighed.ends = !is_private && weighed.partners && partner_clears;
      if (weighed.incoming && truthy(*weighed.incoming) && !is_private &&
          !sync::as_earlier_version()) {
        // `op` needs no check here, because `incoming` is filled only where there is a change.
        APP_TRY(marked_fields(db, gid, weighed.line->id, kept, op->at.dev, own_id, weighed));
      }
    }
    // In order: each goes in at the end.
    marks_.insert_or_assign(marks_.end(), gid, mark_of(weighed, is_private));
    // Moved only after mark_of has read it for the line above.
    weighed_.insert_or_assign(weighed_.end(), gid, std::move(weighed));
  }
  return {};
}

// Stores the finished mark as given instead of working it out again, so the record's other facts
// (the kept mark, the row, the masks) stay at their defaults. The id is copied into the first map
// and moved into the second, and that order matters.
void LineMarks::put(std::string gid, const LineMark& mark, std::optional<fin_json::Value> incoming,
                    Brought brought) {
  Weighed weighed;
  weighed.incoming = std::move(incoming);
  weighed.latest = std::move(brought.latest);
  weighed.placeholders = brought.placeholders;
  weighed_.insert_or_assign(gid, std::move(weighed));
  marks_.insert_or_assign(std::move(gid), mark);
}

// Works on a copy of the stored facts, so the marks weighed for the batch stay as they are. A line
// with no stored facts starts from an empty record.
LineMark LineMarks::restored(std::string_view gid, std::int64_t id, bool partners_mark) const {
  const auto found = weighed_.find(gid);
  Weighed weighed = found == weighed_.end() ? Weighed{} : found->second;
  weighed.line = fin_db::sync_apply::TxnPrivacy{id, 0, true};
  weighed.partners = partners_mark;
  // For example, the line returns with this computer's own mark, no change of the batch won, and
  // the kept mark is a clearing stamped by another device. That clearing becomes the incoming
  // value, and mark_of answers with `refused` and `private_after` both true. A clearing under this
  // computer's own stamp is passed over.
  if (!partners_mark && !weighed.incoming && weighed.before && !truthy(weighed.before->value)) {
    const auto at = sync::parse_hlc_text(weighed.before->at);
    if (at && at->dev != own_id_) weighed.incoming = weighed.before->value;
  }
  return mark_of(weighed, true);
}

bool LineMarks::cleared_here_or_marked(const fin_db::sync_apply::KeptField& mark,
                                       std::string_view own_id) {
  if (truthy(mark.value)) return true;
  const auto at = sync::parse_hlc_text(mark.at);
  return at && at->dev == own_id;
}

// Judges each hidden field by its stamp first and turns to the database only where the stamp can't
// settle it. The line's origin and its history are each read at most once a call, when first
// needed. A field whose stamp can't be read is skipped and gets no mask.
std::expected<void, std::string> LineMarks::marked_fields(const fin_db::DbConnection& db,
                                                          const std::string& gid, std::int64_t row,
                                                          const KeptRow& kept,
                                                          std::string_view marker,
                                                          std::string_view own, Weighed& weighed) {
  std::optional<bool> partners_line;
  const auto line_is_partners = [&]() -> std::expected<bool, std::string> {
    if (!partners_line) {
      APP_ASSIGN_OR_RETURN(partners_line, fin_db::sync_apply::is_partner_origin(db, "txn", gid));
    }
    return *partners_line;
  };
  std::optional<std::vector<std::pair<std::string, std::string>>> authors;
  weighed.masks = 0;
  weighed.carried.clear();
  for (const auto& [field, state] : kept.fields) {
    if (!private_field_value(field)) continue;
    const auto at = sync::parse_hlc_text(state.at);
    if (!at) continue;
    bool from_marker = false;
    if (at->dev == marker) {
      if (sync::is_first_value_stamp(*at)) {
        APP_ASSIGN_OR_RETURN(from_marker, line_is_partners());
      } else {
        from_marker = true;
      }
    } else if (!(at->dev == own && sync::is_first_value_stamp(*at))) {
      if (!authors) {
        APP_ASSIGN_OR_RETURN(authors, fin_db::history::last_authors(db, row));
      }
      // The history calls a change of the parts "split" while the synced field is "splits".
      // Without this the change would not be found, and the line's origin would decide instead.
      const std::string_view changed = field == "splits" ? std::string_view("split") : field;
      const auto last = std::find_if(authors->begin(), authors->end(),
                                     [&](const auto& author) { return author.first == changed; });
      if (last != authors->end()) {
        from_marker = last->second == "partner";
      } else {
        APP_ASSIGN_OR_RETURN(from_marker, line_is_partners());
      }
    }
    if (!from_marker) continue;
    weighed.masks |= fin_db::outbox::field_bit("txn", field).value_or(0);
    // Only this computer's stamps need listing: the masking of conflicts already takes a side
    // under another device's stamp as the partner's.
    if (at->dev == own) weighed.carried.push_back(state.at);
  }
  return {};
}

// An own mark met by a clearing is refused and the line stays private; a partner's mark met by a
// clearing ends; an open line met by a mark becomes private. Without a winning change the line
// stays as it was.
LineMark LineMarks::mark_of(const Weighed& weighed, bool is_private) const {
  LineMark mark;
  mark.here = weighed.line.has_value();
  if (weighed.line) mark.id = weighed.line->id;
  mark.was_private = is_private;
  mark.partners_mark = is_private && weighed.partners;
  mark.own_mark = is_private && !weighed.partners;
  mark.refused = mark.own_mark && weighed.incoming && !truthy(*weighed.incoming);
  mark.private_after = mark.own_mark || (weighed.incoming ? truthy(*weighed.incoming) : is_private);
  // Masks are passed on only when this batch itself turns the line private.
  if (!is_private && mark.private_after) {
    mark.masks = weighed.masks;
    mark.carried = weighed.carried;
  }
  if (!mark.private_after) mark.holds_texts = weighed.holds_texts;
  // Must follow the first assignment of `partners_mark`, which gives false for an open line. The
  // flag is then true while `was_private` and `private_after` are both false.
  if (weighed.ends && !mark.private_after) mark.partners_mark = true;
  return mark;
}

}  // namespace fin_app::take_in
