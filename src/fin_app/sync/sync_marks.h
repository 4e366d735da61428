#pragma once

// How each line's private mark stands against one batch, weighed before any of its changes is
// decided: whose the mark is comes from what was kept before the batch, and what the batch does
// to it from its latest change of the mark that wins. Deciding and writing the rows then ask a
// line's mark which of the partner's values land on it.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_db/outbox.h"
#include "fin_db/sync_apply.h"
#include "fin_json/value.h"

namespace fin_db {
class DbConnection;
}  // namespace fin_db

namespace fin_app::take_in {

class BatchKept;
class RowsBefore;

// How a line's private mark stands against one batch. A mark belongs to the computer that set
// it: a partner may mark a line here, and clear a mark it set, but never clear one set here;
// and whoever set it, a private line keeps the texts this computer holds.
struct LineMark {
  bool here = false;           // the line is in the books here
  std::int64_t id = 0;         // its row, when here
  bool was_private = false;    // private here before the batch
  bool own_mark = false;       // private here by this computer's own mark
  bool partners_mark = false;  // private here by a partner's mark
  bool refused = false;        // the batch clears a mark set here: refused, and listed
  bool private_after = false;  // private once the batch is written
  // The partner's mark was cleared here (as an earlier version can) and its computer hasn't
  // taken the clearing yet: the hidden fields (field_bit of each) whose placeholder it sent
  // before the clearing never take it over the texts here.
  std::uint32_t holds_texts = 0;
  // A mark the partner sets by this batch on a line that isn't private here: the hidden fields
  // whose value here came from the marking computer (field_bit of each), which take the masked
  // values it sends. What this computer wrote itself stays.
  std::uint32_t masks = 0;
  // The stamps of this computer's that such fields held although their values came from the
  // marking computer (stamped again here by a restore or a row sent again whole): a conflict's
  // side under one of them holds the marking computer's text too.
  std::vector<std::string> carried;

  // Whether the partner's value of a hidden field lands while the line is private.
  [[nodiscard]] bool masks_field(std::string_view field) const {
    const auto bit = fin_db::outbox::field_bit("txn", field);
    return bit && (masks & *bit) != 0;
  }

  // Whether the partner's value is a placeholder this line keeps off its texts.
  [[nodiscard]] bool keeps_off(std::string_view field, const fin_json::Value& value) const {
    const auto bit = fin_db::outbox::field_bit("txn", field);
    if (!bit || (holds_texts & *bit) == 0) return false;
    const auto placeholder = private_field_value(field);
    return placeholder && value == *placeholder;
  }
};

// The marks of the lines a batch names, weighed before it is decided: whose each mark is comes
// from what was kept before the batch, and what the batch does to it from its latest change of
// the mark that wins.
class LineMarks {
 public:
  // What the chunks of a snapshot decided before brought of a line that weighs its mark: the
  // latest change of the mark (none when they brought none), and the hidden fields whose
  // placeholder they sent from before a clearing made here (see LineMark::holds_texts).
  struct Brought {
    std::optional<Op> latest;
    std::uint32_t placeholders = 0;
  };

  // Whether the change weighs a line's mark: a change of the mark, or a placeholder.
  static bool weighs_mark(const Op& op) {
    if (op.table != "txn" || op.kind != OpKind::set) return false;
    if (op.field == "private") return true;
    const auto placeholder = private_field_value(op.field);
    return placeholder && op.value == *placeholder;
  }

  // Weighs the marks of the lines the changes name, from what was kept before the batch (of a
  // snapshot decided a chunk at a time: `rows_before`) and what the batch brings of each (with
  // what its earlier chunks brought: `brought`).
  std::expected<void, std::string> weigh(
      const fin_db::DbConnection& db, const std::vector<const Op*>& sorted, BatchKept& batch,
      std::string_view own_id, RowsBefore* rows_before = nullptr,
      const std::map<std::string, Brought, std::less<>>* brought = nullptr);

