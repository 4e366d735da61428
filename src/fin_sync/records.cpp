#include "fin_sync/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_sync/records_json.h"

namespace fin_sync {

namespace {

template <class T>
[[nodiscard]] std::expected<T, std::string> read_text(std::string_view text) {
  auto read = fin_json::json_from_text<T>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

template <class T>
[[nodiscard]] std::expected<T, std::string> read_bytes(std::span<const std::uint8_t> bytes) {
  return read_text<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// --- Hlc --------------------------------------------------------------------------------------

std::strong_ordering Hlc::cmp(const Hlc& a, const Hlc& b) {
  if (auto order = a.ms <=> b.ms; order != 0) return order;
  if (auto order = a.n <=> b.n; order != 0) return order;
  // std::string compares its chars as unsigned bytes, a prefix first.
  return a.dev.compare(b.dev) <=> 0;
}

namespace {

// A device id the JSON writer copies as it is: printable ASCII, neither quote nor backslash.
bool plain_text(std::string_view text) {
  return std::ranges::all_of(text,
                             [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

// The digits of an unsigned JSON number at the front of `text` (none with a leading zero, or
// too large for T).
template <class T>
std::optional<T> plain_number(std::string_view& text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const auto length = static_cast<std::size_t>(end - text.data());
  if (error != std::errc() || length == 0 || (text[0] == '0' && length > 1)) return std::nullopt;
  text.remove_prefix(length);
  return value;
}

bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// A stamp in the exact form write_json gives it, read without the general reader; none for any
// other text, which the general reader then takes or refuses.
std::optional<Hlc> read_written_stamp(std::string_view text) {
  if (!take(text, R"({"ms":)")) return std::nullopt;
  const auto ms = plain_number<std::uint64_t>(text);
  if (!ms || !take(text, R"(,"n":)")) return std::nullopt;
  const auto n = plain_number<std::uint32_t>(text);
  if (!n || !take(text, R"(,"dev":")") || !text.ends_with(R"("})")) return std::nullopt;
  const std::string_view dev = text.substr(0, text.size() - 2);
  if (!plain_text(dev)) return std::nullopt;
  return Hlc{*ms, *n, std::string(dev)};
}

// A text between quotes in the form the JSON writer gives a plain one (see plain_text), at the
// front of `text`.
std::optional<std::string_view> plain_string(std::string_view& text) {
  if (!take(text, "\"")) return std::nullopt;
  const auto end = text.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(0, end);
  if (!plain_text(body)) return std::nullopt;
  text.remove_prefix(end + 1);
  return body;
}

// A stamp in the exact form write_json gives it, at the front of `text`.
std::optional<Hlc> written_stamp_at_front(std::string_view& text) {
  if (!take(text, R"({"ms":)")) return std::nullopt;
  const auto ms = plain_number<std::uint64_t>(text);
  if (!ms || !take(text, R"(,"n":)")) return std::nullopt;
  const auto n = plain_number<std::uint32_t>(text);
  if (!n || !take(text, R"(,"dev":)")) return std::nullopt;
  const auto dev = plain_string(text);
  if (!dev || !take(text, "}")) return std::nullopt;
  return Hlc{*ms, *n, std::string(*dev)};
}

// A change's value in a form the JSON writer gives it that reads back as it is: null, a flag, a
// whole number of 64 bits, or a plain text. None for any other (the general reader takes it).
std::optional<fin_json::Value> plain_value(std::string_view& text) {
  if (take(text, "null")) return fin_json::Value();
  if (take(text, "true")) return fin_json::Value(true);
  if (take(text, "false")) return fin_json::Value(false);
  if (text.starts_with('"')) {
    const auto body = plain_string(text);
    if (!body) return std::nullopt;
    return fin_json::Value(*body);
  }
  const bool negative = take(text, "-");
  const auto digits = plain_number<std::uint64_t>(text);
  if (!digits) return std::nullopt;
  if (!negative) return fin_json::Value(*digits);
  // "-0" reads as a fraction, and so does a number below what 64 bits hold.
  constexpr auto kLowest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  if (*digits == 0 || *digits > kLowest) return std::nullopt;
  return fin_json::Value(*digits == kLowest ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(*digits));
}

// A change in the exact form write_json gives it, its value one plain_value reads, without the
// general reader; none for any other text, which the general reader then takes or refuses. A
// change file holds hundreds of thousands of them.
std::optional<Op> read_written_op(std::string_view text) {
  Op op;
  if (!take(text, R"({"schema":)")) return std::nullopt;
  const auto schema = plain_number<std::uint32_t>(text);
  if (!schema || !take(text, R"(,"table":)")) return std::nullopt;
  const auto table = plain_string(text);
  if (!table || !take(text, R"(,"gid":)")) return std::nullopt;
  const auto gid = plain_string(text);
  if (!gid) return std::nullopt;
  if (take(text, R"(,"kind":"set")")) {
    op.kind = OpKind::set;
  } else if (take(text, R"(,"kind":"delete")")) {
    op.kind = OpKind::delete_;
  } else {
    return std::nullopt;
  }
  if (!take(text, R"(,"field":)")) return std::nullopt;
  const auto field = plain_string(text);
  if (!field || !take(text, R"(,"value":)")) return std::nullopt;
  auto value = plain_value(text);
  if (!value || !take(text, R"(,"at":)")) return std::nullopt;
  auto at = written_stamp_at_front(text);
  if (!at) return std::nullopt;
  if (take(text, R"(,"base":)")) {
    auto base = written_stamp_at_front(text);
    if (!base) return std::nullopt;
    op.base = std::move(*base);
  }
  if (text != "}") return std::nullopt;
  op.schema = *schema;
  op.table = std::string(*table);
  op.gid = std::string(*gid);
  op.field = std::string(*field);
  op.value = std::move(*value);
  op.at = std::move(*at);
  return op;
}

}  // namespace

void Hlc::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Hlc>::write(writer, *this);
}

// Stamps are written and read for every field a pass keeps, so their usual form skips the
// general writer and reader.
std::string Hlc::json_text() const {
  if (!plain_text(dev)) return fin_json::json_to_text(*this);
  // Put together by hand: every field a pass sends or a snapshot stores has its stamp's text.
  std::array<char, 24> digits{};
  std::string text;
  text.reserve(40 + dev.size());
  text += R"({"ms":)";
  text.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), ms).ptr);
  text += R"(,"n":)";
  text.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr);
  text += R"(,"dev":")";
  text += dev;
  text += R"("})";
  return text;
}

