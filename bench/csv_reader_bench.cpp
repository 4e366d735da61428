// The CSV statement reader on 100,000 generated rows in four bank shapes against a plain cut of
// the same texts into lines and cells, in the same run.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "fin_ingest/csv_reader.h"
#include "support/measure.h"

namespace vantry_bench {
namespace {

constexpr int kRows = 100'000;

std::string money(int cents, char decimal) {
  return fmt::format("{}{}{:02}", cents / 100, decimal, cents % 100);
}

// A quarter of the rows each: one signed amount with quoted payees below a preamble line,
// debit and credit columns with CRLF ends, a card export, and semicolons with decimal commas
// and dotted thousands.
std::vector<std::string> statement_texts() {
  std::vector<std::string> texts = {
      "Account: Everyday Checking\nDate,Description,Amount\n",
      "Posting Date,Description,Debit,Credit,Memo\r\n",
      "Date,Description,Card Member,Account #,Amount\n",
      "Date;Description;Amount;Reference\n",
  };
  for (int i = 0; i < kRows / 4; ++i) {
    const int month = 1 + i % 12;
    const int day = 1 + i % 28;
    const int cents = (i * 7919) % 500'000;
    texts[0] += fmt::format("{:02}/{:02}/2024,\"SHOP {}, INC\",{}{}\n", month, day, i % 97,
                            i % 3 == 0 ? "" : "-", money(cents, '.'));
    texts[1] += i % 2 == 0 ? fmt::format("2024-{:02}-{:02},GROCER {},{},,weekly shop\r\n", month,
                                         day, i % 53, money(cents, '.'))
                           : fmt::format("2024-{:02}-{:02},REFUND {},,{},\r\n", month, day, i % 53,
                                         money(cents, '.'));
    texts[2] += fmt::format("{:02}/{:02}/24,STREAMING {},J SMITH,-71001,{}\n", month, day, i % 31,
                            money(cents, '.'));
    const int units = cents / 100;
    const std::string amount =
        units >= 1000 ? fmt::format("{}.{:03},{:02}", units / 1000, units % 1000, cents % 100)
                      : money(cents, ',');
    texts[3] += fmt::format("2024/{:02}/{:02};Bakery {};-{};R{}\n", month, day, i % 11, amount, i);
  }
  return texts;
}

// The least a reader must do: cut each line at its delimiter into cell texts, reading nothing.
std::size_t plain_split(const std::string& text, char delimiter) {
  std::vector<std::string> cells;
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    cells.clear();
    std::size_t cell_start = start;
    for (std::size_t i = start; i <= end; ++i) {
      if (i == end || text[i] == delimiter) {
        cells.emplace_back(text, cell_start, i - cell_start);
        cell_start = i + 1;
      }
    }
    count += cells.size();
    start = end + 1;
  }
  return count;
}

}  // namespace
}  // namespace vantry_bench

int main() {
  using namespace vantry_bench;
  const std::vector<std::string> texts = statement_texts();
  const char delimiters[] = {',', ',', ',', ';'};
  std::size_t bytes = 0;
  for (const auto& text : texts) bytes += text.size();
  fmt::print("CSV texts: {} rows, {:.1f} MB\n", kRows, static_cast<double>(bytes) / 1e6);

  std::size_t sink = 0;
  figure(
      "read_csv 100,000 rows vs plain split", runs(15),
      [&] {
        Stopwatch clock;
        for (const auto& text : texts) {
          const auto lines = fin_ingest::csv_reader::read_csv(text);
          if (!lines) fail(lines.error().text());
          if (lines->size() != kRows / 4) fail("a row was not read");
          sink += lines->size();
        }
        return clock.seconds();
      },
      [&] {
        Stopwatch clock;
        for (std::size_t i = 0; i < texts.size(); ++i) sink += plain_split(texts[i], delimiters[i]);
        return clock.seconds();
      });
  return sink == 0 ? 1 : 0;
}
