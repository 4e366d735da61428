// A partner's batch of changes, made from the fuzzer's bytes, applied to books with a few
// accounts, lines and a document through App::apply_partner_batch, as a pass applies a change
// file. The bytes choose each change's row, field, stamp and value; the values come from the
// edges of each field's kind (flags of 5, days that are no days, amounts past 64 bits, texts with
// a NUL, split parts that don't add up) or are texts taken from the bytes. An input whose first
// byte is odd is read instead as the JSON text of a list of changes, as "sync.unsent" holds them.
// Each input is applied inside a transaction rolled back after it, so that every input starts
// from the same books; its batch goes in as two batches, so that rows left waiting by the first
// are tried again by the second.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/books/splits.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_core/fatal.h"
#include "fin_db/connection.h"
#include "fin_db/ledger.h"
#include "fin_db/migrations.h"
#include "fin_db/settings.h"
#include "fin_db/synced.h"
#include "fin_json/value.h"
#include "fin_sync/records.h"
#include "fin_sync/settings.h"

namespace {

using fin_json::Value;
using fin_sync::Hlc;
using fin_sync::Op;

constexpr std::uint64_t kNow = 1'780'000'000'000;
constexpr std::string_view kOwn = "aaaaaaaaaaaaaaaa";
constexpr std::string_view kPartner = "bbbbbbbbbbbbbbbb";

void must(bool ok, std::string_view what) {
  if (!ok) fin_core::fatal(std::string("fuzz books: ") + std::string(what));
}

// The books every input starts from: two accounts, three lines (one of them split), a document
// that is the receipt of a line, each with its household id as a partner's change names it.
fin_app::App& books() {
  static fin_app::App* app = [] {
    auto db = fin_db::DbConnection::open_in_memory();
    must(db.has_value(), "open");
    must(db->execute_batch("PRAGMA foreign_keys = ON").has_value(), "foreign keys");
    must(fin_db::migrations::migrate(*db).has_value(), "migrate");
    auto* made = new fin_app::App(std::move(*db));
    made->set_clock([] {
      return fin_core::Day{std::chrono::year{2026}, std::chrono::March, std::chrono::day{15}};
    });
    const auto& store = made->db();
    must(fin_db::settings::set(store, "sync.device", kOwn).has_value(), "device");
    const auto joint =
        fin_db::ledger::insert_account(store, "Joint", "checking", std::nullopt, std::nullopt);
    const auto savings =
        fin_db::ledger::insert_account(store, "Savings", "savings", std::nullopt, std::nullopt);
    must(joint && savings, "accounts");
    const auto shop = made->add_transaction(*joint, "2026-03-02", -1000, "SHOP", "Food", "");
    const auto rent =
        made->add_transaction(*joint, "2026-03-03", -250000, "RENT", std::nullopt, "");
    const auto pay = made->add_transaction(*savings, "2026-03-04", 500000, "PAY", std::nullopt, "");
    must(shop && rent && pay, "lines");
    must(made->set_splits(*shop,
                          {fin_app::SplitPart{"Food", -600, std::nullopt},
                           fin_app::SplitPart{"Home", -400, std::nullopt}},
                          false)
             .has_value(),
         "split");
    for (const auto& [table, id, gid] :
         {std::tuple("account", *joint, "a:1"), std::tuple("account", *savings, "a:2"),
          std::tuple("txn", *shop, "t:1"), std::tuple("txn", *rent, "t:2"),
          std::tuple("txn", *pay, "t:3")}) {
      must(store
               .execute(std::string("UPDATE ") + table + " SET gid = ?2 WHERE id = ?1",
                        {id, std::string_view(gid)})
               .has_value(),
           "gid");
    }
    must(store
             .execute("INSERT INTO document(name, kind, added, size, content, gid) VALUES "
                      "('Receipt', 'Receipt', '2026-03-02', 0, X'', 'd:1')")
             .has_value(),
         "document");
    must(store
             .execute("INSERT INTO receipt_link(document_id, txn_id) SELECT d.id, t.id FROM "
                      "document d, txn t WHERE d.gid = 'd:1' AND t.gid = 't:1'")
             .has_value(),
         "receipt");
    return made;
  }();
  return *app;
}

// The fuzzer's bytes read one choice at a time; past their end every choice is 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool done() const { return at_ >= size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t pick(std::size_t count) { return count == 0 ? 0 : next() % count; }
  std::string text(std::size_t most) {
    const std::size_t wanted = pick(most + 1);
    const std::size_t length = std::min(wanted, size_ - std::min(at_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return out;
  }
  std::int64_t number() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | next();
    return static_cast<std::int64_t>(value);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr std::string_view kTables[] = {"account", "txn", "document", "setting", "budget"};
constexpr std::string_view kAccounts[] = {"a:1", "a:2", "a:3", "a:bogus"};
constexpr std::string_view kLines[] = {"t:1", "t:2", "t:3",
                                       "t:4", "t:5", "h:0123456789abcdef0123456789abcdef"};
constexpr std::string_view kDocuments[] = {"d:1", "d:2"};
constexpr std::string_view kTexts[] = {
    "",      "2026-03-02", "2026-13-45", "2026-02-30", "2026-3-5", "shared", "balance", "private",
    "bogus", "personal",   "business",   "manual",     "checking", "cash",   "Food",    "  ",
    "a:1",   "a:3",        "t:1",        "d:1",        "Private",  "12",     "-700",    "1e3"};
constexpr std::int64_t kCents[] = {
    0, 1,    -1, -300, -400, -600, -1000, 1000, 5, -250000, 500000, 9999, -9223372036854775807,
    2, -2000};

std::string_view gid_of(std::string_view table, Bytes& bytes) {
  if (table == "account") return kAccounts[bytes.pick(std::size(kAccounts))];
  if (table == "txn") return kLines[bytes.pick(std::size(kLines))];
  if (table == "document") return kDocuments[bytes.pick(std::size(kDocuments))];
  if (table == "setting") {
    const auto& settings = fin_sync::settings::SYNCED_SETTINGS;
    const std::size_t at = bytes.pick(settings.size() + 1);
    return at < settings.size() ? settings[at].key : std::string_view("not.shared");
  }
  return "x:1";
}

std::string_view field_of(std::string_view table, Bytes& bytes) {
  std::span<const std::string_view> fields;
  if (table == "account") fields = fin_db::kSyncedAccountFields;
  if (table == "txn") fields = fin_db::kSyncedTxnFields;
  if (table == "document") fields = fin_db::kSyncedDocumentFields;
  const std::size_t at = bytes.pick(fields.size() + 1);
  return at < fields.size() ? fields[at] : std::string_view("bogus");
}

Value value_of(Bytes& bytes, int depth = 0);

// A line's split parts: mostly well formed, with cents from the edges.
Value parts_of(Bytes& bytes) {
  Value list = Value::array();
  const std::size_t count = bytes.pick(5);
  for (std::size_t i = 0; i < count; ++i) {
    Value part = Value::object();
    const std::uint8_t shape = bytes.next();
    if ((shape & 1) == 0) part.set("category", Value(kTexts[bytes.pick(std::size(kTexts))]));
    if ((shape & 2) == 0) {
      part.set("cents", (shape & 4) == 0 ? Value(kCents[bytes.pick(std::size(kCents))])
                                         : value_of(bytes, 2));
    }
    if ((shape & 8) != 0) part.set("side", value_of(bytes, 2));
    if ((shape & 16) != 0) part.set("owner", value_of(bytes, 2));
    list.push_back((shape & 32) != 0 && (shape & 64) != 0 ? value_of(bytes, 2) : std::move(part));
  }
  return list;
}

Value value_of(Bytes& bytes, int depth) {
  switch (bytes.pick(16)) {
    case 0:
      return Value();
    case 1:
      return Value((bytes.next() & 1) != 0);
    case 2:
      return Value(static_cast<std::int64_t>(static_cast<std::int8_t>(bytes.next())));
    case 3:
      return Value(kCents[bytes.pick(std::size(kCents))]);
    case 4:
      return Value(bytes.number());
    case 5:
      return Value(std::numeric_limits<std::uint64_t>::max() - bytes.next());
    case 6: {
      constexpr double kDoubles[] = {1.5, -1.5, 1e300, -1e30, 0.5, 1e19, 9.3e18, -0.0, 2025.0};
      return Value(kDoubles[bytes.pick(std::size(kDoubles))]);
    }
    case 7:
    case 8:
      return Value(kTexts[bytes.pick(std::size(kTexts))]);
    case 9:
      return Value(bytes.text(40));
    case 10: {
      std::string text = bytes.text(8);
      text.insert(text.size() / 2, 1, '\0');
      return Value(std::move(text));
    }
    case 11:
    case 12:
      return depth < 2 ? parts_of(bytes) : Value::array();
    case 13: {
      if (depth >= 2) return Value::object();
      Value object = Value::object();
      object.set(kTexts[bytes.pick(std::size(kTexts))], value_of(bytes, depth + 1));
      return object;
    }
    case 14: {
      if (depth >= 2) return Value::array();
      Value list = Value::array();
      const std::size_t count = bytes.pick(4);
      for (std::size_t i = 0; i < count; ++i) list.push_back(value_of(bytes, depth + 1));
      return list;
    }
    default:
      return Value(static_cast<std::int64_t>(bytes.pick(3)));
  }
}

std::vector<Op> changes_of(Bytes& bytes) {
  std::vector<Op> ops;
  std::uint64_t ms = 1'000;
  std::optional<Hlc> last;
  while (!bytes.done() && ops.size() < 96) {
    const std::uint8_t head = bytes.next();
    const std::string_view table = kTables[bytes.pick(std::size(kTables))];
    const std::string gid(gid_of(table, bytes));
    // Stamps mostly rising, some equal, some going back; mostly the partner's.
    ms += bytes.pick(4) == 0 ? 0 : bytes.next();
    if ((head & 0x30) == 0x30 && ms > 600) ms -= 500;
    const std::string_view device = (head & 0x40) != 0 && (head & 0x80) != 0 ? kOwn : kPartner;
    Hlc at{(head & 0x0c) == 0x0c ? 0 : ms, static_cast<std::uint32_t>(bytes.pick(3)),
           std::string(device)};
    Op op = (head & 0x03) == 0x03
                ? Op::delete_(std::string(table), gid, at)
                : Op::set(std::string(table), gid, std::string(field_of(table, bytes)),
                          value_of(bytes), at);
    if ((head & 0x40) != 0 && (head & 0x80) == 0 && last && op.kind == fin_sync::OpKind::set) {
      op = std::move(op).with_base(last);
    }
    if ((head & 0xf0) == 0xe0) op.schema = 2;
    last = op.at;
    ops.push_back(std::move(op));
  }
  return ops;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fin_app::App& app = books();
  std::vector<Op> ops;
  std::size_t split = 0;
  if ((data[0] & 1) != 0) {
    auto read =
        fin_sync::read_op_list(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (!read) return 0;
    ops = std::move(*read);
    split = ops.size();
  } else {
    Bytes bytes(data + 1, size - 1);
    split = bytes.next();
    ops = changes_of(bytes);
    split = ops.empty() ? 0 : split % (ops.size() + 1);
  }
  auto tx = fin_db::Transaction::begin_joinable_write(app.db());
  if (!tx) fin_core::fatal("fuzz books: begin");
  const std::vector<Op> first(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(split));
  const std::vector<Op> second(ops.begin() + static_cast<std::ptrdiff_t>(split), ops.end());
  // A batch the books refuse is no fault: only a crash or a sanitizer's report is.
  (void)app.apply_partner_batch(first, kNow);
  if (!second.empty()) (void)app.apply_partner_batch(second, kNow + 1'000);
  if (!tx->rollback().has_value()) fin_core::fatal("fuzz books: rollback");
  return 0;
}