std::expected<Hlc, std::string> Hlc::read_json(std::string_view text) {
  if (auto stamp = read_written_stamp(text)) return std::move(*stamp);
  return read_text<Hlc>(text);
}

// --- Clock ------------------------------------------------------------------------------------

Clock Clock::new_(std::string device) {
  return Clock{Hlc{0, 0, std::move(device)}};
}

Hlc Clock::tick(std::uint64_t now) {
  if (now > last.ms) {
    last.ms = now;
    last.n = 0;
  } else if (last.n < std::numeric_limits<std::uint32_t>::max()) {
    ++last.n;
  }
  return last;
}

void Clock::observe(const Hlc& stamp, std::uint64_t now) {
  const std::uint64_t limit = now > std::numeric_limits<std::uint64_t>::max() - kObserveLimitMs
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : now + kObserveLimitMs;
  if (stamp.ms > limit) return;
  if (stamp.ms == last.ms) {
    if (stamp.n > last.n) last.n = stamp.n;
  } else if (stamp.ms > last.ms) {
    last.ms = stamp.ms;
    last.n = stamp.n;
  }
}

void Clock::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Clock>::write(writer, *this);
}

std::expected<Clock, std::string> Clock::read_json(std::string_view text) {
  return read_text<Clock>(text);
}

// --- Op ---------------------------------------------------------------------------------------

Op Op::set(std::string table, std::string gid, std::string field, fin_json::Value value, Hlc at) {
  Op op;
  op.table = std::move(table);
  op.gid = std::move(gid);
  op.kind = OpKind::set;
  op.field = std::move(field);
  op.value = std::move(value);
  op.at = std::move(at);
  return op;
}

Op Op::delete_(std::string table, std::string gid, Hlc at) {
  Op op;
  op.table = std::move(table);
  op.gid = std::move(gid);
  op.kind = OpKind::delete_;
  op.at = std::move(at);
  return op;
}

Op Op::with_base(std::optional<Hlc> stamp) const& {
  Op copy = *this;
  copy.base = std::move(stamp);
  return copy;
}

Op Op::with_base(std::optional<Hlc> stamp) && {
  base = std::move(stamp);
  return std::move(*this);
}

void Op::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Op>::write(writer, *this);
}

