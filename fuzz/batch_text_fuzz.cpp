// The batch text reader over any bytes, in parts of any size, read as a partner's change file is
// read (with the checks, an oversized sink and a small bound on one change, so that every path
// runs) and as a snapshot is (neither): it must never crash, and a text it reads without them
// must read as Batch::from_slice reads it whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "fin_sync/records.h"
#include "fin_sync/records_json.h"

namespace {

using fin_sync::BatchTextReader;
using fin_sync::Op;

struct Read {
  bool ok = false;
  std::vector<Op> ops;
  fin_sync::BatchHead head;
};

Read read(std::span<const std::uint8_t> text, std::size_t part, bool checked) {
  Read out;
  fin_sync::ChangeChecks checks;
  BatchTextReader::OversizedSink oversized;
  std::size_t largest = BatchTextReader::kLargestValue;
  if (checked) {
    checks.unkept = [](fin_sync::UnkeptOp&& op) -> std::expected<void, std::string> {
      if (op.why.empty()) std::abort();
      return {};
    };
    checks.check = [](const fin_sync::OpFront& front) -> std::optional<std::string> {
      if (front.field == "splits" && front.value.size() > 64) return "long";
      return std::nullopt;
    };
    oversized = [](fin_sync::OversizedOp&&) -> std::expected<void, std::string> { return {}; };
    largest = 512;
  }
  BatchTextReader reader(
      [&](Op&& op) -> std::expected<void, std::string> {
        out.ops.push_back(std::move(op));
        return {};
      },
      std::move(oversized), largest, std::move(checks));
  for (std::size_t at = 0; at < text.size(); at += part) {
    if (!reader.feed(text.subspan(at, std::min(part, text.size() - at)))) return out;
  }
  auto head = reader.finish();
  if (!head) return out;
  out.ok = true;
  out.head = std::move(*head);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t part = 1 + data[0] % 97;
  const std::span<const std::uint8_t> text(data + 1, size - 1);
  (void)read(text, part, true);
  const Read plain = read(text, part, false);
  const auto whole = fin_sync::Batch::from_slice(text);
  if (plain.ok != whole.has_value()) std::abort();
  if (whole && (plain.ops != whole->ops || plain.head.read != whole->read ||
                plain.head.seq != whole->seq || plain.head.household != whole->household)) {
    std::abort();
  }
  for (const Op& op : plain.ops) {
    if (Op::read_json(fin_json::json_to_text(op)) != op) std::abort();
  }
  return 0;
}