  // A mark weighed earlier, taken back; `incoming` is the batch's winning mark then, `brought`
  // what the batch had brought to weigh it.
  void put(std::string gid, const LineMark& mark, std::optional<fin_json::Value> incoming,
           Brought brought);

  // Every mark weighed or taken back, with the batch's winning mark and what the batch brought
  // to weigh it.
  template <class Each>
  void each(Each&& each) const {
    static const Weighed none;
    for (const auto& [gid, mark] : marks_) {
      const auto found = weighed_.find(gid);
      const Weighed& weighed = found == weighed_.end() ? none : found->second;
      each(gid, mark, weighed.incoming, weighed.latest, weighed.placeholders);
    }
  }

  // What the batch had brought to weigh the line's mark.
  [[nodiscard]] Brought brought_of(std::string_view gid) const {
    const auto found = weighed_.find(gid);
    if (found == weighed_.end()) return {};
    return Brought{found->second.latest, found->second.placeholders};
  }

  [[nodiscard]] bool empty() const { return marks_.empty(); }

  // The mark of a line the batch names; none for one it doesn't.
  [[nodiscard]] const LineMark* of(std::string_view gid) const {
    const auto found = marks_.find(gid);
    return found == marks_.end() ? nullptr : &found->second;
  }

  // The mark of a line that came back from this computer's trash while the batch was written.
  // The partner's clearing of this computer's own mark, kept while the line lay in the trash
  // here, is weighed as one the batch brings: the line comes back with its mark, and the mark
  // goes back to the partner.
  [[nodiscard]] LineMark restored(std::string_view gid, std::int64_t id, bool partners_mark) const;

 private:
  struct Weighed {
    std::optional<fin_db::sync_apply::KeptField> before;  // the mark kept before the batch
    std::optional<fin_json::Value> incoming;              // the batch's winning mark
    std::optional<Op> latest;                             // the batch's latest change of it
    std::uint32_t placeholders = 0;                       // see Brought
    std::optional<fin_db::sync_apply::TxnPrivacy> line;
    bool partners = false;             // the line's mark is a partner's
    std::uint32_t masks = 0;           // see LineMark
    std::uint32_t holds_texts = 0;     // see LineMark
    bool ends = false;                 // the partner clears its mark, which was cleared here before
    std::vector<std::string> carried;  // see LineMark
  };

  // Whether the kept mark still holds the partner's mark, or this computer's clearing of it.
  static bool cleared_here_or_marked(const fin_db::sync_apply::KeptField& mark,
                                     std::string_view own_id);

  // The hidden fields of a line here whose value came from the computer that marks it, as was
  // kept before the batch: a value it wrote (its stamp), or one its import gave a line that came
  // from it (a first value's stamp names the importing computer; a line this computer imported
  // itself holds its own import's texts).
  //
  // A value under another stamp may have come from it all the same: one it wrote under an
  // earlier device id (it left the household and came back, or both moved to another one), or
  // one this computer stamped again without writing it (a line put back from its trash, a row
  // sent again whole carry every value under new stamps of this computer's). Such a value is
  // the partner's (in a household of two, the marking computer's) unless this computer wrote
  // it: the line's history here names who last changed the field, and a field never changed
  // here holds what the line was made with, which came from the partner when the line did (its
  // payee and memo above all, which nothing here changes). What this computer's own import gave
  // the line stays, under its stamp. The fields go into `weighed` (masks, and carried).
  static std::expected<void, std::string> marked_fields(const fin_db::DbConnection& db,
                                                        const std::string& gid, std::int64_t row,
                                                        const KeptRow& kept,
                                                        std::string_view marker,
                                                        std::string_view own, Weighed& weighed);

  [[nodiscard]] LineMark mark_of(const Weighed& weighed, bool is_private) const;

  std::map<std::string, LineMark, std::less<>> marks_;
  std::map<std::string, Weighed, std::less<>> weighed_;
  std::string own_id_;
};

}  // namespace fin_app::take_in