std::expected<Op, std::string> Op::read_json(std::string_view text) {
  if (auto op = read_written_op(text)) return std::move(*op);
  return read_text<Op>(text);
}

void serialize_op_list(const std::vector<Op>& ops, fin_json::Writer& writer) {
  fin_json::Codec<std::vector<Op>>::write(writer, ops);
}

std::string op_list_to_json(const std::vector<Op>& ops) {
  return fin_json::json_to_text(ops);
}

std::expected<std::vector<Op>, std::string> read_op_list(std::string_view text) {
  return read_text<std::vector<Op>>(text);
}

// --- Batch, Invite, Join ----------------------------------------------------------------------

Batch Batch::new_(std::string household, std::string device, std::uint64_t seq,
                  std::vector<Op> ops) {
  Batch batch;
  batch.household = std::move(household);
  batch.device = std::move(device);
  batch.seq = seq;
  batch.ops = std::move(ops);
  return batch;
}

void Batch::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Batch>::write(writer, *this);
}

std::expected<Batch, std::string> Batch::from_slice(std::span<const std::uint8_t> bytes) {
  return read_bytes<Batch>(bytes);
}

void Invite::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Invite>::write(writer, *this);
}

std::expected<Invite, std::string> Invite::from_slice(std::span<const std::uint8_t> bytes) {
  return read_bytes<Invite>(bytes);
}

void Join::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Join>::write(writer, *this);
}

std::expected<Join, std::string> Join::from_slice(std::span<const std::uint8_t> bytes) {
  return read_bytes<Join>(bytes);
}

}  // namespace fin_sync

// --- Batches in parts -------------------------------------------------------------------------

namespace fin_sync {

std::string BatchTextParts::head(std::uint32_t schema, std::string_view household,
                                 std::string_view device, std::uint64_t seq) {
  fin_json::Writer writer;
  writer.begin_object();
  writer.key("schema");
  writer.unsigned_integer(schema);
  writer.key("household");
  writer.string(household);
  writer.key("device");
  writer.string(device);
  writer.key("seq");
  writer.unsigned_integer(seq);
  writer.key("ops");
  writer.begin_array();
  return writer.take();
}

void BatchTextParts::add(const Op& op, std::string& out) {
  fin_json::Writer writer;
  op.write_json(writer);
  if (count_++ > 0) out.push_back(',');
  out.append(writer.text());
}

std::string BatchTextParts::tail(const std::map<std::string, std::uint64_t>& read,
                                 std::uint32_t setting_parts) {
  std::string out = "],\"read\":";
  out.append(fin_json::json_to_text(read));
  if (setting_parts != 0) out.append(fmt::format(",\"setting_parts\":{}", setting_parts));
  out.push_back('}');
  return out;
}

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the reader stands in the text of a Batch.
enum class Step : std::uint8_t {
  start,        // before "{"
  first_key,    // after "{": a key or "}"
  key,          // after ",": a key
  colon,        // after a key
  value,        // after ":"
  ops_start,    // after "[" of "ops": a change or "]"
  op,           // after ",": a change
  after_op,     // after a change: "," or "]"
  after_value,  // after a member: "," or "}"
  done,         // after "}": white space only
};

// The keys of a Batch, in the order its record names them.
constexpr std::array<std::string_view, 8> kBatchKeys{
    "schema", "household", "device", "seq", "ops", "read", "skipped", "setting_parts"};
// The first ones are required; the others may be left out.
constexpr std::size_t kRequiredBatchKeys = 5;

// How much of a change passed over unread is kept to name it: its table, gid and field come
// first as every writer writes them, and a gid holds at most a line's key.
constexpr std::size_t kOversizedPrefix = std::size_t{64} << 10;

// The reader's nesting allowance: the 128th open level is refused, counted from the batch's own.
constexpr int kAllowedLevels = 127;

// What the values of a partner's change file may hold beside their texts: an item (an element or
// a member) for every 16 bytes of the file read so far, and a million more whatever its size. A
// change's own text and stamps take far more than 16 bytes for each item its value holds (a split
// part is about 40 bytes and two or three items), so no file a computer writes comes near it; the
// trees of a file's values then take about twice its size at most.
constexpr std::size_t kBytesPerItem = 16;
constexpr std::size_t kItemAllowance = std::size_t{1} << 20;
// The longest "read" map a partner's change file may have: one entry for each device the writer
// reads, a few dozen bytes each.
constexpr std::size_t kLongestReadMap = std::size_t{1} << 20;
constexpr std::string_view kTooManyItems = "too many items in a value";

}  // namespace

