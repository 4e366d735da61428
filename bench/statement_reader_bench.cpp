// The statement front door (`parse_statement`: the format told from the bytes, the text made
// valid UTF-8, the reader called) against the format's own reader on the same bytes, for a
// 100k-line CSV and a 100k-line OFX text whose payees hold non-ASCII names. The ratio is what
// telling the format and checking the text cost on top of reading it.

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_ingest/csv_reader.h"
#include "fin_ingest/ofx.h"
#include "fin_ingest/statement_file.h"
#include "support/measure.h"
#include "support/statements.h"

namespace vantry_bench {
namespace {

using fin_db::ledger::NewTxn;

constexpr std::size_t kLines = 100'000;

std::string quoted(std::string_view cell) {
  std::string out = "\"";
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

std::string csv_text(const std::vector<NewTxn>& lines) {
  std::string text = "Date,Description,Amount,Memo\n";
  for (const NewTxn& line : lines) {
    text += fmt::format("{},{},{},{}\n", fin_core::format_day(line.day), quoted(line.payee),
                        amount_text(line.cents), quoted(line.memo));
  }
  return text;
}

template <class Reader>
void reader_figure(std::string_view name, const std::string& text, Reader&& own_reader) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const std::string_view chars(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto check = [](const auto& lines) {
    if (!lines) fail(lines.error().text());
    if (lines->size() != kLines) fail("a line was not read");
  };
  figure(
      fmt::format("parse_statement vs the reader, {} {}k lines", name, kLines / 1000), runs(9),
      [&] {
        Stopwatch clock;
        const auto lines = fin_ingest::parse_statement(bytes, 2025);
        const double seconds = clock.seconds();
        check(lines);
        return seconds;
      },
      [&] {
        Stopwatch clock;
        const auto lines = own_reader(chars);
        const double seconds = clock.seconds();
        check(lines);
        return seconds;
      });
}

void run() {
  const std::vector<NewTxn> lines = statement_lines(21, kLines, StatementShape{{1}});
  const std::string csv = csv_text(lines);
  const std::string ofx = ofx_text(lines);
  fmt::print("texts: CSV {:.1f} MB, OFX {:.1f} MB\n", static_cast<double>(csv.size()) / 1e6,
             static_cast<double>(ofx.size()) / 1e6);
  reader_figure("CSV", csv,
                [](std::string_view text) { return fin_ingest::csv_reader::read_csv(text); });
  reader_figure("OFX", ofx,
                [](std::string_view text) { return fin_ingest::ofx::read_transactions(text); });
}

}  // namespace
}  // namespace vantry_bench

int main() {
  vantry_bench::run();
}