struct BatchTextReader::State {
  Sink sink;
  OversizedSink oversized;
  std::size_t largest = kLargestValue;
  std::string text;  // what was fed and not read yet, from `at`
  std::size_t at = 0;
  Step step = Step::start;
  std::string key;  // the member being read
  std::array<bool, kBatchKeys.size()> seen{};
  BatchHead head;
  // The value being measured: how far it was scanned, and what is open there.
  std::size_t scanned = 0;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  // A change being passed over: its first bytes, and how many of its bytes were scanned.
  bool passing = false;
  std::string passed_prefix;
  std::uint64_t passed_bytes = 0;
  ChangeChecks checks;
  // The bytes fed so far, and the items the values kept hold.
  std::uint64_t fed = 0;
  std::uint64_t items_kept = 0;
};

BatchTextReader::BatchTextReader(Sink sink, OversizedSink oversized, std::size_t largest,
                                 ChangeChecks checks)
    : state_(std::make_unique<State>()) {
  state_->sink = std::move(sink);
  state_->oversized = std::move(oversized);
  state_->largest = largest;
  state_->checks = std::move(checks);
}

BatchTextReader::~BatchTextReader() = default;

namespace {

std::unexpected<BatchReadStop> stop(std::string text) {
  return std::unexpected(BatchReadStop{std::move(text), false});
}

// Where the next quotation mark or reverse solidus stands from `at` on (the end when none does):
// the bytes of a text between them need no look, and most of a batch is texts.
std::size_t next_quote_or_escape(std::string_view text, std::size_t at) {
  const char* from = text.data() + at;
  const std::size_t left = text.size() - at;
  const void* quote = std::memchr(from, '"', left);
  const std::size_t upto =
      quote == nullptr ? left : static_cast<std::size_t>(static_cast<const char*>(quote) - from);
  const void* escape = std::memchr(from, '\\', upto);
  if (escape != nullptr)
    return at + static_cast<std::size_t>(static_cast<const char*>(escape) - from);
  return at + upto;
}

// The length of the value at the start of `text`, measured from where an earlier call left
// off; none while it runs past the end of the text given so far (at_end: the text is whole).
// Its contents are read by the JSON reader afterwards: this only finds where it ends.
struct Measure {
  std::size_t& scanned;
  int& depth;
  bool& in_string;
  bool& escaped;
  int levels;  // the open levels this value may add

  std::expected<std::optional<std::size_t>, std::string> operator()(std::string_view text,
                                                                    bool at_end) {
    if (text.empty()) return std::optional<std::size_t>();
    const char first = text[0];
    const bool container = first == '{' || first == '[';
    if (!container && first != '"') {
      // A number or a literal ends at the first byte that can follow a value.
      std::size_t i = scanned;
      while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != ']' &&
             text[i] != '}') {
        ++i;
      }
      scanned = i;
      if (i == text.size() && !at_end) return std::optional<std::size_t>();
      return std::optional<std::size_t>(std::max<std::size_t>(i, 1));
    }
    std::size_t i = scanned;
    if (i == 0) {
      // The opening byte.
      if (first == '"') {
        in_string = true;
      } else {
        depth = 1;
      }
      i = 1;
    }
    while (i < text.size()) {
      if (in_string && !escaped) i = next_quote_or_escape(text, i);
      if (i == text.size()) break;
      const char c = text[i++];
      if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) {
            scanned = i;
            return std::optional<std::size_t>(i);
          }
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        if (++depth > levels) return std::unexpected(std::string("recursion limit exceeded"));
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          scanned = i;
          return std::optional<std::size_t>(i);
        }
      }
    }
    scanned = i;
    return std::optional<std::size_t>();
  }
};

// Where the container being passed over ends in `text`, scanning on from where the scan before
// left it (inside a text or not, and how deep); none while it runs past the end.
std::optional<std::size_t> end_of_passed(std::string_view text, int& depth, bool& in_string,
                                         bool& escaped) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (in_string && !escaped) i = next_quote_or_escape(text, i);
    if (i == text.size()) break;
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::nullopt;
}

// What the first bytes of a change passed over name of it, read as far as they go.
OversizedOp named_by(std::string_view prefix, std::uint64_t bytes) {
  OversizedOp op;
  op.bytes = bytes;
  fin_json::JsonTextReader reader(prefix);
  if (reader.peek_after_ws() != '{' || !reader.open()) return op;
  bool first = true;
  std::string key;
  for (;;) {
    const auto more = reader.next_key(first, key);
    if (!more || !*more || !reader.read_colon()) break;
    std::string* into = key == "table"   ? &op.table
                        : key == "gid"   ? &op.gid
                        : key == "field" ? &op.field
                                         : nullptr;
    if (into == nullptr) {
      if (!reader.skip_value()) break;
      continue;
    }
    std::string text;
    if (!reader.read_string(text)) break;
    *into = std::move(text);
  }
  return op;
}

// What the change's text says of it, read without a tree; none when it isn't an object that
// reads as far as its end.
std::optional<OpFront> front_of(std::string_view text) {
  fin_json::JsonTextReader reader(text);
  if (reader.peek_after_ws() != '{' || !reader.open()) return std::nullopt;
  OpFront front;
  bool first = true;
  std::string key;
  for (;;) {
    const auto more = reader.next_key(first, key);
    if (!more) return std::nullopt;
    if (!*more) break;
    if (!reader.read_colon()) return std::nullopt;
    std::string* into = key == "table"   ? &front.table
                        : key == "gid"   ? &front.gid
                        : key == "field" ? &front.field
                                         : nullptr;
    if (into != nullptr && reader.peek_after_ws() == '"') {
      if (!reader.read_string(*into)) return std::nullopt;
      continue;
    }
    if (key == "schema" && reader.peek_after_ws() != '-') {
      const auto number = reader.read_number("a number");
      if (!number) return std::nullopt;
      if (number->kind == fin_json::Number::Kind::unsigned_integer) front.schema = number->u;
      continue;
    }
    (void)reader.peek_after_ws();
    const std::size_t from = reader.offset();
    if (!reader.skip_value()) return std::nullopt;
    if (key == "value") front.value = text.substr(from, reader.offset() - from);
  }
  return front;
}

// A partner's change, read with the checks its file is read with: the change, or what it is and
// why it can't be kept. `items`: how many items its value may hold, lessened by those it holds.
std::expected<Op, UnkeptOp> read_checked(std::string_view text, const ChangeChecks& checks,
                                         std::uint64_t& items) {
  if (auto op = read_written_op(text)) return std::move(*op);
  const auto front = front_of(text);
  const auto named = [&](std::string why) {
    if (!front) return UnkeptOp{{}, {}, {}, std::move(why)};
    return UnkeptOp{front->table, front->gid, front->field, std::move(why)};
  };
  if (front && checks.check) {
    if (auto why = checks.check(*front)) return std::unexpected(named(std::move(*why)));
  }
  fin_json::JsonTextReader reader(text);
  reader.limit_items(static_cast<std::size_t>(items));
  Op op;
  auto read = fin_json::Codec<Op>::read(reader, op);
  if (read) read = reader.expect_end();
  if (!read && read.error().message == kTooManyItems) {
    return std::unexpected(named("a value of more items than the size of its file allows"));
  }
  if (!read) {
    return std::unexpected(UnkeptOp{
        {}, {}, {}, "a change in it can't be read: " + fin_json::json_error_text(read.error())});
  }
  items = reader.items_left();
  return op;
}

template <class T>
std::expected<T, std::string> read_value(std::string_view text) {
  auto read = fin_json::json_from_text<T>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

}  // namespace

std::expected<void, BatchReadStop> BatchTextReader::feed(std::span<const std::uint8_t> part) {
  auto& st = *state_;
  // What was read goes before more is taken in, so that the text held stays one value long.
  if (st.at > 0 && st.at >= st.text.size() / 2) {
    st.text.erase(0, st.at);
    st.at = 0;
  }
  st.text.append(reinterpret_cast<const char*>(part.data()), part.size());
  st.fed += part.size();
  return advance(false);
}

std::expected<BatchHead, BatchReadStop> BatchTextReader::finish() {
  auto& st = *state_;
  if (auto moved = advance(true); !moved) return std::unexpected(std::move(moved).error());
  if (st.step != Step::done) return stop("EOF while parsing an object");
  for (std::size_t i = 0; i < kBatchKeys.size(); ++i) {
    // "read", "skipped" and "setting_parts" may be left out.
    if (!st.seen[i] && i < kRequiredBatchKeys) {
      return stop(fmt::format("missing field `{}`", kBatchKeys[i]));
    }
  }
  return std::move(st.head);
}

std::expected<void, BatchReadStop> BatchTextReader::advance(bool at_end) {
  auto& st = *state_;
  const auto skip_space = [&] {
    while (st.at < st.text.size() && is_space(st.text[st.at])) ++st.at;
    return st.at < st.text.size();
  };
  const auto eof = [&]() -> std::expected<void, BatchReadStop> {
    if (at_end) return stop("EOF while parsing an object");
    return {};
  };
  // The next value whole, or none while more is needed. A value longer than may be held fails the
  // read, unless `pass_long`: then `too_long` is set, and the value is given when it is whole,
  // or none with the scan left at the end of what was given.
  const auto next_value =
      [&](int levels, bool pass_long,
          bool& too_long) -> std::expected<std::optional<std::string_view>, BatchReadStop> {
    const std::string_view rest = std::string_view(st.text).substr(st.at);
    Measure measure{st.scanned, st.depth, st.in_string, st.escaped, levels};
    auto length = measure(rest, at_end);
    if (!length) return stop(std::move(length).error());
    if (!*length) {
      if (rest.size() > st.largest) {
        if (!pass_long) return stop("a value too large to read");
        too_long = true;
        return std::optional<std::string_view>();
      }
      if (at_end) return stop("EOF while parsing a value");
      return std::optional<std::string_view>();
    }
    if (**length > st.largest) {
      if (!pass_long) return stop("a value too large to read");
      too_long = true;
    }
    const std::string_view value = rest.substr(0, **length);
    st.at += **length;
    st.scanned = 0;
    st.depth = 0;
    st.in_string = false;
    st.escaped = false;
    return std::optional<std::string_view>(value);
  };
  for (;;) {
    switch (st.step) {
      case Step::start:
        if (!skip_space()) return eof();
        if (st.text[st.at] != '{') return stop("expected a Batch object");
        ++st.at;
        st.step = Step::first_key;
        break;
      case Step::first_key:
      case Step::key: {
        if (!skip_space()) return eof();
        if (st.step == Step::first_key && st.text[st.at] == '}') {
          ++st.at;
          st.step = Step::done;
          break;
        }
        if (st.text[st.at] != '"') return stop("key must be a string");
        bool too_long = false;
        auto value = next_value(0, false, too_long);
        if (!value) return std::unexpected(std::move(value).error());
        if (!*value) return {};
        auto key = read_value<std::string>(**value);
        if (!key) return stop(std::move(key).error());
        const auto known = std::find(kBatchKeys.begin(), kBatchKeys.end(), *key);
        if (known != kBatchKeys.end()) {
          const auto index = static_cast<std::size_t>(known - kBatchKeys.begin());
          if (st.seen[index]) return stop(fmt::format("duplicate field `{}`", *key));
          st.seen[index] = true;
        }
        st.key = std::move(*key);
        st.step = Step::colon;
        break;
      }
      case Step::colon:
        if (!skip_space()) return eof();
        if (st.text[st.at] != ':') return stop("expected `:`");
        ++st.at;
        st.step = Step::value;
        break;
      case Step::value: {
        if (!skip_space()) return eof();
        if (st.key == "ops") {
          if (st.text[st.at] != '[') return stop("invalid type: expected a sequence of changes");
          ++st.at;
          st.step = Step::ops_start;
          break;
        }
        bool too_long = false;
        auto value = next_value(kAllowedLevels - 1, false, too_long);
        if (!value) return std::unexpected(std::move(value).error());
        if (!*value) return {};
        const std::string_view text = **value;
        std::expected<void, std::string> read;
        const auto take = [&](auto& member) {
          auto got = read_value<std::decay_t<decltype(member)>>(text);
          if (!got) {
            read = std::unexpected(std::move(got).error());
          } else {
            member = std::move(*got);
          }
        };
        if (st.key == "schema") {
          take(st.head.schema);
        } else if (st.key == "household") {
          take(st.head.household);
        } else if (st.key == "device") {
          take(st.head.device);
        } else if (st.key == "seq") {
          take(st.head.seq);
        } else if (st.key == "read") {
          if (st.checks.unkept && text.size() > kLongestReadMap) {
            return stop("a read map too large to read");
          }
          take(st.head.read);
        } else if (st.key == "skipped") {
          take(st.head.skipped);
        } else if (st.key == "setting_parts") {
          take(st.head.setting_parts);
        } else {
          fin_json::JsonTextReader reader(text);
          auto skipped = reader.skip_value();
          if (skipped) skipped = reader.expect_end();
          if (!skipped) read = std::unexpected(fin_json::json_error_text(skipped.error()));
        }
        if (!read) return stop(std::move(read).error());
        st.step = Step::after_value;
        break;
      }
      case Step::ops_start:
      case Step::op: {
        if (st.passing) {
          // A change too long to hold: scanned on and let go, to its end.
          const std::string_view rest = std::string_view(st.text).substr(st.at);
          const auto end = end_of_passed(rest, st.depth, st.in_string, st.escaped);
          if (!end) {
            st.passed_bytes += rest.size();
            st.at = st.text.size();
            if (at_end) return stop("EOF while parsing a value");
            return {};
          }
          st.passed_bytes += *end;
          st.at += *end;
          st.passing = false;
          st.depth = 0;
          st.in_string = false;
          st.escaped = false;
          ++st.head.ops;
          auto named = named_by(st.passed_prefix, st.passed_bytes);
          st.passed_prefix.clear();
          st.passed_prefix.shrink_to_fit();
          if (auto taken = st.oversized(std::move(named)); !taken) {
            return std::unexpected(BatchReadStop{std::move(taken).error(), true});
          }
          st.step = Step::after_op;
          break;
        }
        if (!skip_space()) return eof();
        if (st.step == Step::ops_start && st.text[st.at] == ']') {
          ++st.at;
          st.step = Step::after_value;
          break;
        }
        // A change stands two levels in: in "ops", in the batch. One longer than may be held is
        // passed over when there is a sink for it, not refused with the whole text.
        const std::string_view rest = std::string_view(st.text).substr(st.at);
        bool too_long = false;
        auto value = next_value(kAllowedLevels - 2, st.oversized && rest.front() == '{', too_long);
        if (!value) return std::unexpected(std::move(value).error());
        if (too_long && !*value) {
          st.passing = true;
          st.passed_prefix = std::string(rest.substr(0, kOversizedPrefix));
          st.passed_bytes = rest.size();
          st.at = st.text.size();
          st.scanned = 0;
          if (at_end) return stop("EOF while parsing a value");
          return {};
        }
        if (!*value) return {};
        ++st.head.ops;
        if (too_long) {
          auto named = named_by((*value)->substr(0, kOversizedPrefix), (*value)->size());
          if (auto taken = st.oversized(std::move(named)); !taken) {
            return std::unexpected(BatchReadStop{std::move(taken).error(), true});
          }
          st.step = Step::after_op;
          break;
        }
        // Without a sink the changes are only counted: what they hold is read when they're used.
        if (st.sink && st.checks.unkept) {
          const std::uint64_t allowed = st.fed / kBytesPerItem + kItemAllowance;
          std::uint64_t items = allowed > st.items_kept ? allowed - st.items_kept : 0;
          const std::uint64_t before = items;
          auto op = read_checked(**value, st.checks, items);
          auto taken = op ? st.sink(std::move(*op)) : st.checks.unkept(std::move(op).error());
          if (!taken) return std::unexpected(BatchReadStop{std::move(taken).error(), true});
          st.items_kept += before - items;
        } else if (st.sink) {
          auto op = Op::read_json(**value);
          if (!op) return stop(std::move(op).error());
          if (auto taken = st.sink(std::move(*op)); !taken) {
            return std::unexpected(BatchReadStop{std::move(taken).error(), true});
          }
        }
        st.step = Step::after_op;
        break;
      }
      case Step::after_op:
        if (!skip_space()) return eof();
        if (st.text[st.at] == ',') {
          ++st.at;
          st.step = Step::op;
        } else if (st.text[st.at] == ']') {
          ++st.at;
          st.step = Step::after_value;
        } else {
          return stop("expected `,` or `]`");
        }
        break;
      case Step::after_value:
        if (!skip_space()) return eof();
        if (st.text[st.at] == ',') {
          ++st.at;
          st.step = Step::key;
        } else if (st.text[st.at] == '}') {
          ++st.at;
          st.step = Step::done;
        } else {
          return stop("expected `,` or `}`");
        }
        break;
      case Step::done:
        if (skip_space()) return stop("trailing characters");
        return {};
    }
  }
}

}  // namespace fin_sync
